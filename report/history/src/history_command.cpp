/*
 * Serves the two history commands: one prints the runs a filter selects as a table, a verdict per
 * host and, if asked, plots; the other reads run folders and stores them. Both open the database
 * first and stop with 2 when that fails. After that, a single plot or folder that fails is told on
 * `err`, turns the status into 1 and does not stop the others. Whether standard output took
 * everything is checked once at the end, and a loss there overrides the status with 2.
 */
#include "report/history/history_command.hpp"

#include <fmt/format.h>

#include "report/history/history_plot.hpp"
#include "report/history/trend.hpp"

namespace report {

namespace {

// The flush comes first, because buffered text may fail only when it is really written; ferror
// adds a failure of an earlier print that a later flush would not report.
bool written(std::FILE* out) { return std::fflush(out) == 0 && std::ferror(out) == 0; }

int output_lost(std::FILE* err, const char* command) {
  fmt::print(err, "bench-report {}: cannot write to standard output\n", command);
  return 2;
}

// Draws the rows' plots and prints where they went: 0 when drawn or when
// there is no gnuplot, 1 when one failed.
int draw_plots_of(const std::vector<TrendRow>& rows, const std::filesystem::path& history,
                  const HistoryPlotRequest& request, std::FILE* out, std::FILE* err) {
  const std::vector<Plot> planned = plan_history_plots(rows);
  // An empty plan is no failure: nothing is drawn and no plot folder is made.
  if (planned.empty()) {
    return 0;
  }
  const std::filesystem::path folder =
      request.folder.empty() ? default_plot_folder(history) : request.folder;
  const HistoryPlotOutcome outcome = draw_history_plots(planned, folder, request.gnuplot);
  if (!outcome.drawn.empty()) {
    fmt::print(out, "Plotted each run's median, one plot per program, quantity and t/P (its SVG, "
                    "data and gnuplot script beside it):\n");
  }
  for (const std::filesystem::path& png : outcome.drawn) {
    fmt::print(out, "  {}\n", png.string());
  }
  if (!outcome.skipped.empty()) {
    fmt::print(err, "bench-report history: plots not drawn: {}\n", outcome.skipped);
  }
  for (const std::string& failure : outcome.failures) {
    fmt::print(err, "bench-report history: plot not drawn: {}\n", failure);
  }
  return outcome.failures.empty() ? 0 : 1;
}

}  // namespace

int run_history(const std::filesystem::path& history, const TrendFilter& filter, std::FILE* out,
                std::FILE* err, const HistoryPlotRequest& plots) {
  std::string error;
  HistoryOptions options;
  // A mistyped path must end in a message, not in a new empty database that shows no runs.
  options.create = false;
  std::optional<HistoryDb> database = HistoryDb::open(history, options, error);
  if (!database) {
    fmt::print(err, "bench-report history: {}\n", error);
    return 2;
  }
  const std::optional<std::vector<TrendRow>> rows = database->trend(filter, error);
  if (!rows) {
    fmt::print(err, "bench-report history: {}: {}\n", history.string(), error);
    return 2;
  }
  fmt::print(out, "{}", render_text(trend_table(*rows)));
  for (const std::string& line : judgement_lines(judge_latest_runs(*rows))) {
    fmt::print(out, "{}\n", line);
  }
  const int plotted = plots.draw ? draw_plots_of(*rows, history, plots, out, err) : 0;
  // Checked after the plots, since their names go to `out` too.
  return written(out) ? plotted : output_lost(err, "history");
}

// Each folder is recorded on its own: of three folders whose second cannot be read, the first and
// third are stored and the status is 1. Importing a run a second time replaces it, as its id is
// the same.
int run_history_import(const std::filesystem::path& history,
                       const std::vector<std::filesystem::path>& folders, std::FILE* out,
                       std::FILE* err) {
  std::string error;
  // A new --out folder is made as a run makes it; when it cannot be, the
  // open below says why.
  if (const std::filesystem::path folder = history.parent_path();
      !folder.empty() && !history.string().starts_with("file:")) {
    // Reached only for a plain path with a parent: a "file:" name is a URI for SQLite, not a path
    // to make folders from.
    std::error_code ignored;
    std::filesystem::create_directories(folder, ignored);
  }
  std::optional<HistoryDb> database = HistoryDb::open(history, HistoryOptions{}, error);
  if (!database) {
    fmt::print(err, "bench-report history import: {}\n", error);
    return 2;
  }
  if (!database->notice().empty()) {
    fmt::print(err, "bench-report history import: {}\n", database->notice());
  }
  int status = 0;
  for (const std::filesystem::path& folder : folders) {
    const std::optional<RecordedRun> run = recorded_run_of(folder, error);
    if (!run) {
      fmt::print(err, "bench-report history import: not imported: {}\n", error);
      status = 1;
      continue;
    }
    if (!database->record(*run, error)) {
      fmt::print(err, "bench-report history import: {} not imported: {}: {}\n", folder.string(),
                 history.string(), error);
      status = 1;
      continue;
    }
    // Printed only once the run is committed, so a line here means the run is in the database.
    fmt::print(out, "imported {} ({} measurements) from {}\n", run->run_id,
               run->measurements.size(), run->folder);
  }
  return written(out) ? status : output_lost(err, "history import");
}

}  // namespace report
