#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <numeric>
#include <set>
#include <ostream>
#include <type_traits>
#include <utility>
#include <vector>

#include <omp.h>

#include "bench-common.hpp"

namespace bench {
// A block as "first +size" in failure messages.
template <typename Index>
void PrintTo(const Block<Index>& block, std::ostream* out) {
  *out << block.first << " +" << block.size;
}
}  // namespace bench

namespace {

using namespace bench;

// ---- elapsed_seconds -------------------------------------------------------

struct Reading {
  timespec start;
  timespec end;
  double seconds;
};

class ElapsedSeconds : public ::testing::TestWithParam<Reading> {};

TEST_P(ElapsedSeconds, MatchesTrueDivisionBitForBit) {
  const Reading& r = GetParam();
  EXPECT_EQ(elapsed_seconds(r.start, r.end), r.seconds);
}

INSTANTIATE_TEST_SUITE_P(
    Readings, ElapsedSeconds,
    ::testing::Values(
        // Negative nanosecond difference, no normalisation: -0.8 + 1.0.
        Reading{{5, 900'000'000}, {6, 100'000'000}, 0.19999999999999996},
        Reading{{0, 999'999'999}, {1, 0}, 9.999999717180685e-10},
        // A true division: 3 * 1e-9 would be another double.
        Reading{{7, 100}, {7, 103}, 3.0 / 1'000'000'000.0},
        Reading{{42, 123'456'789}, {42, 123'456'789}, 0.0},
        // Readings in the wrong order give a negative time.
        Reading{{6, 100'000'000}, {5, 900'000'000}, -0.19999999999999996},
        // Seconds beyond 32 bits are taken in 64-bit arithmetic.
        Reading{{1, 0}, {5'000'000'001, 500'000'000}, 5'000'000'000.5}));

TEST(ElapsedSecondsFormat, PrintsSixDigits) {
  char text[32];
  std::snprintf(text, sizeof text, "%f", elapsed_seconds({5, 900'000'000}, {6, 100'000'000}));
  EXPECT_STREQ(text, "0.200000");
}

TEST(MonotonicNow, NeverGoesBack) {
  timespec previous = monotonic_now();
  for (int i = 0; i < 1000; ++i) {
    const timespec now = monotonic_now();
    ASSERT_GE(elapsed_seconds(previous, now), 0.0);
    ASSERT_GE(now.tv_nsec, 0);
    ASSERT_LT(now.tv_nsec, 1'000'000'000);
    previous = now;
  }
}

// ---- fill_uniform ----------------------------------------------------------

// rand() that was never seeded draws the sequence that srand(1) starts; the
// fixture restarts it so the draws can be compared with rand() itself.
class FillUniform : public ::testing::Test {
 protected:
  void SetUp() override { std::srand(1); }

  static std::vector<double> expected_draws(int count) {
    std::srand(1);
    std::vector<double> draws;
    for (int i = 0; i < count; ++i) {
      draws.push_back(static_cast<double>(std::rand()) / 2147483647.0);
    }
    return draws;
  }
};

TEST_F(FillUniform, ContinuesTheSequenceAcrossCalls) {
  std::vector<double> first(3), second(2);
  fill_uniform(first.data(), 3);
  fill_uniform(second.data(), 2);
  const auto draws = expected_draws(5);
  EXPECT_EQ(first, std::vector<double>(draws.begin(), draws.begin() + 3));
  EXPECT_EQ(second, std::vector<double>(draws.begin() + 3, draws.end()));
}

TEST_F(FillUniform, CountsOfZeroOrLessDrawNothing) {
  for (int count : {0, -5}) {
    SCOPED_TRACE(count);
    std::srand(1);
    std::vector<double> untouched(4, -7.0);
    fill_uniform(untouched.data(), count);
    EXPECT_EQ(untouched, std::vector<double>(4, -7.0));
    double next = 0.0;
    fill_uniform(&next, 1);
    EXPECT_EQ(next, expected_draws(1)[0]);
  }
}

TEST_F(FillUniform, ValuesLieInTheUnitIntervalWithMeanNearHalf) {
  std::vector<double> values(200'000);
  fill_uniform(values.data(), static_cast<int>(values.size()));
  EXPECT_TRUE(std::all_of(values.begin(), values.end(), [](double v) { return v >= 0.0 && v <= 1.0; }));
  const double mean = std::accumulate(values.begin(), values.end(), 0.0) / values.size();
  EXPECT_NEAR(mean, 0.5, 0.01);  // 4.5 standard errors of 1/sqrt(12 * 200000)
}

// ---- heap arrays -----------------------------------------------------------

TEST(AllocateArray, GivesWritableElementsOrNothingForANegativeCount) {
  const HeapArray<int> block = allocate_array<int>(1'000'000);
  ASSERT_TRUE(block);
  block[0] = 1;
  block[999'999] = 2;
  EXPECT_EQ(block[0] + block[999'999], 3);
  EXPECT_FALSE(allocate_array<double>(-1));
}

// ---- block_of --------------------------------------------------------------

// One partition for both index types: int for parallel_sum's counts, size_t
// for the probes' arrays.
template <typename Index>
class BlockOf : public ::testing::Test {};
using IndexTypes = ::testing::Types<int, std::size_t>;
TYPED_TEST_SUITE(BlockOf, IndexTypes);

struct Partition {
  int count;
  int team;
  std::vector<std::pair<int, int>> blocks;  // first, size of each thread's block
};

TYPED_TEST(BlockOf, GivesTheBlockOfEveryThread) {
  using Index = TypeParam;
  const std::vector<Partition> partitions = {
      {10, 4, {{0, 3}, {3, 3}, {6, 2}, {8, 2}}},
      {7, 2, {{0, 4}, {4, 3}}},
      {3, 4, {{0, 1}, {1, 1}, {2, 1}, {3, 0}}},
      {0, 4, {{0, 0}, {0, 0}, {0, 0}, {0, 0}}},
      {5, 1, {{0, 5}}},
  };
  for (const Partition& p : partitions) {
    for (int thread = 0; thread < p.team; ++thread) {
      SCOPED_TRACE(::testing::Message() << p.count << " elements, team of " << p.team
                                        << ", thread " << thread);
      const Block<Index> expected{static_cast<Index>(p.blocks[thread].first),
                                  static_cast<Index>(p.blocks[thread].second)};
      EXPECT_EQ(block_of(static_cast<Index>(p.count), p.team, thread), expected);
    }
  }
}

TYPED_TEST(BlockOf, ThreadsOutsideTheTeamOwnNothing) {
  using Index = TypeParam;
  const Block<Index> empty{0, 0};
  EXPECT_EQ(block_of(Index{10}, 4, 4), empty);
  EXPECT_EQ(block_of(Index{10}, 4, -1), empty);
  EXPECT_EQ(block_of(Index{10}, 0, 0), empty);
  EXPECT_EQ(block_of(Index{10}, -2, 0), empty);
  if constexpr (std::is_signed_v<Index>) {
    for (int thread = 0; thread < 3; ++thread) {
      EXPECT_EQ(block_of(Index{-5}, 3, thread), empty);
    }
  }
}

// Blocks follow one another in thread order with no gap or overlap, end at
// `count`, and differ in size by at most one, the larger ones first; the
// largest counts of each type are divided without overflow.
TYPED_TEST(BlockOf, BlocksTileTheRangeInThreadOrder) {
  using Index = TypeParam;
  std::vector<Index> counts = {0, 1, 2, 3, 10, 15, 16, 17, 1000, 1003, 999'983, 100'000'000,
                               2'147'483'647};
  if constexpr (sizeof(Index) == 8) {
    counts.push_back(static_cast<Index>((std::uint64_t{1} << 33) + 1));
  }
  for (const Index count : counts) {
    for (const int team : {1, 2, 3, 4, 5, 7, 8, 15, 16, 64, 214}) {
      SCOPED_TRACE(::testing::Message() << "count " << count << " team " << team);
      // 64-bit bookkeeping: count / team + 1 overflows an int for team 1.
      const std::uint64_t base = static_cast<std::uint64_t>(count) / team;
      const std::uint64_t larger = static_cast<std::uint64_t>(count) % team;
      std::uint64_t next = 0;
      for (int thread = 0; thread < team; ++thread) {
        const Block<Index> b = block_of(count, team, thread);
        ASSERT_EQ(static_cast<std::uint64_t>(b.first), next);
        ASSERT_EQ(static_cast<std::uint64_t>(b.size),
                  base + (static_cast<std::uint64_t>(thread) < larger ? 1 : 0));
        next += static_cast<std::uint64_t>(b.size);
      }
      ASSERT_EQ(next, static_cast<std::uint64_t>(count));
    }
  }
}

// ---- sequential_sum --------------------------------------------------------

// Both index types run the one chain.
template <typename Index>
class SequentialSum : public ::testing::Test {};
TYPED_TEST_SUITE(SequentialSum, IndexTypes);

TYPED_TEST(SequentialSum, AddsLeftToRightInOneChain) {
  using Index = TypeParam;
  const double cancelling[] = {1e16, 1.0, -1e16};
  EXPECT_EQ(sequential_sum(cancelling, Index{3}), 0.0);  // 1e16 + 1.0 rounds to 1e16
  const double growing[] = {1.0, 1e16, -1e16};
  EXPECT_EQ(sequential_sum(growing, Index{3}), 0.0);
  const double late[] = {1e16, -1e16, 1.0};
  EXPECT_EQ(sequential_sum(late, Index{3}), 1.0);
  // Every 1.0 rounds away against 2^53 one at a time; paired, they would not.
  std::vector<double> values(16, 1.0);
  values[0] = 9007199254740992.0;
  EXPECT_EQ(sequential_sum(values.data(), static_cast<Index>(values.size())), 9007199254740992.0);
}

TYPED_TEST(SequentialSum, EmptyAndSingleElementCases) {
  using Index = TypeParam;
  const double values[] = {2.5, 4.0};
  EXPECT_EQ(sequential_sum(values, Index{0}), 0.0);
  if constexpr (std::is_signed_v<Index>) {
    EXPECT_EQ(sequential_sum(values, Index{-3}), 0.0);
  }
  EXPECT_EQ(sequential_sum(values, Index{1}), 2.5);
  const double negative_zero[] = {-0.0};
  const double sum = sequential_sum(negative_zero, Index{1});
  EXPECT_EQ(sum, 0.0);
  EXPECT_FALSE(std::signbit(sum));  // 0.0 + -0.0 is +0.0
}

// ---- parallel_sum ----------------------------------------------------------

// Each test sets the team size it needs; the runtime's default is restored
// afterwards so the tests do not depend on their order.
class ParallelSum : public ::testing::Test {
 protected:
  void SetUp() override { default_team_ = omp_get_max_threads(); }
  void TearDown() override { omp_set_num_threads(default_team_); }

  static std::vector<double> uniform(int count) {
    std::srand(1);
    std::vector<double> values(count);
    fill_uniform(values.data(), count);
    return values;
  }

 private:
  int default_team_ = 1;
};

TEST_F(ParallelSum, TeamOfOneEqualsSequentialSum) {
  const auto values = uniform(1'000'003);
  omp_set_num_threads(1);
  EXPECT_EQ(parallel_sum(values.data(), 1'000'003), sequential_sum(values.data(), 1'000'003));
}

TEST_F(ParallelSum, CountsOfZeroOrLessGiveZero) {
  const double values[] = {1.0, 2.0};
  for (int team : {1, 4}) {
    omp_set_num_threads(team);
    EXPECT_EQ(parallel_sum(values, 0), 0.0);
    EXPECT_EQ(parallel_sum(values, -7), 0.0);
  }
}

TEST_F(ParallelSum, FewerElementsThanThreadsStillSumsEveryElement) {
  const double values[] = {0.25, 0.5, 4.0};
  omp_set_num_threads(4);
  EXPECT_EQ(parallel_sum(values, 3), 4.75);  // exact in every order
}

// One element per thread: the partial 1.0 survives only when it reaches the
// total after 1e16 and -1e16 have cancelled. Any other value would mean the
// partials were combined in some other way than one addition each.
TEST_F(ParallelSum, CancellingTripleGivesZeroOrOneByArrivalOrder) {
  const double values[] = {1e16, 1.0, -1e16};
  omp_set_num_threads(3);
  for (int run = 0; run < 200; ++run) {
    const double sum = parallel_sum(values, 3);
    ASSERT_TRUE(sum == 0.0 || sum == 1.0) << sum;
  }
  omp_set_num_threads(1);
  EXPECT_EQ(parallel_sum(values, 3), 0.0);
}

// The result is ((0.0 + p1) + p2) + ... + pT for the block partials in some
// arrival order, never a tree of them.
TEST_F(ParallelSum, ResultIsAChainOfBlockPartialsInSomeOrder) {
  const int count = 999'999;
  const int team = 4;
  const auto values = uniform(count);
  std::vector<double> partials;
  for (int thread = 0; thread < team; ++thread) {
    const Block<int> b = block_of(count, team, thread);
    partials.push_back(sequential_sum(values.data() + b.first, b.size));
  }
  std::set<double> chains;
  std::vector<int> order = {0, 1, 2, 3};
  do {
    double total = 0.0;
    for (int k : order) {
      total += partials[k];
    }
    chains.insert(total);
  } while (std::next_permutation(order.begin(), order.end()));

  omp_set_num_threads(team);
  for (int run = 0; run < 20; ++run) {
    const double sum = parallel_sum(values.data(), count);
    ASSERT_EQ(chains.count(sum), 1u) << std::hexfloat << sum;
  }
}

}  // namespace
