#pragma once

// The history's plots: one measurement's median per run over the time the
// runs started, one line per host, drawn by gnuplot as the report's plots
// are (SVG and PNG, with the data file and the script beside them).

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <string>
#include <vector>

#include "report/history/history_db.hpp"
#include "report/render/plots.hpp"

namespace report {

// The longest host name a key entry shows whole; a longer one keeps its
// start and end around "...". The PNG's key must fit one column of the
// frame: gnuplot's cairo terminal draws no key at all when it does not.
inline constexpr std::size_t kLongestPlottedHost = 32;

// How long gnuplot may take over one history plot before it is killed.
inline constexpr std::chrono::seconds kHistoryPlotTimeout{60};

// "history-omp-sum-time-t2": the plot's files are this name with .png,
// .svg, .dat and .gp.
std::string history_plot_name(const std::string& program, const std::string& quantity,
                              int threads_or_ranks);

// A host's name as the key shows it: whole up to kLongestPlottedHost
// characters, else its start and end.
std::string plotted_host(const std::string& host);

// One plot per program, quantity and team (or world) size of `rows`
// (oldest first), in the order they first appear: each host's medians as a
// line over the local time its runs started, each point with its run's
// 95 % interval as a bar where it has one, and each host's latest run
// ringed where it lies outside that host's history (judge_latest_runs).
// Rows whose start stamp cannot be read are left out.
std::vector<Plot> plan_history_plots(const std::vector<TrendRow>& rows);

// What drawing gave: the PNGs written, in the plans' order; `skipped` says
// why none was drawn (no gnuplot); a failure per plot that was not.
struct HistoryPlotOutcome {
  std::vector<std::filesystem::path> drawn;
  std::string skipped;
  std::vector<std::string> failures;
};

// Writes each plot's data and script into `folder` (made when missing) and
// runs `gnuplot` (looked up on PATH, or a path) on it there.
HistoryPlotOutcome draw_history_plots(const std::vector<Plot>& plots,
                                      const std::filesystem::path& folder,
                                      const std::string& gnuplot,
                                      std::chrono::seconds timeout = kHistoryPlotTimeout);

// Where `history` puts its plots unless told: the database's own folder.
std::filesystem::path default_plot_folder(const std::filesystem::path& history);

}  // namespace report
