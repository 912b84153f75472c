#pragma once

#include <cstdio>
#include <filesystem>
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
// planned step, writing results.csv and results.json as each run
// ends, then prints the tables on `out` and writes report.md. Ends early,
// still writing everything, when a stop signal arrives.
// Returns the exit status: 0 when every run ran and everything validates,
// 1 when not, 128 + the signal when interrupted.
int run_bench_report(const Settings& settings, const OutputOptions& options, std::FILE* out,
                     std::FILE* err);

// The folder of one run: <root>/<local time as YYYY-MM-DDTHH-MM-SS>, with a
// "-2", "-3", ... suffix when that exists already.
std::filesystem::path new_run_folder(const std::filesystem::path& root);

}  // namespace report
