#include "report/run/driver.hpp"

#include <fmt/chrono.h>
#include <fmt/format.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <ctime>
#include <algorithm>

#include "report/machine/context.hpp"
#include "report/analysis/cost_model.hpp"
#include "report/analysis/derived.hpp"
#include "report/analysis/against_floors.hpp"
#include "report/analysis/limits.hpp"
#include "report/render/plots.hpp"
#include "report/run/progress.hpp"
#include "report/analysis/repeat.hpp"
#include "report/render/report_tables.hpp"
#include "report/run/run_folder.hpp"
#include "report/run/signals.hpp"
#include "report/records/suite_run.hpp"
#include "report/render/write_csv.hpp"
#include "report/results/write_json.hpp"

namespace report {

namespace {

// Invalid UTF-8 in a child's output must not stop the report being written.
std::string json_text(const Json& json) {
  return json.dump(2, ' ', false, Json::error_handler_t::replace) + "\n";
}

// What the cost model may put a long wait down to: interference only when
// the counters said the machine was busy; nothing when they could not say.
std::optional<bool> disturbed_for_model(const TimingVerdict& timing) {
  if (timing.kind == TimingKind::unknown) {
    return std::nullopt;
  }
  return timing.kind == TimingKind::disturbed;
}

// The suite's results with the machine's limits beside them, under a key
// of their own.
Json results_with_limits(const SuiteRun& suite, const Figures& figures,
                         const Validation& validation, RunState state, const LimitProbes& probes) {
  Json results = results_json(suite, figures, validation, state);
  const MachineLimits limits = read_machine_limits(probes);
  results["limits"] = limits_json(probes, limits, against_limits(figures, limits));
  results["model"] = cost_model_json(build_cost_model(
      figures, limits, suite.settings.launcher,
      disturbed_for_model(judge_timing(suite, figures.statistics))));
  return results;
}

// The whole results.json: its figures and validation are recomputed from
// every run, so it is written after the probes, at the ends of rounds as
// snapshot_due allows, and at the end, never after every child; the journal
// keeps each run as it ends.
bool write_json(const RunFolder& folder, const SuiteRun& suite, RunState state,
                const LimitProbes& probes) {
  const Figures figures = derive_figures(measurements_from_samples(suite.samples));
  const Validation validation = validate_suite(suite);
  return folder.write_atomically(
      "results.json", json_text(results_with_limits(suite, figures, validation, state, probes)));
}

// A round (every program at every setting once) ends where the next step
// starts the next repetition.
bool ends_round(const std::vector<Step>& steps, std::size_t i) {
  return i + 1 == steps.size() || steps[i + 1].repetition != steps[i].repetition;
}

}  // namespace

bool snapshot_due(std::size_t runs_done, std::size_t runs_at_last,
                  std::chrono::steady_clock::duration since_last) {
  return runs_done >= 2 * runs_at_last || since_last >= kSnapshotInterval;
}

std::string run_folder_stamp() { return fmt::format("{:%Y-%m-%dT%H-%M-%S}", local_now()); }


Table run_plan_table(const SuiteRun& suite) {
  Table table = plan_table(suite.plan, suite.settings);
  if (!suite.budget_choice.empty()) {
    table.notes.push_back(suite.budget_choice);
  }
  return table;
}

int run_bench_report(const Settings& asked, const OutputOptions& options, std::FILE* out,
                     std::FILE* err) {
  SuiteRun suite;
  suite.settings = asked;
  const Settings& settings = suite.settings;
  const RunCost cost{calibrate_seconds_per_value(settings.huge_pages),
                       probe_phase_seconds(settings)};
  if (options.budget_seconds) {
    const BudgetChoice choice = fit_budget(settings, *options.budget_seconds, cost);
    suite.settings.repetitions = choice.repetitions;
    if (settings.measures(Program::sweep_grow)) {
      suite.settings.grow_max = choice.grow_max;
    }
    suite.budget_choice = budget_text(settings, *options.budget_seconds, choice);
  }
  const std::vector<Step> steps = plan_steps(settings);
  suite.planned_steps = steps.size();
  suite.plan = estimate_plan(steps, cost);
  if (options.dry_run) {
    fmt::print(out, "{}", render_text(run_plan_table(suite)));
    return 0;
  }
  if (!options.quiet) {
    fmt::print(err, "{}", render_text(run_plan_table(suite)));
    std::fflush(err);
  }
  suite.started_at = fmt::format("{:%Y-%m-%dT%H:%M:%S%z}", local_now());
  const auto began = std::chrono::steady_clock::now();

  std::string folder_error;
  const std::optional<RunFolder> created =
      RunFolder::create(options.root, run_folder_stamp(), folder_error);
  if (!created) {
    fmt::print(err, "bench-report: {}\n", folder_error);
    return 1;
  }
  const RunFolder& folder = *created;
  AppendFile csv = folder.open_for_append("results.csv");
  csv.append(csv_header());
  AppendFile journal = folder.open_for_append(kJournalName);
  if (!csv.good() || !journal.good()) {
    fmt::print(err, "bench-report: cannot write {}\n",
               (folder.path() / (csv.good() ? kJournalName : "results.csv")).string());
    return 1;
  }

  suite.context = collect_context(settings, read_topology());
  fmt::print(out, "{}\n", render_text(context_table(suite)));
  std::fflush(out);

  // A file that can no longer be written (its folder removed, the disk
  // full) must not pass for results that are there: the first one is named
  // at the end, and the run ends non-zero.
  std::string unwritten;
  const auto note_written = [&unwritten, &folder](bool written, const std::string& name) {
    if (!written && unwritten.empty()) {
      unwritten = (folder.path() / name).string();
    }
  };
  const auto stop_requested = [] { return stop_signal() != 0; };
  LimitProbes probes;
  probes.measured = settings.measure_limits;
  note_written(write_json(folder, suite, RunState::unfinished, probes), "results.json");
  // The machine's limits first, on the machine as the suite will find it.
  if (!probes_needed(settings).empty()) {
    const auto probes_began = std::chrono::steady_clock::now();
    const auto starting = [&](Probe probe, std::size_t index, std::size_t count) {
      if (!options.quiet) {
        const double elapsed =
            std::chrono::duration<double>(std::chrono::steady_clock::now() - probes_began).count();
        fmt::print(err, "[limits {}/{}] {}  elapsed {}  of ~{}  (--no-limits skips them)\n",
                   index + 1, count, probe_name(probe), clock_text(elapsed),
                   clock_text(cost.probe_seconds));
        std::fflush(err);
      }
    };
    probes = run_limit_probes(settings, stop_requested, starting, options.read_machine);
    note_written(write_json(folder, suite, RunState::unfinished, probes), "results.json");
  }
  const auto run_steps = [&](const std::vector<Step>& round) {
    std::size_t runs_at_snapshot = suite.runs.size();
    auto snapshot_at = std::chrono::steady_clock::now();
    Progress progress(err, isatty(fileno(err)) == 1, options.quiet, round, cost);
    for (std::size_t i = 0; i < round.size() && stop_signal() == 0; ++i) {
      progress.starting(i);
      RunRecord record = run_step(
          round[i], settings,
          [&progress, i] {
            progress.tick(i);
            return stop_signal() != 0;
          },
          options.read_machine);
      const bool ok = record.ok;
      const std::vector<Sample> added = add_run(suite, std::move(record));
      csv.append(csv_rows(added));
      journal.append(journal_line(suite.runs.back(), added));
      note_written(csv.good(), "results.csv");
      note_written(journal.good(), kJournalName);
      suite.elapsed_seconds =
          std::chrono::duration<double>(std::chrono::steady_clock::now() - began).count();
      const auto now = std::chrono::steady_clock::now();
      if (ends_round(round, i) && stop_signal() == 0 &&
          snapshot_due(suite.runs.size(), runs_at_snapshot, now - snapshot_at)) {
        note_written(write_json(folder, suite, RunState::unfinished, probes), "results.json");
        runs_at_snapshot = suite.runs.size();
        snapshot_at = now;
      }
      progress.finished(i, ok);
    }
    progress.close();
  };
  run_steps(steps);
  // --repetitions auto: a round more of whatever is not yet within its
  // target, until nothing is left or its budget is spent.
  if (settings.auto_repetitions) {
    for (int repetition = settings.repetitions + 1; stop_signal() == 0; ++repetition) {
      const std::vector<Step> round =
          next_round(settings, *settings.auto_repetitions, suite, repetition);
      if (round.empty()) {
        break;
      }
      suite.planned_steps += round.size();
      run_steps(round);
    }
  }
  // The limits again on the machine as the suite left it: a floor that moved
  // is unstable, and the best of both is the floor.
  const std::vector<Probe> needed = probes_needed(settings);
  if (!needed.empty() && stop_signal() == 0) {
    if (!options.quiet) {
      fmt::print(err, "bench-report: the machine's limits again, after the suite\n");
    }
    run_limit_probes(probes, ProbePhase::after, settings, stop_requested, {}, {},
                     options.read_machine);
    note_written(write_json(folder, suite, RunState::unfinished, probes), "results.json");
  }
  // A sum that beats its floor casts doubt on the floor: measure it once more.
  if (stop_signal() == 0 && std::ranges::find(needed, Probe::bench_limits) != needed.end()) {
    const Figures so_far = derive_figures(measurements_from_samples(suite.samples));
    if (any_floor_beaten(against_limits(so_far, read_machine_limits(probes)))) {
      if (!options.quiet) {
        fmt::print(err, "bench-report: a sum beat the machine's floor; measuring the floors "
                        "once more\n");
      }
      run_limit_probes(probes, ProbePhase::recheck, settings, stop_requested,
                       {Probe::bench_limits}, {}, options.read_machine);
    }
  }

  const Figures figures = derive_figures(measurements_from_samples(suite.samples));
  const Validation validation = validate_suite(suite);
  const MachineLimits limits = read_machine_limits(probes);
  std::vector<Table> tables = figure_tables(suite, figures);
  for (auto& table : limit_tables(probes, limits, against_limits(figures, limits))) {
    tables.push_back(std::move(table));
  }
  const TimingVerdict timing = judge_timing(suite, figures.statistics);
  for (auto& table : cost_model_tables(
           build_cost_model(figures, limits, settings.launcher, disturbed_for_model(timing)))) {
    tables.push_back(std::move(table));
  }
  // A step stopped half-way by the interruption is not one done.
  const auto steps_done = static_cast<std::size_t>(
      std::ranges::count_if(suite.runs, [](const RunRecord& run) { return !run.stopped; }));
  tables.push_back(validation_table(validation, stop_signal() != 0, steps_done,
                                    suite.planned_steps));
  tables.push_back(timing_table(timing));
  fmt::print(out, "{}", text_report(tables));
  for (const auto& warning : suite.context.warnings) {
    fmt::print(out, "WARNING {}\n", warning);
  }

  const std::vector<Plot> plots = plan_plots(figures, limits, suite.samples);
  const PlotOutcome drawn =
      stop_signal() != 0 ? PlotOutcome{{}, "the run was interrupted", {}, false}
                         : write_plots(folder, plots, "gnuplot", std::chrono::seconds(60),
                                       stop_requested);
  fmt::print(out, "{}", plots_summary(plots, drawn));

  // A stop that came during the plots ends the run as interrupted too:
  // what is written from here on says so.
  suite.interrupt_signal = stop_signal();
  suite.interrupted = suite.interrupt_signal != 0;
  suite.elapsed_seconds =
      std::chrono::duration<double>(std::chrono::steady_clock::now() - began).count();
  tables.insert(tables.begin(), run_plan_table(suite));
  tables.insert(tables.begin(), context_table(suite));
  note_written(folder.write_atomically("report.md",
                                       markdown_report(tables) + plots_markdown(plots, drawn)),
               "report.md");
  note_written(
      folder.write_atomically(
          "results.json",
          json_text(results_with_limits(
              suite, figures, validation,
              suite.interrupted ? RunState::interrupted : RunState::complete, probes))),
      "results.json");
  note_written(csv.close(), "results.csv");
  note_written(journal.close(), kJournalName);
  if (unwritten.empty()) {
    fmt::print(out, "Results in {}\n", folder.path().string());
  }
  std::fflush(out);
  if (!unwritten.empty()) {
    fmt::print(err, "bench-report: cannot write {}; the tables above hold what was measured\n",
               unwritten);
  }

  if (suite.interrupted) {
    fmt::print(err, "bench-report: interrupted by signal {}; reported the {} of {} runs done\n",
               suite.interrupt_signal, suite.runs.size(), suite.planned_steps);
  }
  const int status = exit_status(RunOutcome{suite.interrupt_signal, validation.passed(),
                                            unwritten.empty(), timing.kind,
                                            settings.require_quiet});
  if (status == kDisturbedExitStatus) {
    fmt::print(err, "bench-report: --require-quiet: the timing verdict is {}\n",
               timing_kind_name(timing.kind));
  }
  return status;
}

int exit_status(const RunOutcome& outcome) {
  if (outcome.interrupt_signal != 0) {
    return 128 + outcome.interrupt_signal;
  }
  if (!outcome.validated || !outcome.written) {
    return 1;
  }
  if (outcome.require_quiet && outcome.timing != TimingKind::clean) {
    return kDisturbedExitStatus;
  }
  return 0;
}

}  // namespace report
