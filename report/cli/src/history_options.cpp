/*
 * Declares the command-line options that concern the run history and carries out the history
 * subcommand. The add functions bind options to caller-owned structs, which the CLI11 parser fills
 * in later, so those structs must outlive parsing. Afterwards history_of gives a run its database,
 * if it wants one, and run_history_command lists the database or imports folders into it. Both
 * find the database through history_path_of, so an omitted --history means the same default file
 * to each.
 */
#include "report/cli/history_options.hpp"

#include <chrono>
#include <cstdio>

#include <fmt/format.h>

#include "report/cli/options.hpp"
#include "report/history/history_command.hpp"
#include "report/history/trend.hpp"

namespace report {

void add_run_history_options(CLI::App& app, RunHistoryOptions& options) {
  CLI::Option* path =
      app.add_option("--history", options.path,
                     fmt::format("SQLite database the run is recorded in when it ends "
                                 "(default: {} in the --out folder)",
                                 kHistoryFileName))
          ->option_text("PATH");
  // Giving both options is a parse error, so history_of never has to weigh a path against a
  // refusal to record.
  app.add_flag("--no-history", options.none, "Record the run in no history database")
      ->excludes(path);
}

// The database a run is recorded in, or nullopt under --no-history. An empty path is not "none":
// it selects the default database below out_root.
std::optional<std::filesystem::path> history_of(const RunHistoryOptions& options,
                                                const std::filesystem::path& out_root) {
  if (options.none) {
    return std::nullopt;
  }
  return history_path_of(options.path, out_root.string());
}

std::filesystem::path history_path_of(const std::string& path, const std::string& out_root) {
  return path.empty() ? default_history_path(out_root) : std::filesystem::path(path);
}

// Returns "" for a valid date and otherwise the message to show, which is the convention of a
// CLI11 validator.
std::string date_fault(const std::string& text) {
  // Expects ten characters: positions 4 and 7 must be dashes and the rest digits. An empty text
  // would pass, so the size is tested first.
  const auto digits_and_dashes = [&text] {
    for (std::size_t i = 0; i < text.size(); ++i) {
      const bool dash = i == 4 || i == 7;
      if (dash ? text[i] != '-' : (text[i] < '0' || text[i] > '9')) {
        return false;
      }
    }
    return true;
  };
  unsigned year = 0;
  unsigned month = 0;
  unsigned day = 0;
  int consumed = 0;
  // The character check comes before sscanf because %u would also take signs and leading blanks.
  // %n stores the characters read without adding to the result, hence 3 for three fields. ok()
  // then applies the calendar: 2024-02-29 passes, 2023-02-29 and 2024-13-01 do not.
  if (text.size() == 10 && digits_and_dashes() && std::sscanf(text.c_str(), "%4u-%2u-%2u%n", &year, &month, &day,
                                       &consumed) == 3 &&
      consumed == 10 &&
      std::chrono::year_month_day(std::chrono::year(static_cast<int>(year)),
                                  std::chrono::month(month), std::chrono::day(day))
          .ok()) {
    return "";
  }
  return "'" + text + "' is not a date; give it as YYYY-MM-DD";
}

void add_history_command(CLI::App& app, HistoryCommand& history) {
  history.command = app.add_subcommand(
      "history", "The runs recorded in the history: one row per run and measurement, oldest "
                 "first, and whether each host's latest run lies outside its own history");
  CLI::Option* path =
      history.command
          ->add_option("--history", history.path,
                       fmt::format("The history database (default: {} in the --out folder)",
                                   kHistoryFileName))
          ->option_text("PATH");
  // Excludes --history because each names the database by itself. The default shown in the help is
  // the value out_root holds at this call, so it must be set before.
  history.command
      ->add_option("-o,--out", history.out_root,
                   "The folder of the run folders, as the run's --out: the history is read "
                   "from its " + std::string(kHistoryFileName))
      ->capture_default_str()
      ->check(CLI::Validator([](std::string& text) { return out_root_fault(text); }, "DIR"))
      ->excludes(path);
  CLI::Option* plot_folder =
      history.command
          ->add_option("--plot-dir", history.plot_folder,
                       "Folder for the plots, one per program, quantity and team or world size: "
                       "history-<program>-<quantity>-t<N>.png with its .svg, .dat and .gp "
                       "(default: the database's folder)")
          ->option_text("DIR")
          ->check(CLI::Validator([](std::string& text) { return path_fault(text); }, "DIR"));
  history.command->add_flag("--no-plot", history.no_plot, "Draw no plots")->excludes(plot_folder);
  const CLI::Validator date_check([](std::string& text) { return date_fault(text); },
                                  "YYYY-MM-DD");
  history.command->add_option("--host", history.filter.host, "Only this host's runs");
  history.command->add_option("--program", history.filter.program, "Only this program");
  history.command->add_option("--threads", history.filter.threads_or_ranks,
                              "Only this team size (or world size)")
      ->check(CLI::PositiveNumber);
  history.command->add_option("--since", history.filter.since,
                              "Only runs started on this local date or later")
      ->check(date_check);
  history.command->add_option("--until", history.filter.until,
                              "Only runs started on this local date or earlier")
      ->check(date_check);
  // kOutlierRelative is a fraction, so it is multiplied by 100 for the text: 0.25 would read as 25
  // %.
  history.command->footer(fmt::format(
      "A latest run is named when its median is more than {} median absolute deviations from "
      "its host's earlier runs' median and at least {} % off it; with fewer than {} earlier "
      "runs there is too little history. Each plot shows the filtered runs' medians over the "
      "local time they started, a line per host, the median's interval as a bar and that "
      "latest run ringed; without gnuplot their data and scripts are written.\nExit status: 0; "
      "1 when a plot could not be written or drawn; 2 when the history cannot be read or "
      "standard output cannot be written.",
      kOutlierDeviations, 100.0 * kOutlierRelative, kLeastHistoryRuns));
  history.import = history.command->add_subcommand(
      "import", "Records run folders in the history; a run recorded before is replaced");
  // --history given after "import" belongs to history.
  history.import->fallthrough();
  history.import->add_option("FOLDER", history.folders, "Run folders (or their results.json)")
      ->required();
  history.import->footer(
      "Exit status: 0; 1 when a folder could not be imported; 2 when the history cannot be "
      "opened or standard output cannot be written.");
}

// Needs add_history_command and the parse to have happened, since it dereferences the import
// subcommand's pointer.
int run_history_command(const HistoryCommand& history, bool output_closed, std::FILE* out,
                        std::FILE* err) {
  int status = 0;
  const std::filesystem::path database = history_path_of(history.path, history.out_root);
  // A CLI11 subcommand converts to true once it was parsed. Importing uses only the database and
  // the folders; the filter and plot options have no effect on it.
  if (*history.import) {
    std::vector<std::filesystem::path> folders(history.folders.begin(), history.folders.end());
    status = run_history_import(database, folders, out, err);
  } else {
    HistoryPlotRequest plots;
    plots.draw = !history.no_plot;
    plots.folder = history.plot_folder;
    status = run_history(database, history.filter, out, err, plots);
  }
  // Once open_closed_standard_streams has put /dev/null in place of a closed output, writes
  // succeed and the commands see no error. The flag therefore turns 0 or 1 into 2 here; a status
  // already 2 is kept without a second message.
  if (output_closed && status != 2) {
    fmt::print(err, "bench-report history: standard output is closed: {} reached no reader\n",
               *history.import ? "the list of imported runs" : "the history");
    return 2;
  }
  return status;
}

}  // namespace report
