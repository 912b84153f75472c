/*
 * Turns a finished run's analysis into the report's first screen: a trust line that is a table
 * title alone, and a three-column table of question, answer and how sure the answer is. Nothing is
 * measured or judged here: the figures, diagnoses, limits and verdicts arrive in SuiteRun and
 * ReportData, and the code picks which to quote and words them. The answers table is built by a
 * fixed sequence of helpers that append to one Table, so the order of the calls is the order of
 * the rows. A helper whose figure is absent appends nothing, so a partial run gives a shorter
 * table.
 */
#include "report/render/answers_table.hpp"

#include <fmt/format.h>

#include <algorithm>

#include "report/analysis/answers.hpp"
#include "report/render/units.hpp"

namespace report {

namespace {

// "5 runs", "1 run".
std::string runs_text(std::size_t count) {
  // Only a count of exactly 1 is singular, so zero reads "0 runs".
  return fmt::format("{} run{}", count, count == 1 ? "" : "s");
}

// The coverage as it is stated: "93.75 %", "96.88 %".
std::string coverage_text(double coverage) { return fmt::format("{:.4g} %", coverage * 100.0); }

// How sure a median is: "93.75 % interval of 5 runs", or "1 run: no
// interval" where nothing brackets it.
std::string median_sureness(const Statistics& stats) {
  // The interval is optional and is dereferenced below, so this test has to come first. The run
  // count is still stated, so the reader sees how little the median rests on.
  if (!stats.median_interval) {
    return fmt::format("{}: no interval", runs_text(stats.count));
  }
  return fmt::format("{} interval of {}", coverage_text(stats.median_interval->coverage),
                     runs_text(stats.count));
}

// How sure a figure derived from two medians is: from their intervals.
std::string derived_sureness(const Statistics& a, const Statistics& b) {
  // Both intervals are needed: if either median has none, no coverage can be stated for a figure
  // built from the two.
  if (!a.median_interval || !b.median_interval) {
    return "a median without an interval (one run)";
  }
  // The lower coverage is quoted, so the weaker median is not overstated. With 5 runs at 0.9375
  // and 6 runs at 0.96875 the cell says 93.75 %.
  const double coverage = std::min(a.median_interval->coverage, b.median_interval->coverage);
  // Equal counts are said once with "each". Otherwise the count of b comes first; the callers pass
  // the baseline as b, so a row of 5 runs against a baseline of 6 reads "6 runs and 5 runs".
  return a.count == b.count
             ? fmt::format("its medians' {} intervals, {} each", coverage_text(coverage),
                           runs_text(a.count))
             : fmt::format("its medians' {} intervals, {} and {}", coverage_text(coverage),
                           runs_text(b.count), runs_text(a.count));
}

// Appends a range to a figure that is already formatted. The scale and decimals apply to the
// range's ends only, so the caller must pass those that match the figure's own text. For 0.83 with
// a range of 0.80 to 0.86, the weak-scaling call (scale 100, no decimals, unit " %") gives "83 %
// (80–86 %)"; the unit follows the high end only.
std::string with_range(std::string figure, const std::optional<Range>& range,
                       const std::string& unit, double scale, int decimals) {
  if (!range) {
    return figure;
  }
  return fmt::format("{} ({:.{}f}–{:.{}f}{})", figure, range->low * scale, decimals,
                     range->high * scale, decimals, unit);
}

// A median time with its interval, in one unit chosen for the median.
std::string time_with_interval(const Statistics& stats) {
  // The unit comes from the median alone and the same column formats the interval's ends, so all
  // three numbers compare directly. A median of 900 µs with an upper end of 1.1 ms prints that end
  // as 1100, not in another unit.
  const TimeColumn column = time_column({stats.median});
  std::string text = column.cell(stats.median) + " " + std::string(unit_name(column.unit));
  if (stats.median_interval) {
    text += fmt::format(" ({}–{})", column.cell(stats.median_interval->low),
                        column.cell(stats.median_interval->high));
  }
  return text;
}

// Any program other than omp_sum gets the sweep_fixed rows, so call it with those two only. The
// result refers into `figures`, which must outlive it.
const std::vector<ScalingRow>& scaling_rows(const Figures& figures, Program program) {
  return program == Program::omp_sum ? figures.omp_sum : figures.sweep_fixed;
}

// Adds one row per headline team size that was measured. The baseline is chosen once for the whole
// program, so its rows compare with each other.
void add_speedups(Table& table, const Figures& figures, Program program) {
  const auto& rows = scaling_rows(figures, program);
  // rows.back() below is undefined on an empty vector.
  if (rows.empty()) {
    return;
  }
  // When seq-sum was measured it is the baseline for every row. A row that lacks its speed-up
  // against seq-sum is then skipped rather than quoted against t = 1, which would mix two
  // baselines in one list.
  const bool vs_seq = figures.seq_sum.has_value();
  const auto one = std::ranges::find(rows, 1, &ScalingRow::threads);
  for (const int threads : headline_teams(rows.back().threads)) {
    const auto row = std::ranges::find(rows, threads, &ScalingRow::threads);
    // headline_teams is given only the last row's team size, so a size it names may have no row.
    if (row == rows.end()) {
      continue;
    }
    const auto& speedup = vs_seq ? row->speedup_vs_seq : row->speedup_vs_one;
    if (!speedup) {
      continue;
    }
    const auto& range = vs_seq ? row->speedup_vs_seq_range : row->speedup_vs_one_range;
    // Points into `figures` or at the t = 1 row, and is null when neither exists; the "how sure"
    // cell is then left empty. It must follow the same vs_seq choice as the speed-up and its
    // range, or the sureness would describe another baseline.
    const Statistics* baseline = vs_seq ? &*figures.seq_sum : (one != rows.end() ? &one->time : nullptr);
    table.rows.push_back(
        {fmt::format("{} speed-up at t = {}", suite::program_name(program), threads),
         with_range(fmt::format("{:.2f}×", *speedup), range, "", 1.0, 2) +
             (vs_seq ? " vs seq-sum" : " vs its t = 1"),
         baseline != nullptr ? derived_sureness(row->time, *baseline) : ""});
  }
}

std::string percent(double fraction) { return fmt::format("{:.0f} %", fraction * 100.0); }

// What bounds the sum where it stops scaling, in one phrase with figures.
std::string bound_phrase(const Diagnosis& d) {
  const SumPoint& p = d.point;
  // The regime and the times below are read through `terms`, so a point without a prediction has
  // to leave here.
  if (!p.terms) {
    return "no prediction (the probes did not run)";
  }
  switch (p.terms->regime) {
    case Regime::bandwidth_bound: {
      if (!d.limit_gb_per_s) {
        return fmt::format("bandwidth-bound, reading {:.1f} GB/s", d.gb_per_s);
      }
      // Without a one-stream figure both ends fall back to the limit, so low equals high and one
      // number is printed. With a limit of 40 and one stream at 25 the text is "25.0–40.0 GB/s";
      // min and max keep the ends in order whichever is larger.
      const double low = std::min(d.one_stream_gb_per_s.value_or(*d.limit_gb_per_s),
                                  *d.limit_gb_per_s);
      const double high = std::max(d.one_stream_gb_per_s.value_or(*d.limit_gb_per_s),
                                   *d.limit_gb_per_s);
      const std::string ceiling = low == high ? fmt::format("{:.1f} GB/s", high)
                                              : fmt::format("{:.1f}–{:.1f} GB/s", low, high);
      return fmt::format("bandwidth-bound: reads {:.1f} GB/s of a {} ceiling{}", d.gb_per_s,
                         ceiling, d.limits_of_its_rounds ? " in the same rounds" : "");
    }
    case Regime::addition_bound:
      return fmt::format("addition-bound: the chain of additions is {} of the {} measured",
                         time_text(p.terms->chain_seconds), time_text(p.median_seconds));
    // Leaves the switch for the return below it, which also gives the function a result on every
    // path.
    case Regime::overhead_bound:
      break;
  }
  // The three overheads are summed into one time: 2 µs of fork/join, 30 µs of team start and 1 µs
  // of combine read as 33 µs.
  return fmt::format("overhead-bound: fork/join, team start and combine are {} of the {} measured",
                     time_text(p.terms->fork_join_seconds + p.terms->team_start_seconds +
                               p.terms->combine_seconds),
                     time_text(p.median_seconds));
}

// Each diagnosis gives a row whether or not the sum stopped scaling. With stops_at unset the row
// names the largest team and the efficiency threshold instead, and the bound is stated in both
// cases.
void add_stops(Table& table, const std::vector<Diagnosis>& diagnoses) {
  for (const auto& d : diagnoses) {
    const std::string where =
        d.stops_at ? fmt::format("stops at t = {} ({} {})", *d.stops_at,
                                 d.weak ? "weak efficiency" : "efficiency",
                                 percent(d.efficiency.value_or(0.0)))
                   : fmt::format("scales to t = {} (efficiency at least {})", d.largest_threads,
                                 percent(kScalingEfficiency));
    table.rows.push_back({fmt::format("where {} stops scaling", suite::program_name(d.program)),
                          fmt::format("{}: {}", where, bound_phrase(d)),
                          fmt::format("stopped: efficiency below {}", percent(kScalingEfficiency))});
  }
}

void add_weak(Table& table, const Figures& figures) {
  // One row would be compared with itself, so at least two are needed.
  if (figures.sweep_grow.size() < 2) {
    return;
  }
  // The last row is quoted and the first serves as T(1), so the rows must run from the smallest
  // team to the largest.
  const WeakRow& last = figures.sweep_grow.back();
  if (!last.weak_efficiency) {
    return;
  }
  table.rows.push_back(
      {fmt::format("weak-scaling efficiency at t = {}", last.threads),
       with_range(percent(*last.weak_efficiency), last.weak_efficiency_range, " %", 100.0, 0) +
           " T(1)/T(t) of sweep-grow",
       derived_sureness(last.time, figures.sweep_grow.front().time)});
}

// Adds up to two independent rows: the probes' barrier at the last team size they list, and the
// model's start-up skew at its last barrier point. Their thread counts can differ, so each row
// names its own.
void add_barrier(Table& table, const ReportData& data) {
  const auto& limits = data.limits;
  if (!limits.barrier_us.empty()) {
    const auto& [threads, us] = *limits.barrier_us.rbegin();
    const auto trials = limits.barrier_trials.find(threads);
    // The probe's figure is in microseconds while time_text takes seconds, hence the 1e-6. The
    // resolution of 1e-9 replaces the default of 1 µs, under which a barrier of 0.42 µs would lose
    // all its digits.
    table.rows.push_back(
        {fmt::format("one barrier of {} threads (EPCC method)", threads),
         time_text(us * 1e-6, 1e-9),
         trials == limits.barrier_trials.end()
             ? "best of its trials (bench-limits)"
             : fmt::format("best of {} trials (bench-limits)", trials->second)});
  }
  if (data.model.barriers.empty()) {
    return;
  }
  const BarrierPoint& b = data.model.barriers.back();
  // The start-up figure is optional, and the longest wait is shown only beside it, as the time it
  // helps to explain.
  if (b.team_start_us) {
    table.rows.push_back(
        {fmt::format("a fresh team's start-up skew at t = {}", b.threads),
         fmt::format("{}; the longest barrier wait there: {}",
                     time_text(b.team_start_us->value * 1e-6, 1e-9),
                     time_text(b.longest_wait_seconds)),
         "first region less a warm fork/join (limits-team-start)"});
  }
}

void add_visibility(Table& table, const SuiteRun& suite) {
  const auto outcome = visibility_outcome(suite);
  // With no runs the sentence would count 0 of 0, so the row is dropped.
  if (!outcome || outcome->runs == 0) {
    return;
  }
  // Reads before the barrier split into old and new values: 8 reads with 3 already new leave 5
  // old. The subtraction is unsigned, so new_reads_before must not exceed reads_before.
  const std::size_t old_reads = outcome->reads_before - outcome->new_reads_before;
  table.rows.push_back(
      {fmt::format("what the barrier makes visible (t = {})", outcome->threads),
       fmt::format("after the barrier all {} threads read {} in {} of {}; before it, {} of {} "
                   "reads saw {} and {} already {}",
                   outcome->threads, suite::kValueAfter, outcome->runs_all_new_after,
                   runs_text(outcome->runs), old_reads, outcome->reads_before,
                   suite::kValueBefore, outcome->new_reads_before, suite::kValueAfter),
       "sync-visibility's printed reads"});
}

void add_messages(Table& table, const ReportData& data) {
  const auto& limits = data.limits;
  // The first-message time is an addition to the warm one, so without a warm latency neither is
  // shown.
  if (limits.latency_us) {
    std::string answer = time_text(*limits.latency_us * 1e-6, 1e-9) + " warm";
    if (limits.first_one_way_us) {
      answer += fmt::format(", {} the first on a pair", time_text(*limits.first_one_way_us * 1e-6, 1e-9));
    }
    table.rows.push_back({"one 8-byte MPI message, one way", answer,
                          limits.latency_trials
                              ? fmt::format("best of {} trials (limits-pingpong)", *limits.latency_trials)
                              : "best of its trials (limits-pingpong)"});
  }
  const auto& ranks = data.figures.rank_total;
  // Searches from the end for the last world that has a communication time. A larger world without
  // one is passed over, so P in the row can be below the largest world run.
  const auto last = std::ranges::find_if(ranks.rbegin(), ranks.rend(),
                                         [](const RankRow& row) { return row.communication.has_value(); });
  if (last != ranks.rend()) {
    table.rows.push_back({fmt::format("rank-total's gather at P = {} (longest send)", last->ranks),
                          time_with_interval(*last->communication),
                          median_sureness(*last->communication)});
  }
}

// Interruption is tested before failures, so a stopped run is called incomplete even when none of
// its checks failed; the failed count is still given.
std::string validation_phrase(const ReportData& data, const SuiteRun& suite, const RunWhere& where) {
  const std::size_t checks = data.validation.checks.size();
  const std::size_t failed = data.validation.failed();
  if (where.interrupted) {
    return fmt::format("interrupted after {} of {} steps, so incomplete ({} of {} checks failed)",
                       where.steps_done, suite.planned_steps, failed, checks);
  }
  if (failed > 0) {
    return fmt::format("results WRONG: {} of {} checks failed (see Validation)", failed, checks);
  }
  return fmt::format("results valid ({} checks passed)", checks);
}

// Returns an empty string when the ceiling did not move or its range is unknown; timing_phrase
// relies on that to leave the part out.
std::string ceiling_moved_phrase(const TimingVerdict& v) {
  if (!v.memory_moved || !v.memory_range) {
    return "";
  }
  return fmt::format("the memory ceiling moved {:.0f}–{:.0f} GB/s between rounds ({}), so each sum "
                     "is set against its own round's ceiling",
                     v.memory_range->lowest, v.memory_range->highest,
                     v.memory_range->figure);
}

// Builds the verdict as a list of parts, so that the note on the memory ceiling can follow any
// kind of verdict, a clean one included.
std::string timing_phrase(const TimingVerdict& v) {
  std::vector<std::string> parts;
  switch (v.kind) {
    case TimingKind::clean:
      parts.push_back(fmt::format("timing clean: no run disturbed, rounds steady"));
      break;
    case TimingKind::disturbed:
      parts.push_back(fmt::format(
          "timing DISTURBED: {} of {} runs had other processes beside them (more than {:g} core)",
          v.disturbed_runs, v.runs, v.threshold_cores));
      break;
    case TimingKind::unsteady:
      // The rounds and the spread are quoted only when the drift itself was flagged; a run
      // unsteady for another reason gets the bare words.
      parts.push_back(v.drift.drifted
                          ? fmt::format("timing NOT STEADY: round {} ran {:.2f}× slower than round {}",
                                        v.drift.slowest_round, v.drift.spread, v.drift.fastest_round)
                          : std::string("timing NOT STEADY"));
      break;
    case TimingKind::unknown:
      parts.push_back("timing unknown: the CPU counters could not be read");
      break;
    case TimingKind::too_short:
      parts.push_back("timing too short to judge: every run was shorter than the CPU counters resolve");
      break;
  }
  if (const std::string moved = ceiling_moved_phrase(v); !moved.empty()) {
    parts.push_back(moved);
  }
  std::string text;
  for (const auto& part : parts) {
    // The separator goes before every part but the first, so a single part stands without "; ".
    text += (text.empty() ? "" : "; ") + part;
  }
  return text;
}

// "omp-sum t=4 time", "rank-total P=2 communication_longest", "seq-sum time".
std::string measurement_label(const MeasurementKey& key) {
  return fmt::format("{} {}", setting_label(key.program, key.count), quantity_name(key.quantity));
}

}  // namespace

std::string budget_stop_text(const BudgetStop& stop, const Settings& settings) {
  std::string text = fmt::format(
      "the budget{} stopped -r auto's rounds after repetition {}",
      settings.budget_seconds ? " of " + clock_text(*settings.budget_seconds) : std::string(),
      stop.last_repetition);
  // With no figure short of the target the first clause is the whole text, and no list is opened.
  if (stop.short_of_target.empty()) {
    return text;
  }
  text += fmt::format("; not within +-{:g} %:",
                      settings.auto_repetitions ? settings.auto_repetitions->target_width * 100.0
                                                : 0.0);
  // The first entry follows the colon after a blank and later ones follow a comma. Half-widths are
  // fractions of the median, so 0.041 prints as "+-4.1 %"; a figure without one says that it has
  // no interval yet.
  for (std::size_t i = 0; i < stop.short_of_target.size(); ++i) {
    const ShortOfTarget& figure = stop.short_of_target[i];
    text += fmt::format("{} {} ({})", i == 0 ? "" : ",", measurement_label(figure.key),
                        figure.half_width ? fmt::format("+-{:.1f} %", *figure.half_width * 100.0)
                                          : std::string("no interval yet"));
  }
  return text;
}

Table trust_table(const SuiteRun& suite, const ReportData& data, const RunWhere& where) {
  Table table;
  table.title = fmt::format("Trust: {}; {}", validation_phrase(data, suite, where),
                            timing_phrase(data.timing));
  // The table has neither columns nor rows, so the title is all there is to print.
  table.show_header = false;
  return table;
}

Table answers_table(const SuiteRun& suite, const ReportData& data, const RunWhere& where) {
  Table table;
  table.title = "Answers";
  table.columns = {{"question", Align::left}, {"answer", Align::left}, {"how sure", Align::left}};
  // Both programs go through the same helper, omp-sum's rows first.
  add_speedups(table, data.figures, Program::omp_sum);
  add_speedups(table, data.figures, Program::sweep_fixed);
  add_stops(table, data.diagnoses);
  add_weak(table, data.figures);
  add_barrier(table, data);
  add_visibility(table, suite);
  add_messages(table, data);
  // The folder is empty until it exists, and the note would then point nowhere.
  if (!where.folder.empty()) {
    table.notes.push_back(fmt::format(
        "files: {}: report.md, report.html, summary.csv, results.json, results.csv and the plots",
        where.folder));
  }
  // Added on every run, so the table has at least this note even when no question could be
  // answered.
  table.notes.push_back(fmt::format("wall time {} for {} and the probes",
                                    clock_text(where.wall_seconds), runs_text(where.steps_done)));
  if (suite.budget_stop) {
    table.notes.push_back(budget_stop_text(*suite.budget_stop, suite.settings));
  }
  // With no rows the column headings would stand over nothing, so only the title and the notes
  // remain.
  table.show_header = !table.rows.empty();
  return table;
}

}  // namespace report
