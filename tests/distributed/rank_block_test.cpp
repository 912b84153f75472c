#include <gtest/gtest.h>

#include <climits>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <vector>

#include "rank-block.hpp"

namespace {

// Sum of rank r's block by the closed form: 1,000,000 copies of r * 10^6
// plus 0 + 1 + ... + 999,999.
std::int64_t closed_form_partial(int rank) {
  return std::int64_t{1'000'000} * (std::int64_t{rank} * 1'000'000) + 499'999'500'000;
}

class RankBlock : public ::testing::TestWithParam<int> {};

// 2,146 is the last rank of the largest world: its last element,
// 2,146,999,999, is the largest value any block holds.
TEST_P(RankBlock, HoldsItsOwnRunOfIntegersAndSumsToTheClosedForm) {
  const int rank = GetParam();
  std::vector<int> block(kRankBlockElements, -1);
  fill_rank_block(block.data(), rank);
  const std::int64_t first = std::int64_t{rank} * 1'000'000;
  for (int i = 0; i < kRankBlockElements; ++i) {
    ASSERT_EQ(std::int64_t{block[i]}, first + i) << "element " << i;
  }
  EXPECT_EQ(sum_rank_block(block.data()), closed_form_partial(rank));
}

INSTANTIATE_TEST_SUITE_P(Ranks, RankBlock, ::testing::Values(0, 1, 7, 1000, 2146),
                         [](const auto& info) { return "rank_" + std::to_string(info.param); });

// The sum widens each element with its sign: a block whose elements were
// summed in 32 bits, or as unsigned, would give another number.
TEST(RankBlockSum, WidensEveryElementBeforeAdding) {
  std::vector<int> block(kRankBlockElements, INT_MAX);
  EXPECT_EQ(sum_rank_block(block.data()), std::int64_t{INT_MAX} * kRankBlockElements);
  block.assign(kRankBlockElements, -1);
  block[0] = INT_MIN;
  EXPECT_EQ(sum_rank_block(block.data()), std::int64_t{INT_MIN} - (kRankBlockElements - 1));
}

TEST(RankBlockAllocation, GivesAWritableBlockOfAMillionInts) {
  int* block = allocate_rank_block();
  ASSERT_NE(block, nullptr);
  fill_rank_block(block, 3);
  EXPECT_EQ(block[kRankBlockElements - 1], 3'999'999);
  std::free(block);
}

struct WorldTotal {
  int world_size;
  std::int64_t total;
};

class ExpectedTotal : public ::testing::TestWithParam<WorldTotal> {};

// Each total is checked twice over: against the figure worked out by hand,
// and against the partial sums of the ranks added up one by one.
TEST_P(ExpectedTotal, IsTheSumOfEveryRanksPartialSum) {
  const auto [world_size, total] = GetParam();
  EXPECT_EQ(expected_total(world_size), total);
  std::int64_t ranks_added = 0;
  for (int rank = 0; rank < world_size; ++rank) {
    ranks_added += closed_form_partial(rank);
  }
  EXPECT_EQ(expected_total(world_size), ranks_added);
}

INSTANTIATE_TEST_SUITE_P(Worlds, ExpectedTotal,
                         ::testing::Values(WorldTotal{1, 499'999'500'000},
                                           WorldTotal{2, 1'999'999'000'000},
                                           WorldTotal{4, 7'999'998'000'000},
                                           WorldTotal{7, 24'499'996'500'000},
                                           WorldTotal{2147, 2'304'804'498'926'500'000}),
                         [](const auto& info) { return "np" + std::to_string(info.param.world_size); });

TEST(WorldLimit, IsTheLastWorldWhoseLastElementFitsAnInt) {
  const int largest = largest_world_size();
  EXPECT_EQ(largest, 2147);
  // The last element of the last rank, formed in 64 bits.
  const auto last_element = [](int world_size) {
    return std::int64_t{world_size - 1} * 1'000'000 + (kRankBlockElements - 1);
  };
  EXPECT_LE(last_element(largest), std::int64_t{INT_MAX});
  EXPECT_GT(last_element(largest + 1), std::int64_t{INT_MAX});
}

struct WorldFit {
  int world_size;
  bool fits;
};

class WorldSizeFits : public ::testing::TestWithParam<WorldFit> {};

TEST_P(WorldSizeFits, AcceptsWorldsUpToTheLimitOnly) {
  EXPECT_EQ(world_size_fits(GetParam().world_size), GetParam().fits);
}

INSTANTIATE_TEST_SUITE_P(Worlds, WorldSizeFits,
                         ::testing::Values(WorldFit{1, true}, WorldFit{2, true},
                                           WorldFit{2147, true}, WorldFit{2148, false},
                                           WorldFit{1'000'000, false}, WorldFit{INT_MAX, false},
                                           WorldFit{0, false}),
                         [](const auto& info) { return "np" + std::to_string(info.param.world_size); });

TEST(WorldTooLarge, SaysSoInOneLine) {
  ::testing::internal::CaptureStdout();
  report_world_too_large(2148);
  EXPECT_EQ(::testing::internal::GetCapturedStdout(),
            "World of 2148 processes is too large: rank-total supports at most 2147\n");
}

}  // namespace
