#pragma once

#include <chrono>
#include <cstddef>
#include <cstdio>
#include <filesystem>
#include <string>
#include <optional>

#include "report/settings.hpp"
#include "report/suite.hpp"
#include "report/tables.hpp"

namespace report {

struct OutputOptions {
  std::filesystem::path root = "bench-results";  // a time-stamped folder per run goes in here
  bool quiet = false;                             // no progress on standard error
  // Print the plan and its estimate on standard output and stop: no run, no
  // folder, no file.
  bool dry_run = false;
  // --budget: choose the repetitions and sweep-grow's largest team to fit.
  std::optional<double> budget_seconds;
};

// The plan's table with what the budget chose under it.
Table run_plan_table(const SuiteRun& suite);

// Calibrates the fill rate, fits the budget if there is one and prints the
// plan (standard error, or standard output for a dry run), then runs every
// planned step, appending to results.csv and the journal as each run ends
// and writing results.json after the probes and at the ends of rounds
// (snapshot_due), then prints the tables on `out` and writes report.md. Ends early,
// still writing everything, when a stop signal arrives.
// Returns the exit status: 0 when every run ran and everything validates,
// 1 when not, 128 + the signal when interrupted.
int run_bench_report(const Settings& settings, const OutputOptions& options, std::FILE* out,
                     std::FILE* err);

// Whether the end of a round gets a snapshot of results.json. Its cost
// grows with the runs done, so one is taken when the runs have doubled
// since the last (which keeps the cost of all of them linear in the steps),
// or when kSnapshotInterval has passed since the last (which keeps a long
// run's snapshot fresh for a cost that is a small part of that interval).
inline constexpr std::chrono::seconds kSnapshotInterval{60};
bool snapshot_due(std::size_t runs_done, std::size_t runs_at_last,
                  std::chrono::steady_clock::duration since_last);

// The name of one run's folder under the root: the local time as
// YYYY-MM-DDTHH-MM-SS (RunFolder::create adds "-2", "-3", ... when taken).
std::string run_folder_stamp();

}  // namespace report
