// The stopping rule every probe's trials run by, and the trial loop around
// it, over scripted trial times: no clock is read for what is checked.

#include <gtest/gtest.h>

#include <cstddef>
#include <functional>
#include <optional>
#include <ostream>
#include <string>
#include <vector>

#include "limits-core.hpp"

namespace {

using namespace limits;

struct StopCase {
  std::string name;
  std::vector<double> seconds;
  StopRule rule;
  std::optional<std::size_t> stop;  // index of the last trial run
};

void PrintTo(const StopCase& c, std::ostream* os) { *os << c.name; }

constexpr StopRule kWindow3{3, 0.01};

std::vector<StopCase> stop_cases() {
  return {
      {"flat_stops_after_window_plus_one", {1.0, 1.0, 1.0, 1.0, 1.0}, kWindow3, 3},
      {"too_short_never_stops", {1.0, 1.0, 1.0}, kWindow3, std::nullopt},
      {"empty_never_stops", {}, kWindow3, std::nullopt},
      // Each new best restarts the window: 0.9 at 2, 0.8 at 5.
      {"new_bests_restart_the_window", {1.0, 1.0, 0.9, 1.0, 1.0, 0.8, 1.0, 1.0, 1.0, 1.0},
       kWindow3, 8},
      // A 1% drop exactly is not more than 1%: it does not restart.
      {"a_drop_of_exactly_the_threshold_settles", {1.0, 1.0, 1.0, 0.99, 1.0, 1.0}, kWindow3, 3},
      {"a_drop_just_over_the_threshold_restarts", {1.0, 1.0, 1.0, 0.9899, 1.0, 1.0, 1.0, 1.0},
       kWindow3, 6},
      // Small drops that add up to more than 1% within one window keep it going.
      // Drops of 0.5% each, more than 1% within one window together.
      {"creeping_drops_within_a_window_count_together",
       {1.0, 0.995, 0.99, 0.985, 0.985, 0.985, 0.985, 0.985}, kWindow3, 5},
      // Slower trials never unsettle the best.
      {"slow_trials_after_a_best_settle", {0.5, 2.0, 3.0, 4.0, 0.6}, kWindow3, 3},
      {"falling_forever_never_stops", {10, 9, 8, 7, 6, 5, 4, 3, 2, 1}, kWindow3, std::nullopt},
      {"window_one_stops_on_the_second_equal", {2.0, 1.0, 1.0}, StopRule{1, 0.01}, 2},
      {"a_wider_threshold_tolerates_more", {1.0, 0.97, 0.95, 0.96, 0.96}, StopRule{2, 0.05}, 2},
  };
}

class StopIndex : public ::testing::TestWithParam<StopCase> {};

TEST_P(StopIndex, StopsAtTheFirstTrialWhereTheBestHasSettled) {
  const StopCase& c = GetParam();
  EXPECT_EQ(stop_index(c.seconds, c.rule), c.stop);
}

INSTANTIATE_TEST_SUITE_P(Sequences, StopIndex, ::testing::ValuesIn(stop_cases()),
                         [](const auto& info) { return info.param.name; });

// A trial that returns scripted times, counting its calls.
struct Script {
  std::vector<double> seconds;
  std::size_t calls = 0;
  double operator()() { return seconds[calls++ % seconds.size()]; }
};

struct PlanCase {
  std::string name;
  std::vector<double> seconds;
  TrialPlan plan;
  std::size_t trials;
  std::size_t best;
  bool settled;
};

void PrintTo(const PlanCase& c, std::ostream* os) { *os << c.name; }

TrialPlan plan_of(int window, double budget_seconds, int min_trials, int max_trials) {
  TrialPlan plan;
  plan.rule = StopRule{window, 0.01};
  plan.budget_seconds = budget_seconds;
  plan.min_trials = min_trials;
  plan.max_trials = max_trials;
  return plan;
}

// A budget of an hour is never spent by these trials, one of zero always
// is by the first: neither depends on how fast the machine runs them.
constexpr double kHour = 3600.0;

std::vector<PlanCase> plan_cases() {
  const std::vector<double> settles_at_6 = {3.0, 2.0, 1.0, 1.5, 1.2, 1.1, 1.3, 1.0, 0.5};
  return {
      {"stops_where_the_rule_says", settles_at_6, plan_of(3, kHour, 1, 1000), 6, 2, true},
      {"max_trials_cut_it_short", settles_at_6, plan_of(3, kHour, 1, 4), 4, 2, false},
      {"min_trials_run_past_the_rule", settles_at_6, plan_of(3, kHour, 7, 1000), 7, 2, true},
      {"a_spent_budget_stops_after_min_trials", settles_at_6, plan_of(3, 0.0, 2, 1000), 2, 1,
       false},
      {"a_spent_budget_still_runs_one", settles_at_6, plan_of(3, 0.0, 0, 1000), 1, 0, false},
      {"a_fixed_count", settles_at_6, plan_of(3, kHour, 5, 5), 5, 2, false},
      // The first of equal bests is the best trial.
      {"ties_keep_the_first_best", {2.0, 1.0, 1.0, 1.0, 1.0}, plan_of(3, kHour, 1, 1000), 5, 1,
       true},
  };
}

class RunTrials : public ::testing::TestWithParam<PlanCase> {};

TEST_P(RunTrials, RunsByThePlanAndKeepsTheBest) {
  const PlanCase& c = GetParam();
  Script script{c.seconds};
  const TrialSeries series = run_trials(std::ref(script), c.plan);
  EXPECT_EQ(script.calls, c.trials);
  ASSERT_EQ(series.seconds.size(), c.trials);
  for (std::size_t i = 0; i < c.trials; ++i) {
    EXPECT_EQ(series.seconds[i], c.seconds[i]) << i;
  }
  EXPECT_EQ(series.best, c.best);
  EXPECT_EQ(series.settled, c.settled);
  const TrialCount count = trial_count(series);
  EXPECT_EQ(count.trials, static_cast<int>(c.trials));
  EXPECT_EQ(count.best_trial, static_cast<int>(c.best) + 1);
  EXPECT_EQ(count.settled, c.settled);
}

INSTANTIATE_TEST_SUITE_P(Plans, RunTrials, ::testing::ValuesIn(plan_cases()),
                         [](const auto& info) { return info.param.name; });

TEST(TrialCount, OfNoTrialsIsZero) {
  EXPECT_EQ(trial_count(TrialSeries{}), (TrialCount{0, 0, false}));
}

}  // namespace
