#pragma once

#include <cstdio>
#include <filesystem>
#include <string>

#include "report/settings.hpp"

namespace report {

struct OutputOptions {
  std::filesystem::path root = "bench-results";  // a time-stamped folder per run goes in here
  bool quiet = false;                             // no progress on standard error
};

// Runs every planned step, appending to results.csv and the journal as each
// run ends and writing results.json at the end of each phase, then prints the tables on `out` and writes report.md. Ends early,
// still writing everything, when a stop signal arrives.
// Returns the exit status: 0 when every run ran and everything validates,
// 1 when not, 128 + the signal when interrupted.
int run_bench_report(const Settings& settings, const OutputOptions& options, std::FILE* out,
                     std::FILE* err);

// The name of one run's folder under the root: the local time as
// YYYY-MM-DDTHH-MM-SS (RunFolder::create adds "-2", "-3", ... when taken).
std::string run_folder_stamp();

}  // namespace report
