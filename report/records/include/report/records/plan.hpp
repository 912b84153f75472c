#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <vector>

#include "suite/programs.hpp"

namespace report {

using suite::Program;

// What a run costs before it starts. Most of a step's wall time is its
// program filling arrays with rand() (and the page faults of touching them
// first), outside any timed interval, so one figure measured on this
// machine, seconds per value filled, scales the plan; each start adds the
// program's start_seconds from the suite's table.
struct RunCost {
  double seconds_per_value = 15e-9;  // fill, first touch and one summing pass
  double probe_seconds = 0.0;        // the machine-limit probes' phase, before the steps
};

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

// What -r auto's rounds after the first ones may take at most. Each later
// round repeats only what is not yet within the target, so a full round is
// the most one can cost; they end at the rule's max_repetitions, and with
// --budget at the most full rounds whose estimate fits the budget beside
// the first rounds and the probes (never below the first rounds).
struct AutoRoundsPlan {
  int most_repetitions = 0;      // repetitions of a measurement, the first rounds included
  std::size_t most_steps = 0;    // runs, the first rounds included
  double round_seconds = 0.0;    // one full round, its canary included
  double most_seconds = 0.0;     // the whole run at most_repetitions, probes included
  std::optional<double> budget_seconds;  // --budget, which bounds the rounds
};

struct PlanEstimate {
  std::vector<ProgramPlan> programs;  // in the order of the table
  std::size_t steps = 0;
  std::int64_t values = 0;
  double probe_seconds = 0.0;
  double seconds = 0.0;  // probes and every step
  double seconds_per_value = 0.0;
  std::optional<AutoRoundsPlan> auto_rounds;  // with -r auto only
};

// Beyond this the plan says which options shorten it before going on.
inline constexpr double kLongRunSeconds = 15.0 * 60.0;

}  // namespace report
