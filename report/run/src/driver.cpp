#include "report/run/driver.hpp"

#include <fmt/chrono.h>
#include <fmt/format.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <ctime>

#include "report/analysis/cost_model.hpp"
#include "report/analysis/derived.hpp"
#include "report/analysis/limits.hpp"
#include "report/analysis/repeat.hpp"
#include "report/analysis/report_data.hpp"
#include "report/history/history_db.hpp"
#include "report/machine/context.hpp"
#include "report/records/output_kept.hpp"
#include "report/records/suite_run.hpp"
#include "report/render/answers_table.hpp"
#include "report/render/cost_model_tables.hpp"
#include "report/render/limit_tables.hpp"
#include "report/render/plan_table.hpp"
#include "report/render/plots.hpp"
#include "report/render/report_tables.hpp"
#include "report/render/result_tables.hpp"
#include "report/render/summary_csv.hpp"
#include "report/render/write_csv.hpp"
#include "report/results/schema.hpp"
#include "report/results/write_json.hpp"
#include "report/run/context_collection.hpp"
#include "report/run/draw_plots.hpp"
#include "report/run/estimate.hpp"
#include "report/run/html_report.hpp"
#include "report/run/probes.hpp"
#include "report/run/progress.hpp"
#include "report/run/run_folder.hpp"
#include "report/run/runner.hpp"
#include "report/run/signals.hpp"

namespace report {

namespace {

// Invalid UTF-8 in a child's output must not stop the report being written.
std::string json_text(const Json& json) {
  return json.dump(2, ' ', false, Json::error_handler_t::replace) + "\n";
}

// A round (every program at every setting once) ends where the next step
// starts the next repetition.
bool ends_round(const std::vector<Step>& steps, std::size_t i) {
  return i + 1 == steps.size() || steps[i + 1].repetition != steps[i].repetition;
}

// Each round starts with a canary of the ceilings its sums meet.
bool starts_round(const std::vector<Step>& steps, std::size_t i) {
  return i == 0 || steps[i - 1].repetition != steps[i].repetition;
}

constexpr const char* kCsvName = "results.csv";
constexpr const char* kReportName = "report.md";

// Writes `text` to `file`, without throwing; false when any of it failed,
// now or in an earlier write the stream still remembers.
bool write_all(std::FILE* file, std::string_view text) {
  const std::size_t written = std::fwrite(text.data(), 1, text.size(), file);
  return written == text.size() && std::ferror(file) == 0;
}

// Whatever is still buffered for `file`, and whether all of it arrived.
bool flushed(std::FILE* file) { return std::fflush(file) == 0 && std::ferror(file) == 0; }

double seconds_since(std::chrono::steady_clock::time_point began) {
  return std::chrono::duration<double>(std::chrono::steady_clock::now() - began).count();
}

// One run of the suite as it goes: its records, its folder and open files.
// A file that could not be written whole (its folder removed, the disk
// full) must not pass for results that are there: every write is noted in
// the suite's ledger, what is missing at the end is named, and the run
// ends non-zero.
struct Run {
  const OutputOptions& options;
  std::FILE* out;
  std::FILE* err;
  SuiteRun suite;
  RunCost cost;
  LimitProbes probes;
  std::chrono::steady_clock::time_point began;
  const RunFolder* folder = nullptr;
  AppendFile* csv = nullptr;
  AppendFile* journal = nullptr;
  bool out_lost = false;  // a write to standard output failed (a full disk, a closed pipe)
  std::string out_error;  // why, from the first failure

  const Settings& settings() const { return suite.settings; }
  // Whether a stop signal has arrived, for every phase to answer; the
  // second for a phase that asks as it goes.
  bool stop_requested() const { return options.stop_signal() != 0; }
  std::function<bool()> stop_check() const {
    return [this] { return stop_requested(); };
  }

  // The report on standard output. A failed write does not stop the run:
  // the files are still written, and the exit status says what was lost.
  void print(std::string_view text) {
    if (!write_all(out, text)) {
      lose_output(std::strerror(errno));
    }
  }
  void lose_output(std::string why) {
    if (!out_lost) {
      out_lost = true;
      out_error = std::move(why);
    }
  }

  void note_whole(const std::string& name, const std::string& error) {
    suite.files.note_whole(name, error);
  }

  // The whole results.json: its figures and validation are worked out from
  // every run, so it is written after the probes, at the ends of rounds as
  // snapshot_due allows, and at the end, never after every child; the
  // journal keeps each run as it ends.
  void write_results(RunState state, const ReportData& data) {
    note_whole(kResultsName,
               folder->write_atomically(kResultsName,
                                        json_text(results_json(suite, probes, data, state)))
                   .reason());
  }
  void write_snapshot() { write_results(RunState::unfinished, analyse(suite, probes)); }

  // The probes' runs from `first` on, cut to what the run's allowance for
  // output keeps, as add_run cuts the programs' runs.
  void keep_probe_output(std::size_t first) {
    for (std::size_t i = first; i < probes.runs.size(); ++i) {
      keep_output(suite.output, settings().output_allowance_bytes, probes.runs[i],
                  probe_run_label(probes.runs[i]));
    }
  }

  void say(std::string_view line) const {
    if (!options.quiet) {
      fmt::print(err, "{}", line);
      std::fflush(err);
    }
  }
};

// The plan: the steps and their estimate at the fill rate measured here.
Run plan_run(const Settings& asked, const OutputOptions& options, std::FILE* out,
             std::FILE* err) {
  Run run{options, out, err, SuiteRun{}, RunCost{}, LimitProbes{}, {}, nullptr, nullptr, nullptr, false, {}};
  run.suite.settings = asked;
  const Settings& settings = run.suite.settings;
  run.cost = options.cost.value_or(RunCost{calibrate_seconds_per_value(settings.huge_pages),
                                            probe_phase_seconds(settings)});
  run.suite.budget_choice = options.budget_choice;
  const std::vector<Step> steps = plan_steps(settings);
  run.suite.planned_steps = steps.size();
  run.suite.plan = estimate_plan(steps, run.cost);
  run.suite.plan.auto_rounds = plan_auto_rounds(settings, run.cost);
  return run;
}

// The machine's limits first, on the machine as the suite will find it.
void measure_limits_before(Run& run) {
  run.probes.measured = run.settings().measure_limits;
  run.write_snapshot();
  if (probes_needed(run.settings()).empty()) {
    return;
  }
  const auto probes_began = std::chrono::steady_clock::now();
  const auto starting = [&run, probes_began](Probe probe, std::size_t index, std::size_t count) {
    run.say(fmt::format("[limits {}/{}] {}  elapsed {}  of ~{}  (--no-limits skips them)\n",
                        index + 1, count, probe_name(probe), clock_text(seconds_since(probes_began)),
                        clock_text(run.cost.probe_seconds)));
  };
  run.probes = run_limit_probes(run.settings(), run.stop_check(), starting,
                                run.options.read_machine);
  run.keep_probe_output(0);
  run.write_snapshot();
}

// The estimated seconds of `steps`, as the plan weighs them.
double steps_estimate(const std::vector<Step>& steps, const RunCost& cost) {
  double seconds = 0.0;
  for (const Step& step : steps) {
    seconds += step_seconds(step, cost);
  }
  return seconds;
}

// Where the run stands before a round, for the progress line's count, rate
// and time left; `later_weight` is what -r auto's rounds after it may take.
RunPosition position_before_round(const Run& run, double later_weight) {
  RunPosition position;
  position.steps_before = steps_done(run.suite);
  position.steps_planned = run.suite.planned_steps;
  position.failures_before = static_cast<std::size_t>(std::ranges::count_if(
      run.suite.runs, [](const RunRecord& done) { return !done.ok && !done.stopped; }));
  position.run_began = run.began;
  for (const RunRecord& done : run.suite.runs) {
    position.seconds_before += done.wall_seconds;
    position.weight_before += step_seconds(done.step, run.cost);
  }
  position.later_weight = later_weight;
  if (const auto& budget = run.settings().budget_seconds) {
    position.budget_ends =
        run.began + std::chrono::duration_cast<std::chrono::steady_clock::duration>(
                        std::chrono::duration<double>(*budget));
  }
  return position;
}

// Every step of `round` in turn, each run filed as it ends (results.csv, the
// journal) and results.json at the ends of rounds when a snapshot is due.
void run_round(Run& run, const std::vector<Step>& round, double later_weight) {
  std::size_t runs_at_snapshot = run.suite.runs.size();
  auto snapshot_at = std::chrono::steady_clock::now();
  Progress progress(run.err, isatty(fileno(run.err)) == 1, run.options.quiet, round, run.cost,
                    position_before_round(run, later_weight));
  for (std::size_t i = 0; i < round.size() && !run.stop_requested(); ++i) {
    progress.starting(i);
    if (starts_round(round, i)) {
      const std::size_t probes_before = run.probes.runs.size();
      run_canary(run.probes, round[i].repetition, seconds_since(run.began), run.settings(),
                 run.stop_check(), run.options.read_machine);
      run.keep_probe_output(probes_before);
    }
    RunRecord record = run_step(
        round[i], run.settings(),
        [&progress, &run, i] {
          progress.tick(i);
          return run.stop_requested();
        },
        run.options.read_machine);
    const std::vector<Sample> added = add_run(run.suite, std::move(record));
    const std::size_t number = run.suite.runs.size();
    run.suite.files.note_run(kCsvName, number, run.csv->append(csv_rows(added)).reason());
    run.suite.files.note_run(
        kJournalName, number,
        run.journal->append(journal_line(run.suite.runs.back(), added)).reason());
    run.suite.elapsed_seconds = seconds_since(run.began);
    const auto now = std::chrono::steady_clock::now();
    if (ends_round(round, i) && !run.stop_requested() &&
        snapshot_due(run.suite.runs.size(), runs_at_snapshot, now - snapshot_at)) {
      run.write_snapshot();
      runs_at_snapshot = run.suite.runs.size();
      snapshot_at = now;
    }
    progress.finished(i, run.suite.runs.back(), added);
  }
  progress.close();
}

// The first rounds: every program at every setting, -r times.
void run_first_rounds(Run& run) {
  const std::optional<AutoRoundsPlan>& rounds = run.suite.plan.auto_rounds;
  const double later_weight =
      rounds ? (rounds->most_repetitions - run.settings().repetitions) * rounds->round_seconds
             : 0.0;
  run_round(run, plan_steps(run.settings()), later_weight);
}

// What the plan estimated for everything run so far: the probes, the runs
// and the canaries of the rounds past the first ones.
double planned_so_far(const Run& run, int rounds_run) {
  double seconds = run.cost.probe_seconds +
                   canary_seconds(run.settings()) *
                       std::max(0, rounds_run - run.settings().repetitions);
  for (const RunRecord& done : run.suite.runs) {
    seconds += step_seconds(done.step, run.cost);
  }
  return seconds;
}

// --repetitions auto: a round more of whatever is not yet within its
// target, until nothing is left or its budget is spent. With --budget no
// round starts past the plan's most repetitions or when its estimate,
// scaled by how the run has kept to the plan, would pass the budget; the
// measurements left short of the target are then named.
void run_auto_rounds(Run& run) {
  const Settings& settings = run.settings();
  const std::optional<AutoRoundsPlan>& rounds = run.suite.plan.auto_rounds;
  if (!settings.auto_repetitions || !rounds) {
    return;
  }
  for (int repetition = settings.repetitions + 1; !run.stop_requested(); ++repetition) {
    const std::vector<Step> round =
        next_round(settings, *settings.auto_repetitions, run.suite, repetition);
    if (round.empty()) {
      break;
    }
    const double round_seconds = steps_estimate(round, run.cost) + canary_seconds(settings);
    const bool past_budget =
        settings.budget_seconds &&
        (repetition > rounds->most_repetitions ||
         !next_round_fits(*settings.budget_seconds, seconds_since(run.began),
                          planned_so_far(run, repetition - 1), round_seconds));
    if (past_budget) {
      run.suite.budget_stop =
          BudgetStop{repetition - 1, short_of_target(*settings.auto_repetitions, run.suite)};
      run.say(fmt::format("bench-report: {}\n",
                          budget_stop_text(*run.suite.budget_stop, settings)));
      break;
    }
    // The rule's max_repetitions, which next_round keeps to already.
    if (repetition > rounds->most_repetitions) {
      break;
    }
    run.suite.planned_steps += round.size();
    run_round(run, round, (rounds->most_repetitions - repetition) * round_seconds);
  }
}

// The limits again on the machine as the suite left it: a floor that moved
// is unstable, and the best of both is the floor. Then a sum that beats its
// floor casts doubt on the floor: it is measured once more.
void measure_limits_after(Run& run) {
  const std::vector<Probe> needed = probes_needed(run.settings());
  if (!needed.empty() && !run.stop_requested()) {
    run.say("bench-report: the machine's limits again, after the suite\n");
    const std::size_t probes_before = run.probes.runs.size();
    run_limit_probes(run.probes, ProbePhase::after, run.settings(), run.stop_check(), {}, {},
                     run.options.read_machine);
    run.keep_probe_output(probes_before);
    run.write_snapshot();
  }
  if (!run.stop_requested() && std::ranges::find(needed, Probe::bench_limits) != needed.end() &&
      any_floor_beaten(analyse(run.suite, run.probes).model)) {
    run.say("bench-report: a sum beat the machine's floor; measuring the floors once more\n");
    const std::size_t probes_before = run.probes.runs.size();
    run_limit_probes(run.probes, ProbePhase::recheck, run.settings(), run.stop_check(),
                     {Probe::bench_limits}, {}, run.options.read_machine);
    run.keep_probe_output(probes_before);
  }
}

// The tables on the terminal, the plots, report.md and the final
// results.json, from one analysis of everything measured.
ReportData report_run(Run& run) {
  SuiteRun& suite = run.suite;
  const ReportData data = analyse(suite, run.probes);
  suite.elapsed_seconds = seconds_since(run.began);
  const RunWhere where{run.folder->path().string(), suite.elapsed_seconds, steps_done(suite),
                       run.stop_requested()};
  std::vector<Table> tables = result_tables(suite, run.probes, data, where);
  // The answers first; the context that qualifies them right after.
  const auto after_answers = [&tables] {
    return tables.begin() + static_cast<std::ptrdiff_t>(std::min(kFirstScreenTables, tables.size()));
  };
  tables.insert(after_answers(), context_table(suite));
  run.print(text_report(tables));
  for (const auto& warning : suite.context.warnings) {
    run.print(fmt::format("WARNING {}\n", warning));
  }

  const std::vector<Plot> plots = plan_plots(data, suite.samples);
  const PlotOutcome drawn =
      run.stop_requested() ? PlotOutcome{{}, "the run was interrupted", {}, false}
                           : write_plots(*run.folder, plots, "gnuplot", kPlotTimeout,
                                         run.stop_check(), suite.files);
  run.print(plots_summary(plots, drawn));

  // A stop that came during the plots ends the run as interrupted too:
  // what is written from here on says so.
  suite.interrupt_signal = run.options.stop_signal();
  suite.interrupted = suite.interrupt_signal != 0;
  suite.elapsed_seconds = seconds_since(run.began);
  tables.insert(after_answers() + 1, run_plan_table(suite));
  const std::string markdown = markdown_report(tables) + plots_markdown(plots, drawn);
  run.note_whole(kReportName, run.folder->write_atomically(kReportName, markdown).reason());
  run.note_whole(kSummaryName,
                 run.folder->write_atomically(kSummaryName, summary_csv(suite, data)).reason());
  run.note_whole(kPageName, write_html_report(*run.folder, markdown));
  // The appended files are closed first, so that the last results.json
  // names every other file that is missing.
  suite.files.note_closed(kCsvName, run.csv->close().reason());
  suite.files.note_closed(kJournalName, run.journal->close().reason());
  run.write_results(suite.interrupted ? RunState::interrupted : RunState::complete, data);
  return data;
}

// The last lines, and the exit status of the whole run.
int finish_run(Run& run, const ReportData& data) {
  const SuiteRun& suite = run.suite;
  const std::vector<FileLoss> lost = suite.files.losses();
  if (lost.empty()) {
    run.print(fmt::format("Results in {}\n", run.folder->path().string()));
  }
  if (!flushed(run.out)) {
    run.lose_output(std::strerror(errno));
  }
  if (run.out_lost) {
    fmt::print(run.err, "bench-report: cannot write the report to standard output ({}); {}\n",
               run.out_error,
               lost.empty() ? "the files in " + run.folder->path().string() + " hold it"
                            : std::string("nor all the files"));
  }
  for (const FileLoss& loss : lost) {
    fmt::print(run.err, "bench-report: {}/{}\n", run.folder->path().string(),
               describe_loss(loss));
  }
  if (!lost.empty() && !run.out_lost) {
    fmt::print(run.err, "bench-report: the tables above hold what was measured\n");
  }
  // A stop that came while the files were written waited for them to be
  // finished; it still ends the run as a stop does.
  const int late_stop = suite.interrupted ? 0 : run.options.stop_signal();
  if (suite.interrupted) {
    fmt::print(run.err, "bench-report: interrupted by signal {}; reported the {} of {} runs done\n",
               suite.interrupt_signal, steps_done(suite), suite.planned_steps);
  } else if (late_stop != 0) {
    fmt::print(run.err,
               "bench-report: interrupted by signal {} after the {} of {} runs, while its files "
               "were written; they were finished first\n",
               late_stop, steps_done(suite), suite.planned_steps);
  }
  const int stopped_by = suite.interrupted ? suite.interrupt_signal : late_stop;
  const int status = exit_status(RunOutcome{stopped_by, data.validation.passed(),
                                            lost.empty(), data.timing.kind,
                                            suite.settings.require_quiet, !run.out_lost});
  if (status == kDisturbedExitStatus) {
    fmt::print(run.err, "bench-report: --require-quiet: the timing verdict is {}\n",
               timing_kind_name(data.timing.kind));
  }
  return status;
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
  Run run = plan_run(asked, options, out, err);
  constexpr const char* kClosed = "it was closed when bench-report started";
  if (options.output_closed) {
    run.lose_output(kClosed);
  }
  if (options.dry_run) {
    if (!options.output_closed &&
        (!write_all(out, render_text(run_plan_table(run.suite))) || !flushed(out))) {
      run.lose_output(std::strerror(errno));
    }
    if (run.out_lost) {
      fmt::print(err, "bench-report: cannot write the plan to standard output ({})\n",
                 run.out_error);
      return kOutputLostExitStatus;
    }
    return 0;
  }
  run.say(render_text(run_plan_table(run.suite)));
  run.suite.started_at = fmt::format("{:%Y-%m-%dT%H:%M:%S%z}", local_now());
  run.began = std::chrono::steady_clock::now();

  std::string folder_error;
  const std::optional<RunFolder> created =
      RunFolder::create(options.root,
                        options.folder_name.empty() ? run_folder_stamp() : options.folder_name,
                        folder_error, *options.file_writer);
  if (!created) {
    fmt::print(err, "bench-report: {}\n", folder_error);
    return 1;
  }
  AppendFile csv = created->open_for_append(kCsvName);
  const Written header = csv.append(csv_header());
  AppendFile journal = created->open_for_append(kJournalName);
  const Written opened = journal.good() ? Written{} : journal.close();
  if (!header || !opened) {
    fmt::print(err, "bench-report: cannot write {} ({})\n",
               (created->path() / (header ? kJournalName : kCsvName)).string(),
               (header ? opened : header).reason());
    return 1;
  }
  run.folder = &*created;
  run.csv = &csv;
  run.journal = &journal;

  run.suite.context = collect_context(run.settings(), read_topology());

  measure_limits_before(run);
  run_first_rounds(run);
  run_auto_rounds(run);
  measure_limits_after(run);
  const ReportData data = report_run(run);
  const int status = finish_run(run, data);
  if (options.history) {
    record_run_in_history(*options.history, created->path_for_children(), created->path(), err);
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
  if (!outcome.printed) {
    return kOutputLostExitStatus;
  }
  if (outcome.require_quiet && outcome.timing != TimingKind::clean) {
    return kDisturbedExitStatus;
  }
  return 0;
}

}  // namespace report
