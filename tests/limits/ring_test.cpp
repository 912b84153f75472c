#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "limits-core.hpp"

namespace {

using limits::RingPair;

struct RingCase {
  int ranks;
  std::vector<RingPair> pairs;
};

class RingPairs : public ::testing::TestWithParam<RingCase> {};

// Each rank to the next and the last back to the first; two ranks make one
// link, not the same pair both ways.
TEST_P(RingPairs, GoRoundTheWorldOnceInRankOrder) {
  EXPECT_EQ(limits::ring_pairs(GetParam().ranks), GetParam().pairs);
}

INSTANTIATE_TEST_SUITE_P(
    Worlds, RingPairs,
    ::testing::Values(RingCase{0, {}}, RingCase{1, {}}, RingCase{2, {{0, 1}}},
                      RingCase{3, {{0, 1}, {1, 2}, {2, 0}}},
                      RingCase{4, {{0, 1}, {1, 2}, {2, 3}, {3, 0}}}));

// Half of each round trip in microseconds: the first one alone, each trial
// over its iterations, and the median of the trials (the middle one, or the
// mean of the two middle ones).
TEST(RingLink, HalvesEachRoundTripIntoMicroseconds) {
  const limits::RingLink odd =
      limits::ring_link({2, 0}, "h3", "h1", 62e-6, 100, {4e-3, 2e-3, 3e-3});
  EXPECT_EQ(odd.from, "h3");
  EXPECT_EQ(odd.to, "h1");
  EXPECT_EQ(odd.from_rank, 2);
  EXPECT_EQ(odd.to_rank, 0);
  EXPECT_DOUBLE_EQ(odd.first_one_way_us, 31.0);
  ASSERT_EQ(odd.trial_one_way_us.size(), 3u);
  EXPECT_DOUBLE_EQ(odd.trial_one_way_us[0], 20.0);
  EXPECT_DOUBLE_EQ(odd.trial_one_way_us[1], 10.0);
  EXPECT_DOUBLE_EQ(odd.trial_one_way_us[2], 15.0);
  EXPECT_DOUBLE_EQ(odd.median_one_way_us, 15.0);

  const limits::RingLink even = limits::ring_link({0, 1}, "a", "b", 1e-3, 10, {2e-4, 1e-4});
  EXPECT_DOUBLE_EQ(even.first_one_way_us, 500.0);
  EXPECT_DOUBLE_EQ(even.median_one_way_us, 7.5);
}

// The runner reads the document by these keys, in this order, on one line.
TEST(RingDocumentJson, KeepsItsKeysInOrderOnOneLine) {
  EXPECT_EQ(limits::ring_document_json({1, {}}).dump(),
            R"({"probe":"ring","ranks":1,"message_bytes":8,"links":[]})");
  const limits::RingDocument two{2, {{"h1", "h2", 0, 1, 25.0, {10.0, 12.5}, 11.25}}};
  EXPECT_EQ(limits::ring_document_json(two).dump(),
            R"({"probe":"ring","ranks":2,"message_bytes":8,"links":[{"from":"h1","to":"h2",)"
            R"("from_rank":0,"to_rank":1,"first_one_way_us":25.0,)"
            R"("trial_one_way_us":[10.0,12.5],"median_one_way_us":11.25}]})");
}

}  // namespace
