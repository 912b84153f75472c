#pragma once

#include <optional>
#include <string>
#include <vector>

#include "report/machine/context.hpp"
#include "report/records/file_writes.hpp"
#include "report/records/output_kept.hpp"
#include "report/records/plan.hpp"
#include "report/records/run_record.hpp"
#include "report/records/samples.hpp"
#include "report/records/settings.hpp"
#include "report/records/team_sums.hpp"
#include "report/records/validate.hpp"

namespace report {

// A measurement -r auto left outside its target width: the farther end of
// its median's 95 % interval relative to the median, none where there is
// no interval yet.
struct ShortOfTarget {
  MeasurementKey key;
  std::optional<double> half_width;
};

// -r auto's rounds ended by --budget while some measurements still needed
// more: the last repetition that ran and what it left outside the target.
struct BudgetStop {
  int last_repetition = 0;
  std::vector<ShortOfTarget> short_of_target;
};

// Everything one invocation has measured so far; it grows one run at a time
// so that an interrupted invocation can still report what it has.
struct SuiteRun {
  Settings settings;
  Context context;
  std::string started_at;
  std::size_t planned_steps = 0;
  PlanEstimate plan;             // as printed before the first step
  std::string budget_choice;     // what --budget chose, "" without one
  std::optional<BudgetStop> budget_stop;  // the budget ended -r auto's rounds
  std::vector<RunRecord> runs;
  std::vector<Sample> samples;
  std::vector<Check> run_checks;
  std::vector<SumReading> sums;
  OutputTally output;  // what the runs and probes keep of their children's output
  // What each team size must print, worked out once for the whole run.
  ExpectedSums expected_sums;
  bool interrupted = false;
  int interrupt_signal = 0;
  double elapsed_seconds = 0.0;
  // Every write to the run folder's files so far, for what is missing.
  FileLedger files;
};

// The steps that ran to their end: a step stopped half-way by an
// interruption is not one done. Every count of steps done that a run
// prints or writes is this one.
std::size_t steps_done(const SuiteRun& suite);

// Files a finished run: its samples and checks when it read cleanly, and
// its output as far as the run's allowance keeps it (keep_output).
// Returns the samples it added.
std::vector<Sample> add_run(SuiteRun& suite, RunRecord record);

}  // namespace report
