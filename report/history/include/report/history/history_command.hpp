#pragma once

#include <cstdio>
#include <filesystem>
#include <vector>

#include "report/history/history_db.hpp"

namespace report {

// `bench-report history`: the trend table of the filtered runs, oldest
// first, then a line per host on its latest run. Returns 0; 2 when the
// history cannot be opened or read, or `out` cannot be written.
int run_history(const std::filesystem::path& history, const TrendFilter& filter, std::FILE* out,
                std::FILE* err);

// `bench-report history import FOLDER...`: records each run folder, adding
// it or replacing its earlier record. A line per folder on `out`; one that
// cannot be read is named on `err` and the others are still imported.
// Returns 0; 1 when a folder could not be imported; 2 when the history
// cannot be opened or `out` cannot be written.
int run_history_import(const std::filesystem::path& history,
                       const std::vector<std::filesystem::path>& folders, std::FILE* out,
                       std::FILE* err);

}  // namespace report
