/*
 * Turns an estimate of a benchmark run into a printable table: a title with the total, one row per
 * planned program, and notes that explain the numbers. plan_table drives it all and only formats;
 * the times, run counts and probe list come from the plan and the settings. The private helpers
 * word a program's settings and look a program up in the plan, while auto_rounds_text supplies a
 * clause made to be appended to the title.
 */
#include "report/render/plan_table.hpp"

#include <fmt/format.h>

#include <algorithm>

#include "report/records/probes.hpp"
#include "report/render/units.hpp"

namespace report {

namespace {

// Joins the settings with commas and prefixes them by kind: ranks 2 and 4 give "P=2,4". For
// threads, a program run at each team size, or a lone 1, gives "t=1,2,4" or "t=1"; otherwise a
// setting of 8 gives "t=1..8". A program without a setting gets "-".
std::string settings_text(const ProgramPlan& program) {
  std::string counts;
  for (const int setting : program.settings) {
    counts += (counts.empty() ? "" : ",") + std::to_string(setting);
  }
  switch (suite::info(program.program).setting) {
    case suite::SettingKind::threads:
      // A sweep runs every pass up to its maximum.
      return suite::info(program.program).runs_at == suite::RunsAt::each_team || counts == "1"
                 ? "t=" + counts
                 : "t=1.." + counts;
    case suite::SettingKind::ranks: return "P=" + counts;
    case suite::SettingKind::none: break;
  }
  return "-";
}

// The pointer refers into plan.programs, so it holds only while the plan lives unchanged; null
// means the program is not planned.
const ProgramPlan* plan_of(const PlanEstimate& plan, Program program) {
  const auto found = std::ranges::find(plan.programs, program, &ProgramPlan::program);
  return found == plan.programs.end() ? nullptr : &*found;
}

}  // namespace

std::string auto_rounds_text(const AutoRoundsPlan& rounds, const AutoRepetitions& rule,
                             int first_repetitions) {
  const std::string budget =
      rounds.budget_seconds ? fmt::format("the budget of {}", clock_text(*rounds.budget_seconds))
                            : std::string();
  // No rounds can follow once the first repetitions already reach the maximum. Only a budget is
  // then worth a word; without one the title stays as it is.
  if (rounds.most_repetitions <= first_repetitions) {
    return rounds.budget_seconds ? fmt::format("; {} leaves no time for -r auto's rounds after "
                                               "them",
                                               budget)
                                 : std::string();
  }
  // The leading "; " continues the title. target_width is a fraction, so 0.05 prints as "+-5 %".
  return fmt::format("; then -r auto's rounds of what is not yet within +-{:g} %, up to {} "
                     "repetitions (at most {} runs, ~{}){}",
                     rule.target_width * 100.0, rounds.most_repetitions, rounds.most_steps,
                     clock_text(rounds.most_seconds), budget.empty() ? "" : " within " + budget);
}

Table plan_table(const PlanEstimate& plan, const Settings& settings) {
  Table table;
  table.title = fmt::format("Plan: {} run{} in {} round{}, estimated wall time ~{}", plan.steps,
                            plan.steps == 1 ? "" : "s", settings.repetitions,
                            settings.repetitions == 1 ? "" : "s", clock_text(plan.seconds));
  // Both are dereferenced below, so both must be present.
  if (plan.auto_rounds && settings.auto_repetitions) {
    table.title += auto_rounds_text(*plan.auto_rounds, *settings.auto_repetitions,
                                    settings.repetitions);
  }
  table.columns = {{"program", Align::left}, {"runs", Align::right}, {"at", Align::left},
                   {"values filled per run", Align::right}, {"estimate", Align::right}};
  // Without probe time, both the machine limits row and the canary note are left out.
  if (plan.probe_seconds > 0.0) {
    std::string probes;
    for (const Probe probe : probes_needed(settings)) {
      probes += (probes.empty() ? "" : ", ") + std::string(probe_name(probe));
    }
    table.rows.push_back({"machine limits", "1", probes, "-", "~" + clock_text(plan.probe_seconds)});
    // Kept in a named vector because std::ranges::find on a temporary one returns no usable
    // iterator, and end() must come from the same object.
    const std::vector<Probe> needed = probes_needed(settings);
    if (std::ranges::find(needed, Probe::bench_limits) != needed.end()) {
      table.notes.push_back("machine limits: before and after the suite, and before each round a "
                            "canary of the read bandwidth and the addition chain (bench-limits "
                            "--canary, about a second), so that each round's sums are set "
                            "against the ceilings of their own minute");
    }
  }
  for (const ProgramPlan& program : plan.programs) {
    table.rows.push_back({std::string(suite::program_name(program.program)),
                          std::to_string(program.runs), settings_text(program),
                          values_text(program.values_per_run), "~" + clock_text(program.seconds)});
  }
  // Noted only when the largest team of the run cuts the requested maximum short.
  if (settings.measures(Program::sweep_grow) && settings.grow_max > sweep_grow_max(settings)) {
    table.notes.push_back(fmt::format(
        "sweep-grow goes to t = {}, below its --grow-max {}: no team is larger than the largest "
        "team of the run (t = {})",
        sweep_grow_max(settings), settings.grow_max, sweep_fixed_max(settings)));
  }
  table.notes.push_back(fmt::format(
      "from a fill rate of {:.1f} ns per value measured here just now (rand(), first touch, one "
      "sum), {} values in all, and each program's start-up",
      plan.seconds_per_value * 1e9, values_text(plan.values)));
  if (plan.seconds > kLongRunSeconds) {
    // Probe time is taken off first, as it is not divided among repetitions: 1230 s with 30 s of
    // probes and 4 repetitions gives 300 s each. The max keeps the divisor above zero. The text
    // spells out 15 minutes, so it must change along with kLongRunSeconds.
    std::string shorter = "over 15 minutes; shorter with --repetitions N (~" +
                          clock_text((plan.seconds - plan.probe_seconds) /
                                     std::max(1, settings.repetitions)) +
                          " per repetition)";
    // Offered only if sweep-grow is planned. Its passes add up as 1 + 2 + ... + N, so N = 8 fills
    // 36 x 10^7 values and halving N saves far more than half.
    if (const ProgramPlan* grow = plan_of(plan, Program::sweep_grow)) {
      shorter += fmt::format(", --grow-max N (sweep-grow fills N(N+1)/2 x 10^7 values a run: "
                             "~{} of the estimate)",
                             clock_text(grow->seconds));
    }
    shorter += ", --only PROGRAMS, or --budget DURATION to choose for you";
    table.notes.push_back(shorter);
  }
  return table;
}

}  // namespace report
