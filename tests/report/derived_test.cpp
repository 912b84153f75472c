/*
 * Checks how repeated measurements become the figures of a report. Two fixture functions return a
 * fresh map from program, quantity and worker count to raw samples, so a test can erase or shorten
 * entries without touching the others. derive_figures turns such a map into rows of medians,
 * speed-ups, efficiencies and intervals, and the tests compare these with values worked out by
 * hand. The first test covers the bare formulas, the middle ones the rows and their baselines, and
 * the last ones the intervals, the noise flags, the table cells and the JSON output.
 */
#include <gtest/gtest.h>

#include <cmath>

#include "report/analysis/derived.hpp"
#include "report/analysis/metrics.hpp"
#include "report/render/report_tables.hpp"
#include "report/results/schema.hpp"
#include "suite/statistics.hpp"

namespace {

using namespace report;

TEST(Metrics, FollowTheirDefinitions) {
  EXPECT_EQ(speedup(8.0, 2.0), 4.0);
  EXPECT_EQ(efficiency(4.0, 8), 0.5);
  // Perfect speed-up: no serial fraction.
  EXPECT_EQ(*karp_flatt(4.0, 4), 0.0);
  // S = 2 on 4 workers: (1/2 - 1/4) / (1 - 1/4) = 1/3.
  EXPECT_DOUBLE_EQ(*karp_flatt(2.0, 4), 1.0 / 3.0);
  // No speed-up at all: everything is serial.
  EXPECT_DOUBLE_EQ(*karp_flatt(1.0, 8), 1.0);
  // With one worker the denominator 1 - 1/p is zero, so the result is empty instead of a division
  // by zero.
  EXPECT_FALSE(karp_flatt(1.0, 1).has_value());
  // The first argument counts values, not bytes: 10^8 values of 8 bytes in 0.5 s give 1.6 x 10^9
  // bytes per second.
  EXPECT_EQ(bytes_per_second(100'000'000, 0.5), 1.6e9);
  EXPECT_EQ(weak_scaling_efficiency(1.0, 1.25), 0.8);
}

// Small samples whose medians are easy to see. The entries are uneven on purpose of the checks:
// rank_total has a communication time at 2 but none at 1, which exercises the optional field.
Measurements scaling_fixture() {
  Measurements m;
  m[{Program::seq_sum, Quantity::time, 1}] = {1.0, 1.2, 0.8};
  m[{Program::omp_sum, Quantity::time, 1}] = {1.25, 1.25, 1.25};
  // The median 0.4 differs from the mean (about 0.383), the first value and the fastest run, so a
  // figure built on any of those would fail the checks.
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
  // Rows are expected in ascending thread count: index 0 is t = 1 and index 1 is t = 4.
  const ScalingRow& four = f.omp_sum[1];
  EXPECT_EQ(four.threads, 4);
  EXPECT_EQ(four.time.median, 0.4);
  EXPECT_DOUBLE_EQ(*four.speedup_vs_seq, 2.5);  // 1.0 / 0.4
  EXPECT_DOUBLE_EQ(*four.speedup_vs_one, 3.125);  // 1.25 / 0.4
  EXPECT_DOUBLE_EQ(*four.efficiency, 2.5 / 4);
  EXPECT_DOUBLE_EQ(*four.karp_flatt, (1 / 2.5 - 0.25) / 0.75);
  // 8 x 10^8 bytes in 0.4 s is 2 GB/s, with a GB counted as 10^9 bytes.
  EXPECT_DOUBLE_EQ(four.gb_per_s, 8e8 / 0.4 / 1e9);
  EXPECT_FALSE(f.omp_sum[0].karp_flatt.has_value());

  ASSERT_EQ(f.sweep_grow.size(), 2u);
  EXPECT_EQ(f.sweep_grow[1].values, 20'000'000);
  // Weak efficiency divides the one-thread time by this row's time: 0.01 / 0.0125 = 0.8.
  EXPECT_DOUBLE_EQ(*f.sweep_grow[1].weak_efficiency, 0.8);

  ASSERT_EQ(f.sync_visibility.size(), 1u);
  // With an even number of samples the median is the mean of the two middle ones: (0.3 + 0.1) / 2
  // = 0.2.
  EXPECT_DOUBLE_EQ(f.sync_visibility[0].longest_wait.median, 0.2);
  EXPECT_DOUBLE_EQ(f.sync_visibility[0].median_wait.median, 0.15);
  EXPECT_DOUBLE_EQ(f.sync_visibility[0].execution.median, 1.5);

  ASSERT_EQ(f.rank_total.size(), 2u);
  // A row exists as soon as the computation time was measured; the absent communication time stays
  // empty and is not reported as zero.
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
  // Efficiency now rests on the program's own one-thread median: 1.25 / 0.4 = 3.125, shared among
  // 4 threads.
  EXPECT_DOUBLE_EQ(*four.efficiency, 3.125 / 4);
}

// The only row is for two threads. It must still appear, but without ratios, since a missing
// baseline is neither guessed nor replaced by the smallest count measured.
TEST(Figures, HaveNoSpeedUpAgainstAOneThreadRunThatWasNotMeasured) {
  Measurements m;
  m[{Program::sweep_fixed, Quantity::time, 2}] = {0.5};
  const Figures f = derive_figures(m);
  ASSERT_EQ(f.sweep_fixed.size(), 1u);
  EXPECT_FALSE(f.sweep_fixed[0].speedup_vs_one.has_value());
  EXPECT_FALSE(f.sweep_fixed[0].efficiency.has_value());
}

// Six repetitions each, the fewest with a 95 % interval: ranks 1 and 6, the
// smallest and the largest value.
Measurements interval_fixture() {
  Measurements m;
  m[{Program::seq_sum, Quantity::time, 1}] = {1.0, 0.9, 1.0, 1.1, 1.0, 1.0};  // median 1, [0.9, 1.1]
  // Median 0.48, [0.44, 0.52]: S = 2.083, E = 104 % but down to 86.5 %.
  m[{Program::omp_sum, Quantity::time, 2}] = {0.48, 0.44, 0.52, 0.47, 0.50, 0.48};
  // Median 0.2 without spread: E = 125 % with [112.5 %, 137.5 %], truly above.
  m[{Program::omp_sum, Quantity::time, 4}] = {0.2, 0.2, 0.2, 0.2, 0.2, 0.2};
  // Weak: 0.1 at t = 1 throughout; at t = 2 median 0.099, [0.095, 0.105].
  m[{Program::sweep_grow, Quantity::time, 1}] = {0.1, 0.1, 0.1, 0.1, 0.1, 0.1};
  m[{Program::sweep_grow, Quantity::time, 2}] = {0.095, 0.098, 0.099, 0.099, 0.1, 0.105};
  return m;
}

// Returns void because ASSERT_TRUE needs that. A failed assertion leaves only this helper, which
// keeps the empty optional from being dereferenced, while the calling test goes on.
void expect_range(const std::optional<Range>& range, double low, double high) {
  ASSERT_TRUE(range.has_value());
  EXPECT_NEAR(range->low, low, 1e-12);
  EXPECT_NEAR(range->high, high, 1e-12);
}

TEST(FigureIntervals, FollowFromTheMediansIntervals) {
  const Figures f = derive_figures(interval_fixture());
  ASSERT_EQ(f.omp_sum.size(), 2u);
  const ScalingRow& two = f.omp_sum[0];
  expect_range(median_range(two.time), 0.44, 0.52);
  // S = T(seq)/T(2): [0.9 / 0.52, 1.1 / 0.44]; E halves it.
  expect_range(two.speedup_vs_seq_range, 0.9 / 0.52, 1.1 / 0.44);
  expect_range(two.efficiency_range, 0.9 / 0.52 / 2, 1.1 / 0.44 / 2);
  // e falls as S rises: e(2.5) = -0.2 to e(1.7308) = 0.1556.
  expect_range(two.karp_flatt_range, (0.44 / 1.1 - 0.5) / 0.5, (0.52 / 0.9 - 0.5) / 0.5);
  // 8 x 10^8 bytes over [0.52, 0.44] s.
  expect_range(two.gb_per_s_range, 0.8 / 0.52, 0.8 / 0.44);
  EXPECT_FALSE(two.speedup_vs_one_range.has_value());  // omp-sum has no t = 1 here
  // Time is the divisor, so the ends swap: the slowest run, 1.1 s, gives the low end of the
  // throughput.
  expect_range(f.seq_sum_gb_per_s_range, 0.8 / 1.1, 0.8 / 0.9);
  ASSERT_EQ(f.sweep_grow.size(), 2u);
  expect_range(f.sweep_grow[1].weak_efficiency_range, 0.1 / 0.105, 0.1 / 0.095);
}

// A flag needs two things: the figure lies beyond its ideal (efficiency above 1, serial fraction
// below 0), and its interval reaches back to that ideal. Two threads meet both, with 1.04 in
// [0.865, 1.25]; four threads fail the second.
TEST(FigureIntervals, FlagOnlyWhatTheNoiseCannotSeparate) {
  const Figures f = derive_figures(interval_fixture());
  const ScalingRow& two = f.omp_sum[0];
  const ScalingRow& four = f.omp_sum[1];
  EXPECT_GT(*two.efficiency, 1.0);
  EXPECT_TRUE(two.efficiency_within_noise);
  EXPECT_LT(*two.karp_flatt, 0.0);
  EXPECT_TRUE(two.karp_flatt_within_noise);
  // 125 % with an interval from 112.5 %: a finding, not noise.
  EXPECT_DOUBLE_EQ(*four.efficiency, 1.25);
  EXPECT_FALSE(four.efficiency_within_noise);
  EXPECT_LT(*four.karp_flatt, 0.0);
  EXPECT_FALSE(four.karp_flatt_within_noise);
  // 0.1 / 0.099 is just above 1, and its interval of about [0.952, 1.053] contains 1.
  EXPECT_TRUE(f.sweep_grow[1].weak_efficiency_within_noise);
  EXPECT_FALSE(f.sweep_grow[0].weak_efficiency_within_noise);  // exactly 100 %

  // The cells: the wording in place of a meaningless number, the interval
  // beside a meaningful one.
  EXPECT_EQ(efficiency_cell(two.efficiency, two.efficiency_range, two.efficiency_within_noise),
            "≈ 100 % (within noise)");
  // The ends 112.5 and 137.5 lie halfway between whole numbers and print as 112 and 138, the even
  // neighbour in both cases.
  EXPECT_EQ(efficiency_cell(four.efficiency, four.efficiency_range, four.efficiency_within_noise),
            "125 % (112–138)");
  EXPECT_EQ(ratio_cell(four.speedup_vs_seq, four.speedup_vs_seq_range), "5.00 (4.50–5.50)");
  // The number in the trailing brackets is the count of repetitions.
  EXPECT_EQ(interval_cell(two.time, TimeColumn{}), "0.440–0.520 (6)");

  // The same run with one repetition fewer: its intervals are the smallest
  // to the largest run, at 93.75 %, wider, so the same noise is called noise.
  Measurements five = interval_fixture();
  for (auto& [key, values] : five) {
    // Dropping the last sample leaves 0.44, 0.48 and 0.52 in the two-thread entry, so its median
    // and extremes stay and only the count in the cell below changes.
    values.pop_back();
  }
  const Figures g = derive_figures(five);
  ASSERT_TRUE(g.omp_sum[0].time.median_interval.has_value());
  // The interval from smallest to largest misses the true median only if all five runs fall on the
  // same side of it: 1 - 2/2^5 = 30/32.
  EXPECT_DOUBLE_EQ(g.omp_sum[0].time.median_interval->coverage, 30.0 / 32.0);
  EXPECT_TRUE(g.omp_sum[0].efficiency_range.has_value());
  EXPECT_TRUE(g.omp_sum[0].efficiency_within_noise);
  EXPECT_EQ(interval_cell(g.omp_sum[0].time, TimeColumn{}), "0.440–0.520 (5)");

  // One run has no interval: no figure from it is called noise.
  Measurements one = interval_fixture();
  for (auto& [key, values] : one) {
    // Keeps the first sample, 0.48 s for two threads, so efficiency is still about 1.04; the flag
    // stays off for want of an interval, not because the figure changed.
    values.resize(1);
  }
  const Figures h = derive_figures(one);
  EXPECT_FALSE(h.omp_sum[0].efficiency_range.has_value());
  EXPECT_FALSE(h.omp_sum[0].efficiency_within_noise);
  EXPECT_FALSE(h.omp_sum[0].karp_flatt_within_noise);
  EXPECT_EQ(interval_cell(h.omp_sum[0].time, TimeColumn{}), "one run");
  EXPECT_EQ(too_few_for_interval_text(), "one run: no interval of its median");
}

TEST(FigureIntervals, AreWrittenBesideTheNumbersInResults) {
  Json json;
  to_json(json, derive_figures(interval_fixture()));
  const Json& two = json["omp_sum"][0];
  EXPECT_NEAR(two["efficiency"].get<double>(), 1.0 / 0.48 / 2, 1e-12);
  EXPECT_TRUE(two["efficiency_within_noise"].get<bool>());
  EXPECT_TRUE(two["karp_flatt_within_noise"].get<bool>());
  ASSERT_TRUE(two["efficiency_interval"].is_array());
  EXPECT_NEAR(two["efficiency_interval"][1].get<double>(), 1.1 / 0.44 / 2, 1e-12);
  EXPECT_EQ(two["repetitions"], 6);
  // An interval that could not be derived is written as null, here because omp_sum has no
  // one-thread run.
  EXPECT_TRUE(two["speedup_vs_one_thread_interval"].is_null());

  Json stats = suite::summarize(std::vector<double>{3.0});
  EXPECT_TRUE(stats["median_interval"].is_null());
  EXPECT_EQ(stats["median_interval_note"], "one run: no interval of its median");
  stats = suite::summarize(std::vector<double>{3.0, 1.0, 2.0});
  // Three runs give 1 - 2/2^3 = 0.75.
  EXPECT_DOUBLE_EQ(stats["median_interval"]["coverage"].get<double>(), 0.75);
  // The samples are unsorted, so the bounds must come from their sorted order; ranks count from 1,
  // which makes the largest of six rank 6.
  stats = suite::summarize(std::vector<double>{6.0, 1.0, 2.0, 5.0, 3.0, 4.0});
  EXPECT_EQ(stats["median_interval"]["low"], 1.0);
  EXPECT_EQ(stats["median_interval"]["high"], 6.0);
  EXPECT_EQ(stats["median_interval"]["upper_rank"], 6);
}

}  // namespace
