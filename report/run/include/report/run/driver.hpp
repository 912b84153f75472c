#pragma once

#include <chrono>
#include <cstddef>
#include <cstdio>
#include <filesystem>
#include <functional>
#include <string>
#include <optional>

#include "report/analysis/timing.hpp"
#include "report/machine/interference.hpp"
#include "report/records/plan.hpp"
#include "report/records/settings.hpp"
#include "report/records/suite_run.hpp"
#include "report/render/tables.hpp"
#include "report/run/run_folder.hpp"
#include "report/run/signals.hpp"

namespace report {

struct OutputOptions {
  std::filesystem::path root = "bench-results";  // a time-stamped folder per run goes in here
  bool quiet = false;                             // no progress on standard error
  // Print the plan and its estimate on standard output and stop: no run, no
  // folder, no file.
  bool dry_run = false;
  // The plan's rates as the settings were resolved with; measured here when
  // none is given.
  std::optional<RunCost> cost;
  // What --budget chose for the settings, for the plan's table.
  std::string budget_choice;
  // Reads the machine's counters around every child.
  SnapshotReader read_machine = read_machine_snapshot;
  // Standard output was closed when the run began: nothing printed reaches
  // a reader.
  bool output_closed = false;
  // What every file of the run folder is written through; must outlive the
  // run.
  FileWriter* file_writer = &system_file_writer();
  // The stop signal that has arrived, or 0: what the handlers of
  // install_stop_handlers() noted.
  std::function<int()> stop_signal = report::stop_signal;
  // The run folder's name under `root`; empty: run_folder_stamp(). A
  // node's worker names its folder after the node.
  std::string folder_name;
  // The history database each run that ends is recorded in; none: not
  // recorded.
  std::optional<std::filesystem::path> history;
};

// The plan's table with what the budget chose under it.
Table run_plan_table(const SuiteRun& suite);

// The exit status of a run that --require-quiet asked to be quiet and was
// not (or whose quiet could not be known): above validation's 1 and below
// CLI11's codes.
inline constexpr int kDisturbedExitStatus = 3;
// The report could not be written to standard output (a full disk, a
// closed pipe): the files may hold it, but the reader did not get it.
inline constexpr int kOutputLostExitStatus = 2;

struct RunOutcome {
  int interrupt_signal = 0;  // 0: not interrupted
  bool validated = true;     // every run ran and every check held
  bool written = true;       // every results file was written
  TimingKind timing = TimingKind::clean;
  bool require_quiet = false;
  bool printed = true;       // all of the report reached standard output
};

// 128 + the signal when interrupted; else 1 when validation failed or a file
// could not be written; else kOutputLostExitStatus when standard output
// could not be; else kDisturbedExitStatus when a quiet machine was required
// and the timing verdict is not clean; else 0.
int exit_status(const RunOutcome& outcome);

// Calibrates the fill rate, fits the budget if there is one and prints the
// plan (standard error, or standard output for a dry run), then runs every
// planned step, appending to results.csv and the journal as each run ends
// and writing results.json after the probes and at the ends of rounds
// (snapshot_due), then prints the tables on `out` and writes report.md. Ends early,
// still writing everything, when a stop signal arrives.
// Returns exit_status() of the run.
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
