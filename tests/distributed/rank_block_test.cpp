#include <gtest/gtest.h>

#include <climits>
#include <cstdint>
#include <string>
#include <vector>

#include "program_lines.hpp"
#include "rank-block.hpp"
#include "suite/programs.hpp"

namespace {

using namespace distributed;
using suite::kRankBlockValues;

// Sum of rank r's block by the closed form: 1,000,000 copies of r * 10^6
// plus 0 + 1 + ... + 999,999.
std::int64_t closed_form_partial(int rank) {
  return std::int64_t{kRankBlockValues} * (std::int64_t{rank} * kRankBlockValues) + 499'999'500'000;
}

class RankBlock : public ::testing::TestWithParam<int> {};

// 2,146 is the last rank of the largest world: its last element,
// 2,146,999,999, is the largest value any block holds.
TEST_P(RankBlock, HoldsItsOwnRunOfIntegersAndSumsToTheClosedForm) {
  const int rank = GetParam();
  std::vector<int> block(kRankBlockValues, -1);
  fill_rank_block(block.data(), rank);
  const std::int64_t first = std::int64_t{rank} * kRankBlockValues;
  for (int i = 0; i < kRankBlockValues; ++i) {
    ASSERT_EQ(std::int64_t{block[i]}, first + i) << "element " << i;
  }
  EXPECT_EQ(sum_rank_block(block.data()), closed_form_partial(rank));
}

INSTANTIATE_TEST_SUITE_P(Ranks, RankBlock, ::testing::Values(0, 1, 7, 1000, 2146),
                         [](const auto& info) { return "rank_" + std::to_string(info.param); });

// The sum widens each element with its sign: a block whose elements were
// summed in 32 bits, or as unsigned, would give another number.
TEST(RankBlockSum, WidensEveryElementBeforeAdding) {
  std::vector<int> block(kRankBlockValues, INT_MAX);
  EXPECT_EQ(sum_rank_block(block.data()), std::int64_t{INT_MAX} * kRankBlockValues);
  block.assign(kRankBlockValues, -1);
  block[0] = INT_MIN;
  EXPECT_EQ(sum_rank_block(block.data()), std::int64_t{INT_MIN} - (kRankBlockValues - 1));
}

TEST(RankBlockAllocation, GivesAWritableBlockOfAMillionInts) {
  const bench::HeapArray<int> block = allocate_rank_block();
  ASSERT_TRUE(block);
  fill_rank_block(block.get(), 3);
  EXPECT_EQ(block[kRankBlockValues - 1], 3'999'999);
}

TEST(WorldTooLarge, SaysSoInOneLine) {
  ::testing::internal::CaptureStdout();
  report_world_too_large(2148);
  const std::string out = ::testing::internal::GetCapturedStdout();
  ASSERT_TRUE(out.ends_with('\n')) << out;
  const auto fields = match_program_line(suite::formats::world_too_large, out.substr(0, out.size() - 1));
  ASSERT_TRUE(fields) << out;
  EXPECT_EQ((*fields)[0].integer, 2148);
  EXPECT_EQ((*fields)[1].integer, 2147);
}

}  // namespace
