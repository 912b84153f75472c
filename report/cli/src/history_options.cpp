#include "report/cli/history_options.hpp"

#include <chrono>
#include <cstdio>

#include <fmt/format.h>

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
  app.add_flag("--no-history", options.none, "Record the run in no history database")
      ->excludes(path);
}

std::optional<std::filesystem::path> history_of(const RunHistoryOptions& options,
                                                const std::filesystem::path& out_root) {
  if (options.none) {
    return std::nullopt;
  }
  return options.path.empty() ? default_history_path(out_root)
                              : std::filesystem::path(options.path);
}

std::string date_fault(const std::string& text) {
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
  history.command->add_option("--history", history.path,
                              "The history database (default " + history.path + ")")
      ->option_text("PATH");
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
  history.command->footer(fmt::format(
      "A latest run is named when its median is more than {} median absolute deviations from "
      "its host's earlier runs' median and at least {} % off it; with fewer than {} earlier "
      "runs there is too little history.\nExit status: 0; 2 when the history cannot be read "
      "or standard output cannot be written.",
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

int run_history_command(const HistoryCommand& history, bool output_closed, std::FILE* out,
                        std::FILE* err) {
  int status = 0;
  if (*history.import) {
    std::vector<std::filesystem::path> folders(history.folders.begin(), history.folders.end());
    status = run_history_import(history.path, folders, out, err);
  } else {
    status = run_history(history.path, history.filter, out, err);
  }
  if (output_closed && status != 2) {
    fmt::print(err, "bench-report history: standard output is closed: {} reached no reader\n",
               *history.import ? "the list of imported runs" : "the history");
    return 2;
  }
  return status;
}

}  // namespace report
