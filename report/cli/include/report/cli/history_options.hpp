#pragma once

#include <CLI/CLI.hpp>

#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "report/history/history_db.hpp"
#include "report/run/driver.hpp"

namespace report {

// A run's --history PATH and --no-history.
struct RunHistoryOptions {
  std::string path;  // "" when not given
  bool none = false;
};

void add_run_history_options(CLI::App& app, RunHistoryOptions& options);

// Where a run is recorded: the path given, else beside the run folders
// under `out_root`; nullopt with --no-history.
std::optional<std::filesystem::path> history_of(const RunHistoryOptions& options,
                                                const std::filesystem::path& out_root);

// `bench-report history [filters]` and `bench-report history import FOLDER...`.
struct HistoryCommand {
  CLI::App* command = nullptr;
  CLI::App* import = nullptr;
  std::string path;  // --history; "" when not given
  std::string out_root = OutputOptions{}.root.string();  // --out, as the run takes it
  TrendFilter filter;
  std::string plot_folder;  // --plot-dir; "" when not given
  bool no_plot = false;
  std::vector<std::string> folders;
};

void add_history_command(CLI::App& app, HistoryCommand& history);

// Runs whichever of the two was given; its exit status, and 2 when
// standard output was closed when bench-report started (the import is done
// all the same).
int run_history_command(const HistoryCommand& history, bool output_closed, std::FILE* out,
                        std::FILE* err);

// The database a command reads: --history PATH, else the one beside the run
// folders under --out.
std::filesystem::path history_path_of(const std::string& path, const std::string& out_root);

// Why `text` is not a date as the filters take it (YYYY-MM-DD), or "".
std::string date_fault(const std::string& text);

}  // namespace report
