/*
 * Runs a whole benchmark session: it makes a results folder, measures the machine's limits and the
 * planned steps, and turns the samples into tables, plots and JSON, CSV and Markdown files. One
 * SuiteRun and one LimitProbes collect all that is measured; figures, validation and limits are
 * derived from them again when needed. results.json is rewritten after each step, so a run that
 * dies early leaves its results so far. stop_signal() is polled between steps and inside child
 * runs, and a stop still leads through the final report.
 */
#include "report/driver.hpp"

#include <fmt/chrono.h>
#include <fmt/format.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <ctime>
#include <algorithm>

#include "report/context.hpp"
#include "report/cost_model.hpp"
#include "report/figures.hpp"
#include "report/limit_figures.hpp"
#include "report/limits.hpp"
#include "report/plots.hpp"
#include "report/progress.hpp"
#include "report/repeat.hpp"
#include "report/report_tables.hpp"
#include "report/signals.hpp"
#include "report/suite.hpp"
#include "report/write_csv.hpp"
#include "report/write_json.hpp"

namespace report {

namespace {

// Invalid UTF-8 in a child's output must not stop the report being written.
std::string json_text(const Json& json) {
  // The library's default handler throws on invalid UTF-8; replace writes U+FFFD in its place.
  return json.dump(2, ' ', false, Json::error_handler_t::replace) + "\n";
}

// The suite's results with the machine's limits beside them, under a key
// of their own.
Json results_with_limits(const SuiteRun& suite, const Figures& figures,
                                           const Validation& validation, bool complete,
                                           const LimitProbes& probes) {
  Json results = results_json(suite, figures, validation, complete);
  // Read once and used for both keys below, so the comparison and the cost model rest on the same
  // limits.
  const MachineLimits limits = read_machine_limits(probes);
  results["limits"] = limits_json(probes, limits, against_limits(figures, limits));
  results["model"] = cost_model_json(build_cost_model(figures, limits, suite.settings.launcher));
  return results;
}

bool write_json(const std::filesystem::path& folder, const SuiteRun& suite, bool complete,
                const LimitProbes& probes) {
  const Figures figures = derive_figures(measurements_from_samples(suite.samples));
  const Validation validation = validate_suite(suite);
  return write_file_atomically(
      folder / "results.json",
      json_text(results_with_limits(suite, figures, validation, complete, probes)));
}

}  // namespace

std::filesystem::path new_run_folder(const std::filesystem::path& root) {
  // Dashes in the time keep colons out of the folder name, unlike in started_at.
  const std::string stamp = fmt::format("{:%Y-%m-%dT%H-%M-%S}", local_now());
  std::filesystem::path folder = root / stamp;
  // A second run within the same second gets the suffix -2, a third -3. The folder is only named
  // here; run_bench_report creates it.
  for (int suffix = 2; std::filesystem::exists(folder); ++suffix) {
    folder = root / fmt::format("{}-{}", stamp, suffix);
  }
  return folder;
}

// Returns 0 when validation passed and each file was written, 1 when either failed or the run
// could not start, and 128 plus the signal number when it was interrupted.
int run_bench_report(const Settings& settings, const OutputOptions& options, std::FILE* out,
                     std::FILE* err) {
  SuiteRun suite;
  suite.settings = settings;
  suite.started_at = fmt::format("{:%Y-%m-%dT%H:%M:%S%z}", local_now());
  // A steady clock, so that a change of the system time during a long run does not distort
  // elapsed_seconds.
  const auto began = std::chrono::steady_clock::now();

  const std::filesystem::path folder = new_run_folder(options.root);
  std::error_code error;
  std::filesystem::create_directories(folder, error);
  if (error) {
    fmt::print(err, "bench-report: cannot create {}: {}\n", folder.string(), error.message());
    return 1;
  }
  // Opened before anything is measured, so an unwritable folder ends the run at once and not after
  // hours of work.
  CsvAppender csv(folder / "results.csv");
  if (!csv.good()) {
    fmt::print(err, "bench-report: cannot write {}\n", (folder / "results.csv").string());
    return 1;
  }

  suite.context = collect_context(settings, read_topology());
  fmt::print(out, "{}\n", render_text(context_table(suite)));
  // The steps can take long; without the flush a buffered out would hold the context table back
  // until the end.
  std::fflush(out);

  const std::vector<Step> steps = plan_steps(settings);
  suite.planned_steps = steps.size();
  // A file that can no longer be written (its folder removed, the disk
  // full) must not pass for results that are there: the first one is named
  // at the end, and the run ends non-zero.
  std::string unwritten;
  // Keeps the first failure only; later ones leave the name as it is.
  const auto note_written = [&unwritten](bool written, const std::filesystem::path& file) {
    if (!written && unwritten.empty()) {
      unwritten = file.string();
    }
  };
  LimitProbes probes;
  // Set here because the first results.json is written before any probe has run.
  probes.measured = settings.measure_limits;
  note_written(write_json(folder, suite, false, probes), folder / "results.json");
  // The machine's limits first, on the machine as the suite will find it.
  if (!probes_needed(settings).empty()) {
    if (!options.quiet) {
      fmt::print(err, "bench-report: measuring the machine's limits (bench-limits, "
                      "limits-pingpong); --no-limits skips them\n");
    }
    probes = run_limit_probes(settings, [] { return stop_signal() != 0; });
    note_written(write_json(folder, suite, false, probes), folder / "results.json");
  }
  // Each call has a Progress of its own, so i counts within the round and not over the whole
  // suite.
  const auto run_steps = [&](const std::vector<Step>& round) {
    Progress progress(err, isatty(fileno(err)) == 1, options.quiet, round);
    for (std::size_t i = 0; i < round.size() && stop_signal() == 0; ++i) {
      progress.starting(i);
      // run_step calls this while the child runs: it moves the progress display on and tells
      // whether to stop.
      RunRecord record = run_step(round[i], settings, [&progress, i] {
        progress.tick(i);
        return stop_signal() != 0;
      });
      // Copied now, because the record is moved away on the next line.
      const bool ok = record.ok;
      csv.append(add_run(suite, std::move(record)));
      // Brought up to date before the snapshot, which is written from suite.
      suite.elapsed_seconds =
          std::chrono::duration<double>(std::chrono::steady_clock::now() - began).count();
      note_written(write_json(folder, suite, false, probes), folder / "results.json");
      note_written(csv.good(), folder / "results.csv");
      progress.finished(i, ok);
    }
    progress.close();
  };
  run_steps(steps);
  // --repetitions auto: a round more of whatever is not yet within its
  // target, until nothing is left or its budget is spent.
  if (settings.auto_repetitions) {
    // With 5 fixed repetitions the first extra round is number 6. A stop during a round ends this
    // loop through its condition.
    for (int repetition = settings.repetitions + 1; stop_signal() == 0; ++repetition) {
      const std::vector<Step> round =
          next_round(settings, *settings.auto_repetitions, suite, repetition);
      if (round.empty()) {
        break;
      }
      // Keeps the total honest for the message at the end: 40 planned runs and a round of 6 make
      // 46.
      suite.planned_steps += round.size();
      run_steps(round);
    }
  }
  // The limits again on the machine as the suite left it: a floor that moved
  // is unstable, and the best of both is the floor.
  const auto stopping = [] { return stop_signal() != 0; };
  const std::vector<Probe> needed = probes_needed(settings);
  if (!needed.empty() && stop_signal() == 0) {
    run_limit_probes(probes, ProbePhase::after, settings, stopping);
    note_written(write_json(folder, suite, false, probes), folder / "results.json");
  }
  // A sum that beats its floor casts doubt on the floor: measure it once more.
  if (stop_signal() == 0 && std::ranges::find(needed, Probe::bench_limits) != needed.end()) {
    const Figures so_far = derive_figures(measurements_from_samples(suite.samples));
    if (any_floor_beaten(against_limits(so_far, read_machine_limits(probes)))) {
      if (!options.quiet) {
        fmt::print(err, "bench-report: a sum beat the machine's floor; measuring the floors "
                        "once more\n");
      }
      // No snapshot follows; the final results.json is written from the same probes.
      run_limit_probes(probes, ProbePhase::recheck, settings, stopping, {Probe::bench_limits});
    }
  }
  // Read once, so the validation table, the JSON and the exit status agree even if another signal
  // arrives later.
  suite.interrupt_signal = stop_signal();
  suite.interrupted = suite.interrupt_signal != 0;
  // Taken again to include the probes that ran after the last step.
  suite.elapsed_seconds =
      std::chrono::duration<double>(std::chrono::steady_clock::now() - began).count();

  // From here on one set of figures and limits feeds the tables, the plots and the final
  // results.json.
  const Figures figures = derive_figures(measurements_from_samples(suite.samples));
  const Validation validation = validate_suite(suite);
  const MachineLimits limits = read_machine_limits(probes);
  std::vector<Table> tables = figure_tables(suite, figures);
  for (auto& table : limit_tables(probes, limits, against_limits(figures, limits))) {
    tables.push_back(std::move(table));
  }
  for (auto& table : cost_model_tables(build_cost_model(figures, limits, settings.launcher))) {
    tables.push_back(std::move(table));
  }
  tables.push_back(validation_table(validation, suite.interrupted));
  fmt::print(out, "{}", text_report(tables));

  const std::vector<Plot> plots = plan_plots(figures, limits, suite.samples);
  // getenv gives null for an unset variable, from which no string_view may be built, hence the
  // empty string below.
  const char* path_variable = std::getenv("PATH");
  const PlotOutcome drawn =
      write_plots(folder, plots, find_on_path("gnuplot", path_variable ? path_variable : ""),
                  std::chrono::seconds(60));
  fmt::print(out, "{}", plots_summary(plots, drawn));

  // The context table was printed before the steps, so it joins the list only after the text
  // report and reaches the Markdown alone.
  tables.insert(tables.begin(), context_table(suite));
  note_written(write_file_atomically(folder / "report.md",
                                     markdown_report(tables) + plots_markdown(plots, drawn)),
               folder / "report.md");
  // Replaces the last snapshot; complete is true here unless the run was interrupted, so a reader
  // can tell a finished run from a partial one.
  note_written(
      write_file_atomically(
          folder / "results.json",
          json_text(results_with_limits(suite, figures, validation, !suite.interrupted, probes))),
      folder / "results.json");
  if (unwritten.empty()) {
    fmt::print(out, "Results in {}\n", folder.string());
  }
  std::fflush(out);
  if (!unwritten.empty()) {
    fmt::print(err, "bench-report: cannot write {}; the tables above hold what was measured\n",
               unwritten);
  }

  if (suite.interrupted) {
    fmt::print(err, "bench-report: interrupted by signal {}; reported the {} of {} runs done\n",
               suite.interrupt_signal, suite.runs.size(), suite.planned_steps);
    // The shell's convention for a signal: SIGINT is 2, so the status is 130.
    return 128 + suite.interrupt_signal;
  }
  // The conditional binds last: both tests must hold for 0.
  return validation.passed() && unwritten.empty() ? 0 : 1;
}

}  // namespace report
