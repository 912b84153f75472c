// What a run costs before it starts (the estimate, the budget, durations),
// the environment that gives the programs huge pages, and the units and
// digits of the tables' times.

#include <gtest/gtest.h>

#include <cstdlib>
#include <optional>
#include <string>

#include "report/machine/context.hpp"
#include "report/records/settings.hpp"
#include "report/render/plan_table.hpp"
#include "report/render/units.hpp"
#include "report/results/schema.hpp"
#include "report/run/context_collection.hpp"
#include "report/run/estimate.hpp"
#include "report/run/runner.hpp"

namespace {

using namespace report;

Settings settings_of(std::vector<Program> programs, std::vector<int> threads, int repetitions,
                     int grow_max) {
  Settings settings;
  settings.programs = std::move(programs);
  settings.threads = std::move(threads);
  settings.ranks = {1, 2};
  settings.repetitions = repetitions;
  settings.grow_max = grow_max;
  settings.cores = 64;
  settings.measure_limits = false;
  return settings;
}

// Hand-computed from the suite's table: a fixed sum fills 10^8 values,
// sweep-grow to g fills g(g+1)/2 x 10^7, the visibility programs and
// rank-total fill none; a start costs 0.02 s, rank-total's 0.3 s.
struct Costed {
  const char* name;
  Settings settings;
  RunCost cost;
  std::size_t steps;
  std::int64_t values;
  double seconds;
};

class EstimatePlan : public ::testing::TestWithParam<Costed> {};

TEST_P(EstimatePlan, AddsFillsStartsAndProbes) {
  const Costed& c = GetParam();
  const PlanEstimate plan = estimate_plan(plan_steps(c.settings), c.cost);
  EXPECT_EQ(plan.steps, c.steps);
  EXPECT_EQ(plan.values, c.values);
  EXPECT_NEAR(plan.seconds, c.seconds, 1e-9);
  EXPECT_EQ(plan.probe_seconds, c.cost.probe_seconds);
  double programs = 0.0;
  for (const auto& program : plan.programs) {
    programs += program.seconds;
  }
  EXPECT_NEAR(programs + plan.probe_seconds, plan.seconds, 1e-9);
}

INSTANTIATE_TEST_SUITE_P(
    Plans, EstimatePlan,
    ::testing::Values(
        // Per round: seq 1.02, omp 2 x 1.02, sweep-fixed 1.02, sweep-grow to 2
        // 3 x 10^7 x 10 ns + 0.02 = 0.32, sync 2 x 0.02, solo 0.02, rank-total
        // 2 x 0.3: 5.06 s and 4.3 x 10^8 values; two rounds.
        Costed{"every_program_two_rounds", settings_of(all_programs(), {1, 2}, 2, 2),
               RunCost{1e-8, 0.0}, 20, 860'000'000, 10.12},
        Costed{"probes_come_first", settings_of({Program::seq_sum}, {1}, 3, 1),
               RunCost{1e-8, 7.0}, 3, 300'000'000, 7.0 + 3 * 1.02},
        // 15 x 16 / 2 x 10^7 = 1.2 x 10^9 values at 20 ns.
        Costed{"sweep_grow_to_fifteen", settings_of({Program::sweep_grow}, {1, 15}, 1, 15),
               RunCost{2e-8, 0.0}, 1, 1'200'000'000, 24.02},
        Costed{"no_fill_only_starts", settings_of({Program::sync_visibility}, {1, 2, 4}, 5, 4),
               RunCost{1e-8, 0.0}, 15, 0, 15 * 0.02}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(PlanTable, SaysWhatShortensARunOverFifteenMinutes) {
  // 64 threads: sweep-grow fills 2.08 x 10^10 values a run, 416 s at 20 ns.
  Settings settings = settings_of({Program::seq_sum, Program::sweep_grow}, {1, 64}, 5, 64);
  const PlanEstimate plan = estimate_plan(plan_steps(settings), RunCost{2e-8, 0.0});
  ASSERT_GT(plan.seconds, kLongRunSeconds);
  const Table table = plan_table(plan, settings);
  EXPECT_NE(table.title.find("10 runs in 5 rounds"), std::string::npos) << table.title;
  ASSERT_EQ(table.rows.size(), 2u);
  EXPECT_EQ(table.rows[1][0], "sweep-grow");
  EXPECT_EQ(table.rows[1][2], "t=1..64");
  EXPECT_EQ(table.rows[1][3], "2.08 x 10^10");
  std::string notes;
  for (const auto& note : table.notes) {
    notes += note + "\n";
  }
  for (const char* option : {"--grow-max", "--repetitions", "--only", "--budget"}) {
    EXPECT_NE(notes.find(option), std::string::npos) << option << "\n" << notes;
  }
  // A short plan names no options.
  settings.grow_max = 2;
  settings.repetitions = 1;
  const Table short_table =
      plan_table(estimate_plan(plan_steps(settings), RunCost{2e-8, 0.0}), settings);
  ASSERT_EQ(short_table.notes.size(), 1u);
  EXPECT_EQ(short_table.notes[0].find("--grow-max"), std::string::npos);
}

// A --grow-max above the run's largest team is lowered to it, and the plan
// says so; one within it says nothing.
TEST(PlanTable, SaysWhenSweepGrowStopsBelowItsGrowMax) {
  Settings settings = settings_of({Program::sweep_grow}, {1, 2}, 1, 2);
  settings.grow_max = 8;
  const auto notes_of = [](const Settings& s) {
    return plan_table(estimate_plan(plan_steps(s), RunCost{2e-8, 0.0}), s).notes;
  };
  const auto lowered = notes_of(settings);
  EXPECT_NE(std::ranges::find(lowered, "sweep-grow goes to t = 2, below its --grow-max 8: no "
                                       "team is larger than the largest team of the run (t = 2)"),
            lowered.end());
  settings.grow_max = 2;
  for (const auto& note : notes_of(settings)) {
    EXPECT_EQ(note.find("below its --grow-max"), std::string::npos) << note;
  }
}

// ---- -r auto's later rounds in the plan -------------------------------------

Settings auto_settings(std::vector<Program> programs, std::vector<int> threads, int first,
                       int max_repetitions, std::optional<double> budget) {
  Settings settings = settings_of(std::move(programs), std::move(threads), first, 1);
  AutoRepetitions rule;
  rule.max_repetitions = max_repetitions;
  settings.auto_repetitions = rule;
  settings.budget_seconds = budget;
  return settings;
}

struct AutoRounds {
  const char* name;
  Settings settings;
  RunCost cost;
  int most_repetitions;
  std::size_t most_steps;
  double round_seconds;
  double most_seconds;
};

class PlanAutoRounds : public ::testing::TestWithParam<AutoRounds> {};

TEST_P(PlanAutoRounds, CountsFullRoundsUpToTheRuleOrTheBudget) {
  const AutoRounds& c = GetParam();
  const std::optional<AutoRoundsPlan> rounds = plan_auto_rounds(c.settings, c.cost);
  ASSERT_TRUE(rounds);
  EXPECT_EQ(rounds->most_repetitions, c.most_repetitions);
  EXPECT_EQ(rounds->most_steps, c.most_steps);
  EXPECT_NEAR(rounds->round_seconds, c.round_seconds, 1e-9);
  EXPECT_NEAR(rounds->most_seconds, c.most_seconds, 1e-9);
  EXPECT_EQ(rounds->budget_seconds, c.settings.budget_seconds);
  if (c.settings.budget_seconds &&
      rounds->most_repetitions > c.settings.repetitions) {
    EXPECT_LE(rounds->most_seconds, *c.settings.budget_seconds);
  }
}

// seq-sum at 10 ns a value: 10^8 values and a 0.02 s start, 1.02 s a run.
INSTANTIATE_TEST_SUITE_P(
    Rounds, PlanAutoRounds,
    ::testing::Values(
        AutoRounds{"rule_alone", auto_settings({Program::seq_sum}, {1}, 5, 20, std::nullopt),
                   RunCost{1e-8, 0.0}, 20, 20, 1.02, 20 * 1.02},
        // 5.1 s for the first five; 4.9 s left hold four more rounds.
        AutoRounds{"budget_bounds_them", auto_settings({Program::seq_sum}, {1}, 5, 20, 10.0),
                   RunCost{1e-8, 0.0}, 9, 9, 1.02, 9 * 1.02},
        AutoRounds{"budget_past_the_rule", auto_settings({Program::seq_sum}, {1}, 5, 20, 1000.0),
                   RunCost{1e-8, 0.0}, 20, 20, 1.02, 20 * 1.02},
        AutoRounds{"budget_leaves_none", auto_settings({Program::seq_sum}, {1}, 5, 20, 5.5),
                   RunCost{1e-8, 0.0}, 5, 5, 1.02, 5 * 1.02},
        // Three runs a round (seq-sum, omp-sum t=1 and t=2), 3.06 s; 7 s of
        // probes first: 22.3 s for the first five, 17.7 s hold five more.
        AutoRounds{"several_runs_a_round_and_probes",
                   auto_settings({Program::seq_sum, Program::omp_sum}, {1, 2}, 5, 20, 40.0),
                   RunCost{1e-8, 7.0}, 10, 30, 3.06, 7.0 + 10 * 3.06}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(PlanAutoRounds, NoneWithoutAutoAndACanaryInEachWithTheLimits) {
  EXPECT_FALSE(plan_auto_rounds(settings_of({Program::seq_sum}, {1}, 5, 1), RunCost{}));
  Settings limits = auto_settings({Program::seq_sum}, {1}, 5, 20, 20.0);
  limits.measure_limits = true;
  ASSERT_GT(canary_seconds(limits), 0.0);
  const auto rounds = plan_auto_rounds(limits, RunCost{1e-8, 0.0});
  ASSERT_TRUE(rounds);
  EXPECT_NEAR(rounds->round_seconds, 1.02 + canary_seconds(limits), 1e-9);
  // 5.1 s first; 14.9 s left hold seven rounds of 2.02 s.
  EXPECT_EQ(rounds->most_repetitions, 12);
}

// The plan's title with -r auto: the first rounds, then what the later ones
// may take and what bounds them.
TEST(PlanTable, CountsAutoRoundsWithinTheBudget) {
  const Settings budgeted = auto_settings({Program::seq_sum}, {1}, 3, 20, 20.0);
  PlanEstimate plan = estimate_plan(plan_steps(budgeted), RunCost{1e-8, 0.0});
  plan.auto_rounds = plan_auto_rounds(budgeted, RunCost{1e-8, 0.0});
  // 3.06 s first; 16.94 s hold sixteen more.
  EXPECT_EQ(plan_table(plan, budgeted).title,
            "Plan: 3 runs in 3 rounds, estimated wall time ~0:03; then -r auto's rounds of what "
            "is not yet within +-2 %, up to 19 repetitions (at most 19 runs, ~0:19) within the "
            "budget of 0:20");

  const AutoRepetitions rule;
  EXPECT_EQ(auto_rounds_text(AutoRoundsPlan{20, 40, 2.0, 40.0, std::nullopt}, rule, 5),
            "; then -r auto's rounds of what is not yet within +-2 %, up to 20 repetitions (at "
            "most 40 runs, ~0:40)");
  EXPECT_EQ(auto_rounds_text(AutoRoundsPlan{3, 6, 2.0, 6.0, 7.0}, rule, 3),
            "; the budget of 0:07 leaves no time for -r auto's rounds after them");
  EXPECT_EQ(auto_rounds_text(AutoRoundsPlan{3, 6, 2.0, 6.0, std::nullopt}, rule, 3), "");
}

struct RoundFit {
  const char* name;
  double budget, elapsed, planned, round;
  bool fits;
};

class NextRoundFits : public ::testing::TestWithParam<RoundFit> {};

TEST_P(NextRoundFits, ScalesTheRoundByASlowerRunNeverAFasterOne) {
  const RoundFit& c = GetParam();
  EXPECT_EQ(next_round_fits(c.budget, c.elapsed, c.planned, c.round), c.fits);
}

INSTANTIATE_TEST_SUITE_P(
    Budgets, NextRoundFits,
    ::testing::Values(RoundFit{"on_plan_fits", 30.0, 10.0, 10.0, 15.0, true},
                      RoundFit{"on_plan_exactly_to_the_budget", 30.0, 10.0, 10.0, 20.0, true},
                      RoundFit{"on_plan_passes", 30.0, 10.0, 10.0, 25.0, false},
                      // Twice as slow: 6 s of estimate take 12.
                      RoundFit{"slower_passes", 30.0, 20.0, 10.0, 6.0, false},
                      RoundFit{"slower_fits", 30.0, 20.0, 10.0, 4.0, true},
                      // Twice as fast still counts the round at its estimate.
                      RoundFit{"faster_not_shortened", 30.0, 5.0, 10.0, 26.0, false},
                      RoundFit{"nothing_planned_yet", 30.0, 0.0, 0.0, 30.0, true}),
    [](const auto& info) { return std::string(info.param.name); });

// seq-sum and sweep-grow on 8 threads at 10 ns a value: a round is
// 1.02 + 0.05 g(g+1) + 0.02 s for sweep-grow to g (4.64 s at g = 8).
struct Fitted {
  const char* name;
  double budget_seconds;
  BudgetChoice choice;
};

class FitBudget : public ::testing::TestWithParam<Fitted> {};

TEST_P(FitBudget, KeepsRepetitionsFirstThenTheLargestTeam) {
  const Fitted& f = GetParam();
  const Settings settings = settings_of({Program::seq_sum, Program::sweep_grow}, {1, 8}, 5, 8);
  const BudgetChoice choice = fit_budget(settings, f.budget_seconds, RunCost{1e-8, 0.0});
  EXPECT_EQ(choice.repetitions, f.choice.repetitions);
  EXPECT_EQ(choice.grow_max, f.choice.grow_max);
  EXPECT_NEAR(choice.seconds, f.choice.seconds, 1e-9);
  EXPECT_EQ(choice.fits, f.choice.fits);
  if (choice.fits) {
    EXPECT_LE(choice.seconds, f.budget_seconds);
  }
}

INSTANTIATE_TEST_SUITE_P(
    Budgets, FitBudget,
    ::testing::Values(
        Fitted{"everything_fits", 30.0, {5, 8, 5 * 4.64, true}},
        // 1.04 + 0.05 g(g+1) <= 4: g = 7, 3.84 s a round.
        Fitted{"smaller_team", 20.0, {5, 7, 5 * 3.84, true}},
        // Five rounds of 1.14 s exceed 5 s; four fit with a team of one.
        Fitted{"fewer_repetitions", 5.0, {4, 1, 4 * 1.14, true}},
        Fitted{"not_even_one", 1.0, {1, 1, 1.14, false}}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(FitBudget, SaysWhatItChoseAndWhenNothingFits) {
  const Settings settings = settings_of({Program::seq_sum, Program::sweep_grow}, {1, 8}, 5, 8);
  EXPECT_EQ(budget_text(settings, 20.0, BudgetChoice{5, 7, 19.2, true}),
            "budget 0:20: 5 repetitions, sweep-grow to 7 threads; estimated ~0:19");
  EXPECT_EQ(budget_text(settings, 1.0, BudgetChoice{1, 1, 1.14, false}),
            "budget 0:01: even 1 repetition, sweep-grow to 1 thread needs ~0:01; going on with "
            "that");
  const Settings no_grow = settings_of({Program::seq_sum}, {1}, 5, 1);
  EXPECT_EQ(budget_text(no_grow, 600.0, BudgetChoice{5, 1, 5.1, true}),
            "budget 10:00: 5 repetitions; estimated ~0:05");
  // With -r auto the choice is the first rounds', and the plan counts the
  // rounds after them.
  Settings automatic = no_grow;
  automatic.auto_repetitions = AutoRepetitions{};
  EXPECT_EQ(budget_text(automatic, 20.0, BudgetChoice{3, 1, 3.06, true}),
            "budget 0:20: 3 repetitions; estimated ~0:03 before -r auto's rounds");
}

TEST(ParseDuration, TakesSecondsMinutesOrHoursAndNothingElse) {
  const std::vector<std::pair<const char*, std::optional<double>>> cases = {
      {"90s", 90.0}, {"10m", 600.0}, {"1.5h", 5400.0}, {"0.5m", 30.0},
      {"", std::nullopt}, {"10", std::nullopt}, {"10d", std::nullopt}, {"m", std::nullopt},
      {"-5m", std::nullopt}, {"0s", std::nullopt}, {"10 m", std::nullopt},
      {"10ms", std::nullopt}, {"nanm", std::nullopt}, {"1e999s", std::nullopt}};
  for (const auto& [text, seconds] : cases) {
    EXPECT_EQ(parse_duration_seconds(text), seconds) << '"' << text << '"';
  }
}

TEST(ValuesText, PowersOfTenWithThreeDigitsAtMost) {
  const std::vector<std::pair<std::int64_t, const char*>> cases = {
      {0, "none"},
      {7, "7"},
      {100'000'000, "10^8"},
      {1'200'000'000, "1.2 x 10^9"},
      {20'800'000'000, "2.08 x 10^10"},
      {123'456'789, "1.23 x 10^8"}};
  for (const auto& [values, text] : cases) {
    EXPECT_EQ(values_text(values), text) << values;
  }
}

// One rule for every time: the unit by magnitude, three significant figures
// and never a decimal below the resolution.
TEST(TimeText, UnitByMagnitudeThreeFiguresNoneBelowTheResolution) {
  struct Case {
    double seconds;
    double resolution;
    const char* text;
  };
  const std::vector<Case> cases = {
      {0.000003, 1e-6, "3 µs"},        {0.011919, 1e-6, "11.9 ms"},
      {1.512345, 1e-6, "1.51 s"},      {0.0000004, 1e-6, "0 µs"},
      {0.0123456, 1e-6, "12.3 ms"},    {0.999, 1e-6, "999 ms"},
      {1.0, 1e-6, "1.00 s"},           {0.000003, 1e-9, "3.00 µs"},
      {0.0000005, 1e-9, "0.500 µs"},   {0.0, 1e-6, "0 µs"},
      // Rounding up to a new decade keeps three figures, not four.
      {0.0099996, 1e-6, "10.0 ms"},    {0.099996, 1e-6, "100 ms"},
      // Whole units above 999 keep every digit: no rounding to 1450.
      {0.001454, 1e-6, "1.45 ms"},     {1454.0, 1e-6, "1454 s"}};
  for (const auto& c : cases) {
    EXPECT_EQ(time_text(c.seconds, c.resolution), c.text) << c.seconds;
  }
}

TEST(TimeColumn, OneUnitForTheColumnNamedInItsHeader) {
  const TimeColumn waits = time_column({0.000003, 0.011919});
  EXPECT_EQ(waits.header("median"), "median ms");
  EXPECT_EQ(waits.cell(0.000003), "0.003");
  EXPECT_EQ(waits.cell(0.011919), "11.9");
  EXPECT_EQ(time_column({}).header("wait"), "wait µs");
  EXPECT_EQ(time_column({2.5, 0.1}).cell(0.1), "0.100");
  // The middle value picks the unit: one outlier of 38 ms among costs of a
  // few µs leaves the column in µs.
  const TimeColumn costs = time_column({0.386e-6, 1.383e-6, 2.072e-6, 37.991677e-3, 5.028e-6}, 1e-9);
  EXPECT_EQ(costs.header("fork/join"), "fork/join µs");
  EXPECT_EQ(costs.cell(0.386e-6), "0.386");
  EXPECT_EQ(costs.cell(37.991677e-3), "37992");
}

// Sets GLIBC_TUNABLES for the life of a test, then restores it.
class TunablesGuard {
 public:
  explicit TunablesGuard(const char* value) {
    if (const char* old = std::getenv("GLIBC_TUNABLES")) {
      saved_ = old;
    }
    value ? setenv("GLIBC_TUNABLES", value, 1) : unsetenv("GLIBC_TUNABLES");
  }
  ~TunablesGuard() {
    saved_ ? setenv("GLIBC_TUNABLES", saved_->c_str(), 1) : unsetenv("GLIBC_TUNABLES");
  }

 private:
  std::optional<std::string> saved_;
};

TEST(GlibcTunables, AppendsHugePagesAndKeepsWhatTheCallerSet) {
  struct Case {
    bool huge_pages;
    const char* inherited;
    std::optional<std::string> set;
    std::string in_force;
  };
  const std::vector<Case> cases = {
      {true, nullptr, "glibc.malloc.hugetlb=1", "glibc.malloc.hugetlb=1"},
      {true, "", "glibc.malloc.hugetlb=1", "glibc.malloc.hugetlb=1"},
      {true, "glibc.malloc.arena_max=2", "glibc.malloc.arena_max=2:glibc.malloc.hugetlb=1",
       "glibc.malloc.arena_max=2:glibc.malloc.hugetlb=1"},
      // The caller's own choice of hugetlb wins, and with it its last value.
      {true, "glibc.malloc.hugetlb=0", std::nullopt, "glibc.malloc.hugetlb=0"},
      {true, "glibc.malloc.hugetlb=1:glibc.malloc.hugetlb=0", std::nullopt,
       "glibc.malloc.hugetlb=1:glibc.malloc.hugetlb=0"},
      // Another name is not this one.
      {true, "xglibc.malloc.hugetlb=0", "xglibc.malloc.hugetlb=0:glibc.malloc.hugetlb=1",
       "xglibc.malloc.hugetlb=0:glibc.malloc.hugetlb=1"},
      {false, nullptr, std::nullopt, ""},
      {false, "glibc.malloc.arena_max=2", std::nullopt, "glibc.malloc.arena_max=2"},
      // 4 KiB pages asked for: an inherited hugetlb goes, the rest stays.
      {false, "glibc.malloc.hugetlb=1", "", ""},
      {false, "glibc.malloc.arena_max=2:glibc.malloc.hugetlb=1", "glibc.malloc.arena_max=2",
       "glibc.malloc.arena_max=2"}};
  for (const auto& c : cases) {
    const std::string label = c.inherited ? c.inherited : "(unset)";
    EXPECT_EQ(glibc_tunables_for(c.huge_pages, c.inherited), c.set) << label;
    EXPECT_EQ(glibc_tunables_in_force(c.huge_pages, c.inherited), c.in_force) << label;
  }
}

// The header says what malloc does under the tunables the child gets.
TEST(GlibcTunables, HugePagesAreOnOnlyWhereTheLastHugetlbValueIsNotZero) {
  const std::vector<std::pair<const char*, bool>> cases = {
      {"glibc.malloc.hugetlb=1", true},
      {"glibc.malloc.hugetlb=2", true},
      {"glibc.malloc.hugetlb=0", false},
      {"glibc.malloc.hugetlb=1:glibc.malloc.hugetlb=0", false},
      {"glibc.malloc.hugetlb=0:glibc.malloc.hugetlb=1", true},
      {"xglibc.malloc.hugetlb=1", false},
      {"glibc.malloc.hugetlb=", false},
      {"", false}};
  for (const auto& [tunables, on] : cases) {
    EXPECT_EQ(huge_pages_in_force(tunables), on) << tunables;
  }
  const TunablesGuard guard("glibc.malloc.hugetlb=0");
  Settings settings = settings_of({Program::seq_sum}, {1}, 1, 1);
  EXPECT_FALSE(collect_context(settings, Topology{}).huge_pages);
  // --no-huge-pages under an inherited hugetlb=1: the child's goes.
  const TunablesGuard on("glibc.malloc.hugetlb=1");
  settings.huge_pages = false;
  const ChildRequest request = child_request_for(plan_steps(settings).front(), settings, false);
  EXPECT_FALSE(request.set_env.contains("GLIBC_TUNABLES"));
  EXPECT_NE(std::ranges::find(request.unset_env, "GLIBC_TUNABLES"), request.unset_env.end());
  EXPECT_FALSE(collect_context(settings, Topology{}).huge_pages);
}

TEST(GlibcTunables, EveryProgramGetsThemAndNoneWithoutHugePages) {
  const TunablesGuard guard("glibc.malloc.arena_max=2");
  Settings settings = settings_of(all_programs(), {1, 2}, 1, 2);
  for (const Step& step : plan_steps(settings)) {
    const ChildRequest request = child_request_for(step, settings, false);
    ASSERT_TRUE(request.set_env.contains("GLIBC_TUNABLES")) << run_label(step.program, 1, 1);
    EXPECT_EQ(request.set_env.at("GLIBC_TUNABLES"),
              "glibc.malloc.arena_max=2:glibc.malloc.hugetlb=1");
  }
  settings.huge_pages = false;
  for (const Step& step : plan_steps(settings)) {
    EXPECT_FALSE(child_request_for(step, settings, false).set_env.contains("GLIBC_TUNABLES"));
  }
  // No rank-total: the context would ask the launcher for its version.
  settings.programs = {Program::seq_sum};
  const Context context = collect_context(settings, Topology{});
  EXPECT_FALSE(context.huge_pages);
  EXPECT_EQ(context.glibc_tunables, "glibc.malloc.arena_max=2");
  EXPECT_EQ(Json(context)["glibc_tunables"], "glibc.malloc.arena_max=2");
}

TEST(SysfsChoice, ReadsTheBracketedWord) {
  EXPECT_EQ(sysfs_choice("always [madvise] never"), "madvise");
  EXPECT_EQ(sysfs_choice("[always] madvise never"), "always");
  EXPECT_EQ(sysfs_choice(""), "not exposed");
}

}  // namespace
