// --repetitions auto: which steps a further round repeats, from the runs so
// far, their times and the budget.

#include <gtest/gtest.h>

#include "report/analysis/repeat.hpp"
#include "report/records/run_record.hpp"
#include "report/records/settings.hpp"

namespace {

using namespace report;

// seq-sum runs with these times, each run taking `wall` seconds.
void seq_sum_runs(SuiteRun& suite, const std::vector<double>& times, double wall) {
  for (const double seconds : times) {
    const int repetition = static_cast<int>(suite.runs.size()) + 1;
    RunRecord run;
    run.step = Step{Program::seq_sum, 1, repetition};
    run.ok = true;
    run.wall_seconds = wall;
    suite.runs.push_back(run);
    suite.samples.push_back(Sample{Program::seq_sum, 1, repetition, Quantity::time, 1, seconds, "", {}});
  }
}

struct RoundCase {
  const char* name;
  std::vector<double> times;
  double wall_seconds;
  bool repeats;
};

class NextRound : public ::testing::TestWithParam<RoundCase> {};

TEST_P(NextRound, RepeatsOnlyWhatIsOutsideItsTargetAndBudget) {
  const RoundCase& c = GetParam();
  Settings settings;
  settings.programs = {Program::seq_sum};
  settings.auto_repetitions = AutoRepetitions{};  // +-2 %, 20 runs, 60 s
  SuiteRun suite;
  seq_sum_runs(suite, c.times, c.wall_seconds);
  const auto round = next_round(settings, *settings.auto_repetitions, suite,
                                static_cast<int>(c.times.size()) + 1);
  if (!c.repeats) {
    EXPECT_TRUE(round.empty());
    return;
  }
  ASSERT_EQ(round.size(), 1u);
  EXPECT_EQ(round[0].program, Program::seq_sum);
  EXPECT_EQ(round[0].repetition, static_cast<int>(c.times.size()) + 1);
}

const std::vector<double> kSpread = {1.0, 1.1, 0.9, 1.0, 1.05, 0.95};  // [0.9, 1.1]: +-10 %

std::vector<double> times(std::size_t n, const std::vector<double>& pattern) {
  std::vector<double> out;
  for (std::size_t i = 0; i < n; ++i) {
    out.push_back(pattern[i % pattern.size()]);
  }
  return out;
}

INSTANTIATE_TEST_SUITE_P(
    Runs, NextRound,
    ::testing::Values(
        // Five identical times still have no interval at all.
        RoundCase{"five_without_interval", {1.0, 1.0, 1.0, 1.0, 1.0}, 0.1, true},
        // Six give [x_(1), x_(6)] = [1.0, 1.01]: +1 % is inside +-2 %.
        RoundCase{"six_within_target", {1.0, 1.0, 1.01, 1.0, 1.0, 1.0}, 0.1, false},
        // [0.97, 1.0] around a median of 1.0: the far end is 3 % off.
        RoundCase{"low_end_outside", {1.0, 1.0, 0.97, 1.0, 1.0, 1.0}, 0.1, true},
        RoundCase{"spread_outside", kSpread, 0.1, true},
        // The same spread, but 20 runs are the most a measurement gets...
        RoundCase{"twenty_runs_spent", times(20, kSpread), 0.1, false},
        // ... and 6 runs of 10 s each spend the 60 s.
        RoundCase{"time_spent", kSpread, 10.0, false},
        RoundCase{"time_left", kSpread, 9.9, true}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(NextRound, RepeatsAStepWhileAnyOfItsMeasurementsIsOutside) {
  Settings settings;
  settings.programs = {Program::sweep_fixed, Program::seq_sum};
  settings.threads = {1, 2};
  const AutoRepetitions rule;
  SuiteRun suite;
  seq_sum_runs(suite, {1.0, 1.0, 1.0, 1.0, 1.0, 1.0}, 0.1);
  for (int repetition = 1; repetition <= 6; ++repetition) {
    RunRecord run;
    run.step = Step{Program::sweep_fixed, 2, repetition};
    run.ok = true;
    suite.runs.push_back(run);
    // The pass at t = 1 is steady, the one at t = 2 is not.
    suite.samples.push_back(Sample{Program::sweep_fixed, 2, repetition, Quantity::time, 1, 1.0, "", {}});
    suite.samples.push_back(
        Sample{Program::sweep_fixed, 2, repetition, Quantity::time, 2, 0.5 + 0.05 * repetition, "", {}});
  }
  const auto round = next_round(settings, rule, suite, 7);
  ASSERT_EQ(round.size(), 1u);
  EXPECT_EQ(round[0].program, Program::sweep_fixed);
  EXPECT_EQ(round[0].setting, 2);
  EXPECT_EQ(round[0].repetition, 7);
}

TEST(RelativeHalfWidth, IsTheFartherEndOfTheInterval) {
  // Median 1.0, interval [0.9, 1.05] of six values.
  const auto stats = suite::summarize(std::vector<double>{1.0, 0.9, 1.05, 1.0, 1.0, 1.0});
  EXPECT_NEAR(*relative_half_width(stats), 0.1, 1e-12);
  EXPECT_FALSE(within_target(stats, 0.05));
  EXPECT_TRUE(within_target(stats, 0.1));
  EXPECT_FALSE(relative_half_width(suite::summarize(std::vector<double>{1.0, 1.0})).has_value());
  // Five values have an interval, min to max, but at 93.75 %: never
  // within a 95 % target, however narrow.
  const auto five = suite::summarize(std::vector<double>{1.0, 1.0, 1.0, 1.0, 1.001});
  ASSERT_TRUE(five.median_interval.has_value());
  EXPECT_FALSE(relative_half_width(five).has_value());
  EXPECT_FALSE(within_target(five, 0.05));
}

}  // namespace
