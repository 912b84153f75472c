#pragma once

#include <string>
#include <vector>

#include "report/machine/context.hpp"
#include "report/run/estimate.hpp"
#include "report/run/runner.hpp"
#include "report/records/samples.hpp"
#include "report/records/settings.hpp"
#include "report/analysis/timing.hpp"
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
  bool interrupted = false;
  int interrupt_signal = 0;
  double elapsed_seconds = 0.0;
};

// Files a finished run: its samples and checks when it read cleanly.
// Returns the samples it added.
std::vector<Sample> add_run(SuiteRun& suite, RunRecord record);

// The verdict over everything so far: every run ran and parsed (a failed run
// is a failed check with its reason), every run's own checks, and the sums
// agree across runs.
struct Validation {
  std::vector<Check> checks;
  std::size_t failed() const;
  bool passed() const { return failed() == 0; }
};

Validation validate_suite(const SuiteRun& suite);

// The timing verdict over the runs so far, by the settings' threshold, with
// the noisy measurements among `statistics`.
TimingVerdict judge_timing(const SuiteRun& suite,
                           const std::map<MeasurementKey, suite::Statistics>& statistics);

// results.json's "validation": passed, the number failed, every check.
void to_json(Json& json, const Validation& validation);

}  // namespace report
