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
#include "report/records/suite_run.hpp"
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

bool stop_requested() { return stop_signal() != 0; }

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

// One run of the suite as it goes: its records, its folder and open files,
// and the first file that could not be written. A file that can no longer
// be written (its folder removed, the disk full) must not pass for results
// that are there: the first one is named at the end, and the run ends
// non-zero.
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
  std::string unwritten;
  bool out_lost = false;  // a write to standard output failed (a full disk, a closed pipe)
  std::string out_error;  // why, from the first failure

  const Settings& settings() const { return suite.settings; }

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

  void note_written(bool written, const std::string& name) {
    if (!written && unwritten.empty()) {
      unwritten = (folder->path() / name).string();
    }
  }

  // The whole results.json: its figures and validation are worked out from
  // every run, so it is written after the probes, at the ends of rounds as
  // snapshot_due allows, and at the end, never after every child; the
  // journal keeps each run as it ends.
  void write_results(RunState state, const ReportData& data) {
    note_written(folder->write_atomically(
                     "results.json", json_text(results_json(suite, probes, data, state))),
                 "results.json");
  }
  void write_snapshot() { write_results(RunState::unfinished, analyse(suite, probes)); }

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
  Run run{options, out, err, SuiteRun{}, RunCost{}, LimitProbes{}, {}, nullptr, nullptr, nullptr, {}, false, {}};
  run.suite.settings = asked;
  const Settings& settings = run.suite.settings;
  run.cost = options.cost.value_or(RunCost{calibrate_seconds_per_value(settings.huge_pages),
                                            probe_phase_seconds(settings)});
  run.suite.budget_choice = options.budget_choice;
  const std::vector<Step> steps = plan_steps(settings);
  run.suite.planned_steps = steps.size();
  run.suite.plan = estimate_plan(steps, run.cost);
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
  run.probes = run_limit_probes(run.settings(), stop_requested, starting,
                                run.options.read_machine);
  run.write_snapshot();
}

// Every step of `round` in turn, each run filed as it ends (results.csv, the
// journal) and results.json at the ends of rounds when a snapshot is due.
void run_round(Run& run, const std::vector<Step>& round) {
  std::size_t runs_at_snapshot = run.suite.runs.size();
  auto snapshot_at = std::chrono::steady_clock::now();
  const RunPosition position{
      run.suite.runs.size(), run.suite.planned_steps,
      static_cast<std::size_t>(std::ranges::count_if(run.suite.runs, [](const RunRecord& done) {
        return !done.ok;
      })),
      run.began, run.settings().auto_repetitions.has_value()};
  Progress progress(run.err, isatty(fileno(run.err)) == 1, run.options.quiet, round, run.cost,
                    position);
  for (std::size_t i = 0; i < round.size() && !stop_requested(); ++i) {
    progress.starting(i);
    if (starts_round(round, i)) {
      run_canary(run.probes, round[i].repetition, seconds_since(run.began), run.settings(),
                 stop_requested, run.options.read_machine);
    }
    RunRecord record = run_step(
        round[i], run.settings(),
        [&progress, i] {
          progress.tick(i);
          return stop_requested();
        },
        run.options.read_machine);
    const std::vector<Sample> added = add_run(run.suite, std::move(record));
    run.csv->append(csv_rows(added));
    run.journal->append(journal_line(run.suite.runs.back(), added));
    run.note_written(run.csv->good(), "results.csv");
    run.note_written(run.journal->good(), kJournalName);
    run.suite.elapsed_seconds = seconds_since(run.began);
    const auto now = std::chrono::steady_clock::now();
    if (ends_round(round, i) && !stop_requested() &&
        snapshot_due(run.suite.runs.size(), runs_at_snapshot, now - snapshot_at)) {
      run.write_snapshot();
      runs_at_snapshot = run.suite.runs.size();
      snapshot_at = now;
    }
    progress.finished(i, run.suite.runs.back(), added);
  }
  progress.close();
}

// --repetitions auto: a round more of whatever is not yet within its
// target, until nothing is left or its budget is spent.
void run_auto_rounds(Run& run) {
  const Settings& settings = run.settings();
  if (!settings.auto_repetitions) {
    return;
  }
  for (int repetition = settings.repetitions + 1; !stop_requested(); ++repetition) {
    const std::vector<Step> round =
        next_round(settings, *settings.auto_repetitions, run.suite, repetition);
    if (round.empty()) {
      break;
    }
    run.suite.planned_steps += round.size();
    run_round(run, round);
  }
}

// The limits again on the machine as the suite left it: a floor that moved
// is unstable, and the best of both is the floor. Then a sum that beats its
// floor casts doubt on the floor: it is measured once more.
void measure_limits_after(Run& run) {
  const std::vector<Probe> needed = probes_needed(run.settings());
  if (!needed.empty() && !stop_requested()) {
    run.say("bench-report: the machine's limits again, after the suite\n");
    run_limit_probes(run.probes, ProbePhase::after, run.settings(), stop_requested, {}, {},
                     run.options.read_machine);
    run.write_snapshot();
  }
  if (!stop_requested() && std::ranges::find(needed, Probe::bench_limits) != needed.end() &&
      any_floor_beaten(analyse(run.suite, run.probes).model)) {
    run.say("bench-report: a sum beat the machine's floor; measuring the floors once more\n");
    run_limit_probes(run.probes, ProbePhase::recheck, run.settings(), stop_requested,
                     {Probe::bench_limits}, {}, run.options.read_machine);
  }
}

// The tables on the terminal, the plots, report.md and the final
// results.json, from one analysis of everything measured.
ReportData report_run(Run& run) {
  SuiteRun& suite = run.suite;
  const ReportData data = analyse(suite, run.probes);
  suite.elapsed_seconds = seconds_since(run.began);
  const RunWhere where{run.folder->path().string(), suite.elapsed_seconds, steps_done(suite),
                       stop_requested()};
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
      stop_requested() ? PlotOutcome{{}, "the run was interrupted", {}, false}
                       : write_plots(*run.folder, plots, "gnuplot", std::chrono::seconds(60),
                                     stop_requested);
  run.print(plots_summary(plots, drawn));

  // A stop that came during the plots ends the run as interrupted too:
  // what is written from here on says so.
  suite.interrupt_signal = stop_signal();
  suite.interrupted = suite.interrupt_signal != 0;
  suite.elapsed_seconds = seconds_since(run.began);
  tables.insert(after_answers() + 1, run_plan_table(suite));
  run.note_written(run.folder->write_atomically(
                       "report.md", markdown_report(tables) + plots_markdown(plots, drawn)),
                   "report.md");
  run.note_written(run.folder->write_atomically(kSummaryName, summary_csv(suite, data)),
                   kSummaryName);
  run.note_written(write_html_report(*run.folder), "report.html");
  run.write_results(suite.interrupted ? RunState::interrupted : RunState::complete, data);
  run.note_written(run.csv->close(), "results.csv");
  run.note_written(run.journal->close(), kJournalName);
  return data;
}

// The last lines, and the exit status of the whole run.
int finish_run(Run& run, const ReportData& data) {
  const SuiteRun& suite = run.suite;
  if (run.unwritten.empty()) {
    run.print(fmt::format("Results in {}\n", run.folder->path().string()));
  }
  if (!flushed(run.out)) {
    run.lose_output(std::strerror(errno));
  }
  if (run.out_lost) {
    fmt::print(run.err, "bench-report: cannot write the report to standard output ({}); {}\n",
               run.out_error,
               run.unwritten.empty() ? "the files in " + run.folder->path().string() + " hold it"
                                     : std::string("nor all the files"));
  }
  if (!run.unwritten.empty()) {
    fmt::print(run.err, "bench-report: cannot write {}; the tables above hold what was measured\n",
               run.unwritten);
  }
  if (suite.interrupted) {
    fmt::print(run.err, "bench-report: interrupted by signal {}; reported the {} of {} runs done\n",
               suite.interrupt_signal, suite.runs.size(), suite.planned_steps);
  }
  const int status = exit_status(RunOutcome{suite.interrupt_signal, data.validation.passed(),
                                            run.unwritten.empty(), data.timing.kind,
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
      RunFolder::create(options.root, run_folder_stamp(), folder_error);
  if (!created) {
    fmt::print(err, "bench-report: {}\n", folder_error);
    return 1;
  }
  AppendFile csv = created->open_for_append("results.csv");
  csv.append(csv_header());
  AppendFile journal = created->open_for_append(kJournalName);
  if (!csv.good() || !journal.good()) {
    fmt::print(err, "bench-report: cannot write {}\n",
               (created->path() / (csv.good() ? kJournalName : "results.csv")).string());
    return 1;
  }
  run.folder = &*created;
  run.csv = &csv;
  run.journal = &journal;

  run.suite.context = collect_context(run.settings(), read_topology());

  measure_limits_before(run);
  run_round(run, plan_steps(run.settings()));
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
