#pragma once

#include <cstdio>
#include <filesystem>

#include "report/interference.hpp"
#include "report/settings.hpp"
#include "report/timing.hpp"

namespace report {

struct OutputOptions {
  std::filesystem::path root = "bench-results";  // a time-stamped folder per run goes in here
  bool quiet = false;                             // no progress on standard error
  // Reads the machine's counters around every child.
  SnapshotReader read_machine = read_machine_snapshot;
};

// The exit status of a run that --require-quiet asked to be quiet and was
// not (or whose quiet could not be known): above validation's 1 and below
// CLI11's codes.
inline constexpr int kDisturbedExitStatus = 3;

struct RunOutcome {
  int interrupt_signal = 0;  // 0: not interrupted
  bool validated = true;     // every run ran and every check held
  bool written = true;       // every results file was written
  TimingKind timing = TimingKind::clean;
  bool require_quiet = false;
};

// 128 + the signal when interrupted; else 1 when validation failed or a file
// could not be written; else kDisturbedExitStatus when a quiet machine was
// required and the timing verdict is not clean; else 0.
int exit_status(const RunOutcome& outcome);

// Runs every planned step, writing results.csv and results.json as each run
// ends, then prints the tables on `out` and writes report.md. Ends early,
// still writing everything, when a stop signal arrives.
// Returns exit_status() of the run.
int run_bench_report(const Settings& settings, const OutputOptions& options, std::FILE* out,
                     std::FILE* err);

// The folder of one run: <root>/<local time as YYYY-MM-DDTHH-MM-SS>, with a
// "-2", "-3", ... suffix when that exists already.
std::filesystem::path new_run_folder(const std::filesystem::path& root);

}  // namespace report
