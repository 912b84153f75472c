#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "report/records/plan.hpp"
#include "report/records/settings.hpp"

namespace report {

// One step: values_filled(setting) x seconds_per_value + start_seconds.
double step_seconds(const Step& step, const RunCost& cost);

// The probe phase as measured on a 15-core machine: bench-limits about 6 s
// (about 2 s with --quick), limits-pingpong and limits-init-spread about
// 1 s each, limits-team-start well under 1 s (0.5 s counted), and a canary
// before each round; 0 without probes.
double probe_phase_seconds(const Settings& settings);

// Pure arithmetic over the steps: no clock, no files.
PlanEstimate estimate_plan(const std::vector<Step>& steps, const RunCost& cost);

// The canary before each round: kCanarySeconds where bench-limits runs, 0
// where it does not.
double canary_seconds(const Settings& settings);

// -r auto's later rounds as the plan counts them (see AutoRoundsPlan), from
// the same estimate as the first rounds; nullopt without -r auto.
std::optional<AutoRoundsPlan> plan_auto_rounds(const Settings& settings, const RunCost& cost);

// Whether -r auto's next round, estimated at `round_seconds`, still fits
// `budget_seconds` of which `elapsed_seconds` are spent. The estimate is
// scaled by how much slower than the plan's `planned_seconds` the run so far
// took, never made shorter: a machine slower than its calibration stops
// sooner, and a faster one still stops where the plan said it would.
bool next_round_fits(double budget_seconds, double elapsed_seconds, double planned_seconds,
                     double round_seconds);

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

// Seconds per value of the programs' fill on this machine: 10^6 doubles
// filled with bench::fill_uniform into fresh pages (madvise'd for huge pages
// when the children get them) and summed once; the fastest of five, under a
// tenth of a second in all.
double calibrate_seconds_per_value(bool huge_pages);

}  // namespace report
