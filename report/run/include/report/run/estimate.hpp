#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "report/results/json.hpp"
#include "report/records/settings.hpp"
#include "report/render/tables.hpp"

namespace report {

// What a run costs before it starts. Most of a step's wall time is its
// program filling arrays with rand() (and the page faults of touching them
// first), outside any timed interval, so one figure measured on this
// machine, seconds per value filled, scales the plan; each start adds the
// program's start_seconds from the suite's table.
struct RunCost {
  double seconds_per_value = 15e-9;  // fill, first touch and one summing pass
  double probe_seconds = 0.0;        // the machine-limit probes' phase, before the steps
};

// One step: values_filled(setting) x seconds_per_value + start_seconds.
double step_seconds(const Step& step, const RunCost& cost);

// The probe phase as measured on a 15-core machine: bench-limits about 6 s
// (about 2 s with --quick), limits-pingpong about 1 s; 0 without probes.
double probe_phase_seconds(const Settings& settings);

// What one program does in the plan: its runs, the settings they are at
// (sorted, once each), the values one run fills at the largest setting and
// the seconds all its runs take.
struct ProgramPlan {
  Program program = Program::seq_sum;
  std::size_t runs = 0;
  std::vector<int> settings;
  std::int64_t values_per_run = 0;
  std::int64_t values = 0;  // over all its runs
  double seconds = 0.0;
};

struct PlanEstimate {
  std::vector<ProgramPlan> programs;  // in the order of the table
  std::size_t steps = 0;
  std::int64_t values = 0;
  double probe_seconds = 0.0;
  double seconds = 0.0;  // probes and every step
  double seconds_per_value = 0.0;
};

// Pure arithmetic over the steps: no clock, no files.
PlanEstimate estimate_plan(const std::vector<Step>& steps, const RunCost& cost);

// Beyond this the plan says which options shorten it before going on.
inline constexpr double kLongRunSeconds = 15.0 * 60.0;

// "90s", "10m", "1.5h": a positive number and one of s, m, h; nullopt for
// anything else (no suffix, another suffix, zero, negative, trailing text).
std::optional<double> parse_duration_seconds(std::string_view text);

// What --budget chose: the most repetitions (up to the settings' own) at
// which the plan fits with some sweep-grow team, then the largest such team
// (up to sweep_grow_max). When even one repetition with a team of one does
// not fit, `fits` is false and the choice is that smallest plan.
struct BudgetChoice {
  int repetitions = 1;
  int grow_max = 1;
  double seconds = 0.0;
  bool fits = true;
};
BudgetChoice fit_budget(const Settings& settings, double budget_seconds, const RunCost& cost);

// "budget 10:00: 5 repetitions, sweep-grow to 15 threads; estimated ~3:20", or
// what did not fit.
std::string budget_text(const Settings& settings, double budget_seconds,
                        const BudgetChoice& choice);

// "none", "10^8", "1.2 x 10^9", "2.08 x 10^10": three significant digits at
// most, trailing zeros dropped.
std::string values_text(std::int64_t values);

// The plan as a table (stderr before the first step, report.md): one row per
// program and one for the probes, the estimate in the title, the calibrated
// rate and, above kLongRunSeconds, the options that shorten it in notes.
Table plan_table(const PlanEstimate& plan, const Settings& settings);

// results.json's "plan".
Json plan_json(const PlanEstimate& plan);

// Seconds per value of the programs' fill on this machine: 10^6 doubles
// filled with bench::fill_uniform into fresh pages (madvise'd for huge pages
// when the children get them) and summed once; the fastest of five, under a
// tenth of a second in all.
double calibrate_seconds_per_value(bool huge_pages);

}  // namespace report
