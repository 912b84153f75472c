#pragma once

#include <cstdio>
#include <filesystem>
#include <string>
#include <vector>

#include "report/history/history_db.hpp"

namespace report {

// Whether and where `history` draws its plots.
struct HistoryPlotRequest {
  bool draw = true;
  std::filesystem::path folder;  // empty: the database's folder
  std::string gnuplot = "gnuplot";
};

// `bench-report history`: the trend table of the filtered runs, oldest
// first, then a line per host on its latest run, then the plots of the
// filtered rows (one per program, quantity and size) and their paths.
// Returns 0 (also when there is no gnuplot to draw the plots: the data and
// scripts are written and it says so); 1 when a plot could not be written
// or drawn; 2 when the history cannot be opened or read, or `out` cannot be
// written.
int run_history(const std::filesystem::path& history, const TrendFilter& filter, std::FILE* out,
                std::FILE* err, const HistoryPlotRequest& plots = {});

// `bench-report history import FOLDER...`: records each run folder, adding
// it or replacing its earlier record. A line per folder on `out`; one that
// cannot be read is named on `err` and the others are still imported.
// Returns 0; 1 when a folder could not be imported; 2 when the history
// cannot be opened or `out` cannot be written.
int run_history_import(const std::filesystem::path& history,
                       const std::vector<std::filesystem::path>& folders, std::FILE* out,
                       std::FILE* err);

}  // namespace report
