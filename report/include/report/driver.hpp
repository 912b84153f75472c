#pragma once

#include <cstdio>
#include <filesystem>

#include "report/settings.hpp"

namespace report {

struct OutputOptions {
  std::filesystem::path root = "bench-results";  // a time-stamped folder per run goes in here
  bool quiet = false;                             // no progress on standard error
};

// Runs every planned step, writing results.csv and results.json as each run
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
