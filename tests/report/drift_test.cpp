// The rounds of a run against each other: the chi-square tail, Friedman's
// test, the drift of fed rounds and the verdict it gives.
#include <gtest/gtest.h>

#include <cmath>
#include <optional>
#include <string>
#include <vector>

#include "report/analysis/drift.hpp"
#include "report/analysis/timing.hpp"

namespace {

using namespace report;

struct Tail {
  double x;
  int degrees;
  double expected;  // closed forms, worked in the comments
};

class ChiSquareSurvival : public ::testing::TestWithParam<Tail> {};

TEST_P(ChiSquareSurvival, MatchesTheClosedForms) {
  const Tail& c = GetParam();
  EXPECT_NEAR(chi_square_survival(c.x, c.degrees), c.expected, 1e-12 * c.expected + 1e-15)
      << c.x << " with " << c.degrees;
}

INSTANTIATE_TEST_SUITE_P(
    Tails, ChiSquareSurvival,
    ::testing::Values(
        // One degree: erfc(sqrt(x / 2)); erfc(sqrt(2.5)) = 0.0253473186774682.
        Tail{5.0, 1, 0.025347318677468252},
        // Two degrees: e^(-x/2), in the series' range and far in the tail.
        Tail{8.0, 2, 0.01831563888873418}, Tail{40.0, 2, 2.061153622438558e-09},
        // Three: erfc(sqrt(x/2)) + sqrt(2x/pi) e^(-x/2) at x = 3.
        Tail{3.0, 3, 0.391625176271089},
        // Four: e^(-x/2) (1 + x/2): 1.5 e^-0.5 and 6 e^-5.
        Tail{1.0, 4, 0.9097959895689501}, Tail{10.0, 4, 0.0404276819945128},
        Tail{0.0, 3, 1.0}));

TEST(FriedmanTest, GivesTheHandWorkedStatistic) {
  // Four blocks ranking three treatments 1, 2, 3 alike: rank sums 4, 8, 12;
  // 12 / (4 x 3 x 4) x (16 + 64 + 144) - 3 x 4 x 4 = 8, and the tail of 8
  // with two degrees is e^-4.
  const auto ordered = friedman_test({{1, 2, 3}, {10, 20, 30}, {0.1, 0.2, 0.3}, {5, 6, 7}});
  ASSERT_TRUE(ordered);
  EXPECT_EQ(ordered->blocks, 4);
  EXPECT_EQ(ordered->treatments, 3);
  EXPECT_DOUBLE_EQ(ordered->statistic, 8.0);
  EXPECT_NEAR(ordered->p_value, 0.01831563888873418, 1e-15);

  // Five blocks of two, all the same way round: 5, with one degree.
  const auto pairs = friedman_test({{1, 2}, {1, 3}, {2, 9}, {4, 5}, {0, 1}});
  ASSERT_TRUE(pairs);
  EXPECT_DOUBLE_EQ(pairs->statistic, 5.0);
  EXPECT_NEAR(pairs->p_value, 0.025347318677468252, 1e-15);

  // Ties share their rank: [1.5, 1.5, 3] and [1, 2, 3] give rank sums 2.5,
  // 3.5, 6 about 4; (3 - 1) x 6.5 / (27.5 - 24) = 26/7.
  const auto tied = friedman_test({{1, 1, 2}, {1, 2, 3}});
  ASSERT_TRUE(tied);
  EXPECT_DOUBLE_EQ(tied->statistic, 26.0 / 7.0);
  EXPECT_NEAR(tied->p_value, 0.15611804531597107, 1e-15);

  // Blocks of equal values rank nothing.
  const auto flat = friedman_test({{2, 2, 2}, {5, 5, 5}});
  ASSERT_TRUE(flat);
  EXPECT_EQ(flat->statistic, 0.0);
  EXPECT_EQ(flat->p_value, 1.0);
}

TEST(FriedmanTest, NeedsTwoBlocksOfTheSameTwoOrMoreTreatments) {
  EXPECT_FALSE(friedman_test({}));
  EXPECT_FALSE(friedman_test({{1, 2, 3}}));
  EXPECT_FALSE(friedman_test({{1}, {2}}));
  EXPECT_FALSE(friedman_test({{1, 2, 3}, {1, 2}}));
}

// Six measurements of the sums over five rounds, each round's time the
// measurement's base time times the round's factor.
std::vector<Sample> rounds_of(const std::vector<double>& factors) {
  const std::vector<std::pair<Program, int>> points = {
      {Program::seq_sum, 1},     {Program::omp_sum, 1},     {Program::omp_sum, 2},
      {Program::omp_sum, 4},     {Program::sweep_fixed, 2}, {Program::sweep_grow, 3}};
  std::vector<Sample> samples;
  for (std::size_t p = 0; p < points.size(); ++p) {
    const auto [program, t] = points[p];
    for (std::size_t r = 0; r < factors.size(); ++r) {
      const double base = 0.01 * static_cast<double>(p + 1);
      samples.push_back(Sample{program, t, static_cast<int>(r) + 1, Quantity::time, t,
                               base * factors[r], {}, std::nullopt});
    }
  }
  return samples;
}

TEST(RoundDrift, NamesARoundSlowEverywhereAndOnlyWhenTheEffectMatters) {
  // Every measurement ranks the rounds 1, 2, 5, 3, 4: rank sums 6 x (1, 2,
  // 5, 3, 4); 12 / (6 x 5 x 6) x 36 x 55 - 3 x 6 x 6 = 24, and the tail of
  // 24 with four degrees is 13 e^-12 = 7.99e-05.
  const RoundDrift slow = round_drift(rounds_of({1.00, 1.01, 1.40, 1.02, 1.03}), 5);
  ASSERT_TRUE(slow.test);
  EXPECT_EQ(slow.rounds, 5);
  EXPECT_EQ(slow.measurements, 6);
  EXPECT_DOUBLE_EQ(slow.test->statistic, 24.0);
  EXPECT_NEAR(slow.test->p_value, 7.987476059326673e-05, 1e-15);
  EXPECT_EQ(slow.slowest_round, 3);
  EXPECT_EQ(slow.fastest_round, 1);
  // Each measurement's median is its round-4 time: round 3 is 1.40 / 1.02.
  ASSERT_EQ(slow.round_factors.size(), 5u);
  EXPECT_NEAR(slow.round_factors[2], 1.40 / 1.02, 1e-12);
  EXPECT_NEAR(slow.spread, 1.40, 1e-12);
  EXPECT_TRUE(slow.drifted);

  // The same ranks, 5 % apart: certain, but too small to be the finding.
  const RoundDrift small = round_drift(rounds_of({1.00, 1.01, 1.05, 1.02, 1.03}), 5);
  ASSERT_TRUE(small.test);
  EXPECT_LT(small.test->p_value, kDriftAlpha);
  EXPECT_NEAR(small.spread, 1.05, 1e-12);
  EXPECT_FALSE(small.drifted);
}

TEST(RoundDrift, ASteadyRunHasNoFindingAndAShortOneNoTest) {
  // Rotated rounds: each round is the fastest in some measurements and the
  // slowest in others, so no round ranks apart.
  std::vector<Sample> samples;
  const double pattern[] = {1.00, 1.02, 1.04};
  for (int p = 0; p < 3; ++p) {
    for (int r = 0; r < 3; ++r) {
      samples.push_back(Sample{Program::omp_sum, p + 1, r + 1, Quantity::time, p + 1,
                               0.01 * pattern[(p + r) % 3], {}, std::nullopt});
    }
  }
  const RoundDrift steady = round_drift(samples, 3);
  ASSERT_TRUE(steady.test);
  EXPECT_EQ(steady.test->statistic, 0.0);
  EXPECT_FALSE(steady.drifted);

  // One round, or one measurement in every round, is nothing to compare.
  EXPECT_FALSE(round_drift(rounds_of({1.0}), 1).test);
  const std::vector<Sample> all = rounds_of({1.0, 1.5, 2.0});
  const std::vector<Sample> one(all.begin(), all.begin() + 3);
  EXPECT_FALSE(round_drift(one, 3).test);
  // A measurement missing from a round is left out; other quantities are not sums.
  std::vector<Sample> waits = rounds_of({1.0, 1.0, 1.0});
  for (auto& sample : waits) {
    sample.quantity = Quantity::barrier_wait;
  }
  EXPECT_EQ(round_drift(waits, 3).measurements, 0);
}

Interference quiet_reading() {
  Interference reading;
  reading.wall_seconds = 1.0;
  reading.others_cpu_seconds = 0.1;
  reading.steal_seconds = 0.0;
  reading.disturbed = false;
  return reading;
}

TEST(TimingVerdict, NamesTheDriftTheCpuCountersCannotSee) {
  const RoundDrift drift = round_drift(rounds_of({1.00, 1.01, 1.40, 1.02, 1.03}), 5);
  const std::vector<LimitMovement> movements = {
      {"ns_per_addition", 0.477, 0.491, 0.0293, false},
      {"gb_per_s t=2", 50.0, 84.0, 0.68, true},
      {"gb_per_s t=8", 201.8, 85.9, 1.349, true}};
  const TimingVerdict unsteady =
      timing_verdict({quiet_reading(), quiet_reading()}, {}, 0.5, drift, movements);
  EXPECT_EQ(unsteady.kind, TimingKind::unsteady);
  EXPECT_EQ(unsteady.text,
            "Timing: not steady — the rounds differ beyond their noise: round 3 ran 1.40× "
            "slower than round 1 over 6 measurements of the sums (Friedman p = 8e-05); the "
            "read bandwidth moved 201.8 → 85.9 GB/s (t=8) between the probes before and after "
            "the suite while the addition chain moved 3 %; other processes used 0.1 cores on "
            "average during the measurements; 0 of 2 runs disturbed (more than 0.5 core beside "
            "them); the CPU counters saw no other process that explains it: something they "
            "cannot see changed the machine, such as memory traffic of another guest on this "
            "host or a clock that dropped; the sums' figures vary with the round, by up to "
            "1.40×");
  EXPECT_EQ(timing_kind_name(unsteady.kind), "not steady");

  // The CPU counters' finding comes first; the drift is named beside it.
  Interference busy = quiet_reading();
  busy.others_cpu_seconds = 3.0;
  busy.disturbed = true;
  const TimingVerdict disturbed = timing_verdict({busy}, {}, 0.5, drift, movements);
  EXPECT_EQ(disturbed.kind, TimingKind::disturbed);
  EXPECT_NE(disturbed.text.find("; the rounds also differ: round 3 ran 1.40× slower"),
            std::string::npos)
      << disturbed.text;

  // Counters that could not be read do not hide a drift.
  const TimingVerdict unread = timing_verdict({}, {}, 0.5, drift);
  EXPECT_EQ(unread.kind, TimingKind::unsteady);
  EXPECT_NE(unread.text.find("the machine's CPU counters (/proc/stat) could not be read"),
            std::string::npos)
      << unread.text;

  // A drift too small to matter, or none, leaves the verdict as the counters say.
  const RoundDrift small = round_drift(rounds_of({1.00, 1.01, 1.05, 1.02, 1.03}), 5);
  EXPECT_EQ(timing_verdict({quiet_reading()}, {}, 0.5, small, movements).kind, TimingKind::clean);
  EXPECT_EQ(timing_verdict({}, {}, 0.5, small).kind, TimingKind::unknown);
}

}  // namespace
