#pragma once

#include <cstddef>
#include <string>

#include "report/analysis/report_data.hpp"
#include "report/records/suite_run.hpp"
#include "report/render/tables.hpp"

namespace report {

// Where the run's files are and how long it took, for the first screen.
struct RunWhere {
  std::string folder;           // "" before the folder exists
  double wall_seconds = 0.0;    // the whole run, probes included
  std::size_t steps_done = 0;   // steps that ran to their end
  bool interrupted = false;     // a stop signal ended the run
};

// One line that says whether the figures can be believed: the validation
// (are the results right?) and the timing verdict (were the times taken on
// a quiet, steady machine?), as the title of a table with no rows.
Table trust_table(const SuiteRun& suite, const ReportData& data, const RunWhere& where);

// The questions the suite's users ask of a run, each answered by one
// figure with its interval: the speed-ups at the team sizes quoted, where
// scaling stops and why, weak scaling, the barrier, what the barrier makes
// visible, one MPI message, the gather at the largest world; then where the
// files are and the wall time.
Table answers_table(const SuiteRun& suite, const ReportData& data, const RunWhere& where);

// What the Answers' notes say when --budget ended -r auto's rounds: "the
// budget of 0:20 stopped -r auto's rounds after repetition 7; not within
// +-2 %: seq-sum time (+-4.1 %), omp-sum t=4 time (no interval yet)".
std::string budget_stop_text(const BudgetStop& stop, const Settings& settings);

}  // namespace report
