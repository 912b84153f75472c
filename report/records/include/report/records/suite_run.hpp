#pragma once

#include <string>
#include <vector>

#include "report/machine/context.hpp"
#include "report/records/plan.hpp"
#include "report/records/run_record.hpp"
#include "report/records/samples.hpp"
#include "report/records/settings.hpp"
#include "report/records/team_sums.hpp"
#include "report/records/validate.hpp"

namespace report {

// Everything one invocation has measured so far; it grows one run at a time
// so that an interrupted invocation can still report what it has.
struct SuiteRun {
  Settings settings;
  Context context;
  std::string started_at;
  std::size_t planned_steps = 0;
  PlanEstimate plan;             // as printed before the first step
  std::string budget_choice;     // what --budget chose, "" without one
  std::vector<RunRecord> runs;
  std::vector<Sample> samples;
  std::vector<Check> run_checks;
  std::vector<SumReading> sums;
  // What each team size must print, worked out once for the whole run.
  ExpectedSums expected_sums;
  bool interrupted = false;
  int interrupt_signal = 0;
  double elapsed_seconds = 0.0;
};

// The steps that ran to their end: a step stopped half-way by an
// interruption is not one done.
std::size_t steps_done(const SuiteRun& suite);

// Files a finished run: its samples and checks when it read cleanly.
// Returns the samples it added.
std::vector<Sample> add_run(SuiteRun& suite, RunRecord record);

}  // namespace report
