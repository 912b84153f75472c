/*
 * Checks the report's arithmetic against numbers small enough to work out by hand: the summary of
 * one sample, the scaling metrics, and the figures derived from a whole set of measurements. The
 * samples form a table that runs through one parameterized test. The figure tests fill a map keyed
 * by program, quantity and thread or rank count, pass it to derive_figures and read the resulting
 * rows, checking both the values and which optionals stay empty when a baseline or measurement is
 * absent.
 */
#include <gtest/gtest.h>

#include <cmath>

#include "report/figures.hpp"
#include "report/metrics.hpp"
#include "suite/statistics.hpp"

namespace {

using namespace report;

// One sample with its expected summary. An empty stddev also means that no coefficient of
// variation is expected.
struct Known {
  std::vector<double> values;
  double min, median, mean, max;
  std::optional<double> stddev;
  bool noisy;
};

class Summaries : public ::testing::TestWithParam<Known> {};

TEST_P(Summaries, MatchHandComputedValues) {
  const Known& k = GetParam();
  const Statistics s = suite::summarize(k.values);
  EXPECT_EQ(s.count, k.values.size());
  // The smallest and largest values are elements of the sample, so they compare exactly; the
  // median and mean may carry rounding.
  EXPECT_EQ(s.min, k.min);
  EXPECT_DOUBLE_EQ(s.median, k.median);
  EXPECT_DOUBLE_EQ(s.mean, k.mean);
  EXPECT_EQ(s.max, k.max);
  // Must be an ASSERT: a mismatch has to end the test before the optionals are dereferenced below.
  ASSERT_EQ(s.stddev.has_value(), k.stddev.has_value());
  if (k.stddev) {
    // The decimal inputs are not exact in binary: agree to 1e-12.
    EXPECT_NEAR(*s.stddev, *k.stddev, 1e-12);
    // The table holds no CV because it follows from the other fields: for 3, 1, 2 it is 1 / 2 =
    // 0.5. A row with a spread therefore needs a nonzero mean.
    EXPECT_NEAR(*s.cv, *k.stddev / k.mean, 1e-12);
  } else {
    EXPECT_FALSE(s.cv.has_value());
  }
  EXPECT_EQ(s.noisy, k.noisy);
}

INSTANTIATE_TEST_SUITE_P(
    Samples, Summaries,
    ::testing::Values(
        // One sample: no spread can be estimated, so nothing is flagged.
        Known{{2.0}, 2.0, 2.0, 2.0, 2.0, std::nullopt, false},
        // Odd count, unsorted: the median is the middle of the sorted values;
        // deviations -1, 0, +1 give a sample variance of 2/2 = 1.
        Known{{3.0, 1.0, 2.0}, 1.0, 2.0, 2.0, 3.0, 1.0, true},
        // Even count: the mean of the two middle values.
        Known{{4.0, 1.0, 3.0, 2.0}, 1.0, 2.5, 2.5, 4.0, std::sqrt(5.0 / 3.0), true},
        // 0.99 and 1.01: CV 0.014 is below the 5 % line.
        Known{{0.99, 1.01}, 0.99, 1.0, 1.0, 1.01, std::sqrt(0.0002), false},
        // Just above the line: CV 0.0566.
        Known{{0.96, 1.04}, 0.96, 1.0, 1.0, 1.04, std::sqrt(0.0032), true}));

TEST(Metrics, FollowTheirDefinitions) {
  EXPECT_EQ(speedup(8.0, 2.0), 4.0);
  EXPECT_EQ(efficiency(4.0, 8), 0.5);
  // Perfect speed-up: no serial fraction.
  EXPECT_EQ(*karp_flatt(4.0, 4), 0.0);
  // S = 2 on 4 workers: (1/2 - 1/4) / (1 - 1/4) = 1/3.
  EXPECT_DOUBLE_EQ(*karp_flatt(2.0, 4), 1.0 / 3.0);
  // No speed-up at all: everything is serial.
  EXPECT_DOUBLE_EQ(*karp_flatt(1.0, 8), 1.0);
  // With one worker the denominator 1 - 1/1 is zero, so there is no value.
  EXPECT_FALSE(karp_flatt(1.0, 1).has_value());
  // The first argument counts doubles, not bytes: 10^8 x 8 bytes in 0.5 s.
  EXPECT_EQ(bytes_per_second(100'000'000, 0.5), 1.6e9);
  EXPECT_EQ(weak_scaling_efficiency(1.0, 1.25), 0.8);
}

// Two tests share these numbers, so a change here moves the expected values in both. At four
// threads omp-sum's median is 0.4 but its mean about 0.383, so averaging would show.
Measurements scaling_fixture() {
  Measurements m;
  m[{Program::seq_sum, Quantity::time, 1}] = {1.0, 1.2, 0.8};
  m[{Program::omp_sum, Quantity::time, 1}] = {1.25, 1.25, 1.25};
  m[{Program::omp_sum, Quantity::time, 4}] = {0.5, 0.4, 0.25};
  m[{Program::sweep_grow, Quantity::time, 1}] = {0.01};
  m[{Program::sweep_grow, Quantity::time, 2}] = {0.0125};
  m[{Program::sync_visibility, Quantity::barrier_longest, 2}] = {0.3, 0.1};
  m[{Program::sync_visibility, Quantity::barrier_median, 2}] = {0.2, 0.1};
  m[{Program::sync_visibility, Quantity::execution, 2}] = {1.0, 2.0};
  m[{Program::rank_total, Quantity::computation_longest, 1}] = {0.002};
  m[{Program::rank_total, Quantity::computation_longest, 2}] = {0.001, 0.003};
  m[{Program::rank_total, Quantity::communication_longest, 2}] = {0.0005};
  return m;
}

TEST(Figures, ComeFromMediansAgainstBothBaselines) {
  const Figures f = derive_figures(scaling_fixture());
  ASSERT_TRUE(f.seq_sum);
  EXPECT_EQ(f.seq_sum->median, 1.0);
  EXPECT_STREQ(f.efficiency_baseline, "seq-sum");
  ASSERT_EQ(f.omp_sum.size(), 2u);
  const ScalingRow& four = f.omp_sum[1];
  EXPECT_EQ(four.threads, 4);
  EXPECT_EQ(four.time.median, 0.4);
  EXPECT_DOUBLE_EQ(*four.speedup_vs_seq, 2.5);  // 1.0 / 0.4
  EXPECT_DOUBLE_EQ(*four.speedup_vs_one, 3.125);  // 1.25 / 0.4
  EXPECT_DOUBLE_EQ(*four.efficiency, 2.5 / 4);
  // Built on the speed-up against seq-sum: (0.4 - 0.25) / 0.75 = 0.2.
  EXPECT_DOUBLE_EQ(*four.karp_flatt, (1 / 2.5 - 0.25) / 0.75);
  // 10^8 doubles are 8e8 bytes; in 0.4 s that is 2 GB/s.
  EXPECT_DOUBLE_EQ(four.gb_per_s, 8e8 / 0.4 / 1e9);
  EXPECT_FALSE(f.omp_sum[0].karp_flatt.has_value());

  ASSERT_EQ(f.sweep_grow.size(), 2u);
  // The work grows with the team: 10^7 values for each of two threads.
  EXPECT_EQ(f.sweep_grow[1].values, 20'000'000);
  EXPECT_DOUBLE_EQ(*f.sweep_grow[1].weak_efficiency, 0.8);

  ASSERT_EQ(f.sync_visibility.size(), 1u);
  EXPECT_DOUBLE_EQ(f.sync_visibility[0].longest_wait.median, 0.2);
  EXPECT_DOUBLE_EQ(f.sync_visibility[0].median_wait.median, 0.15);
  EXPECT_DOUBLE_EQ(f.sync_visibility[0].execution.median, 1.5);

  ASSERT_EQ(f.rank_total.size(), 2u);
  // A world of one has no communication entry, yet its row remains with the computation alone.
  EXPECT_FALSE(f.rank_total[0].communication.has_value());
  EXPECT_DOUBLE_EQ(f.rank_total[1].computation.median, 0.002);
  EXPECT_EQ(f.rank_total[1].communication->median, 0.0005);
}

TEST(Figures, FallBackToTheOneThreadBaselineWithoutSeqSum) {
  Measurements m = scaling_fixture();
  m.erase({Program::seq_sum, Quantity::time, 1});
  const Figures f = derive_figures(m);
  EXPECT_FALSE(f.seq_sum.has_value());
  EXPECT_STREQ(f.efficiency_baseline, "t = 1");
  const ScalingRow& four = f.omp_sum[1];
  EXPECT_FALSE(four.speedup_vs_seq.has_value());
  // The one-thread median takes over as baseline: 1.25 / 0.4 = 3.125, shared by 4 threads, gives
  // 0.78125 instead of 0.625.
  EXPECT_DOUBLE_EQ(*four.efficiency, 3.125 / 4);
}

// The row is kept for its time; only the figures that need a baseline stay empty.
TEST(Figures, HaveNoSpeedUpAgainstAOneThreadRunThatWasNotMeasured) {
  Measurements m;
  m[{Program::sweep_fixed, Quantity::time, 2}] = {0.5};
  const Figures f = derive_figures(m);
  ASSERT_EQ(f.sweep_fixed.size(), 1u);
  EXPECT_FALSE(f.sweep_fixed[0].speedup_vs_one.has_value());
  EXPECT_FALSE(f.sweep_fixed[0].efficiency.has_value());
}

}  // namespace
