/*
 * Turns a finished suite into tables of text: one for the machine and settings, one per measured
 * kind of program, one for failed runs and one for validation. The figures arrive already
 * computed, and this code only picks, orders and formats them. Small cell functions turn a number
 * and its optional interval into one string, with "-" for a missing optional figure, and the table
 * builders line those strings up under their columns. Cells are matched to columns by position
 * alone, so a column and its cell must be added, moved or removed together.
 */
#include "report/report_tables.hpp"

#include <fmt/format.h>

#include <algorithm>

#include "report/repeat.hpp"

namespace report {

namespace {

// Gives "1 core" but "0 cores" and "4 cores": only a count of exactly 1 takes the singular.
std::string plural(int count, std::string_view one, std::string_view many) {
  return fmt::format("{} {}", count, count == 1 ? one : many);
}

// Asks the settings, not the results, so a program that was selected but produced no figures still
// counts as measured and its table can appear without rows.
bool measured(const SuiteRun& suite, Program program) { return suite.settings.measures(program); }

// Only the settings that the programs being run use.
std::string runs_text(const SuiteRun& suite) {
  const Settings& s = suite.settings;
  // True when at least one selected program runs in the given way; this keeps a thread list out of
  // the text when no selected program uses it.
  const auto runs_at = [&s](suite::RunsAt runs) {
    return std::ranges::any_of(s.programs, [runs](Program p) { return suite::info(p).runs_at == runs; });
  };
  std::vector<std::string> parts;
  if (runs_at(suite::RunsAt::each_team)) {
    parts.push_back("threads " + counts_text(s.threads));
  }
  if (runs_at(suite::RunsAt::largest_team)) {
    parts.push_back(fmt::format("sweep-fixed to {}", sweep_fixed_max(s)));
  }
  if (runs_at(suite::RunsAt::grow_maximum)) {
    parts.push_back(fmt::format("sweep-grow to {}", sweep_grow_max(s)));
  }
  if (runs_at(suite::RunsAt::each_world)) {
    parts.push_back("ranks " + counts_text(s.ranks));
  }
  // A set auto_repetitions takes the place of the fixed count, so the text shows one or the other
  // and never both.
  parts.push_back(s.auto_repetitions ? auto_repetitions_text(*s.auto_repetitions)
                                     : plural(s.repetitions, "repetition", "repetitions"));
  parts.push_back(fmt::format("time-out {} s", s.timeout.count()));
  std::string text;
  // The separator goes in front of a part only once there is text, so none leads or trails. With
  // no thread or rank part, 5 fixed repetitions and a 60 s limit give "5 repetitions; time-out 60
  // s".
  for (const auto& part : parts) {
    text += (text.empty() ? "" : "; ") + part;
  }
  return text;
}

Column left(std::string header) { return Column{std::move(header), Align::left}; }
Column right(std::string header) { return Column{std::move(header), Align::right}; }

// Returns ten cells in the order of the ten headers in scaling_columns. The median, interval,
// minimum and CV come from the same Statistics, while the ratios are taken as computed in the row.
std::vector<std::string> scaling_cells(const ScalingRow& row) {
  return {std::to_string(row.threads),
          seconds_cell(row.time.median),
          interval_cell(row.time),
          seconds_cell(row.time.min),
          cv_cell(row.time),
          ratio_cell(row.speedup_vs_seq, row.speedup_vs_seq_range),
          ratio_cell(row.speedup_vs_one, row.speedup_vs_one_range),
          efficiency_cell(row.efficiency, row.efficiency_range, row.efficiency_within_noise),
          row.karp_flatt_within_noise ? kWithinNoise : ratio_cell(row.karp_flatt, row.karp_flatt_range),
          gb_cell(row.gb_per_s, row.gb_per_s_range)};
}

// The caller names the first column, which holds the thread count of scaling_cells. A caller that
// puts a column in front must also put a cell in front of each row.
std::vector<Column> scaling_columns(std::string first) {
  return {right(std::move(first)), right("median s"), right(kIntervalHeader), right("min s"),
          right("CV"),             right("S/seq"),    right("S/t=1"),
          right("E"),              right("Karp-Flatt"), right("GB/s")};
}

// What the interval column and the bracketed figures are; once per table.
std::string interval_note() {
  return fmt::format("{}: distribution-free {:.0f} % interval of the median from the order "
                     "statistics of its n repetitions; \"too few\": {}; (a-b) beside a "
                     "figure: the interval its medians' intervals give",
                     kIntervalHeader, suite::kMedianConfidence * 100.0, too_few_for_interval_text());
}

// Explains the derived columns and names the baseline that S was taken against. For S = 3 at t =
// 4, E is 3/4 = 75 % and e is (1/3 - 1/4)/(1 - 1/4) = 0.111. At t = 1 the denominator of e is 0,
// so the formula has no value there.
std::string scaling_note(const Figures& figures) {
  return fmt::format(
      "S/seq = T(seq-sum)/T(t), S/t=1 = T(1)/T(t), E = S/t, Karp-Flatt e = (1/S - 1/t)/(1 - 1/t), "
      "with S against {}; all from medians; GB/s = 8 bytes x values / median; \"{}\": above "
      "100 % but the interval reaches 100 %; Karp-Flatt \"{}\": below 0 but the interval "
      "reaches 0",
      figures.efficiency_baseline, kEfficiencyWithinNoise, kWithinNoise);
}

}  // namespace

// Six decimals resolve a microsecond; a shorter time prints as 0.000000 or rounds up to 0.000001.
std::string seconds_cell(double seconds) { return fmt::format("{:.6f}", seconds); }

std::string interval_cell(const Statistics& stats) {
  if (stats.count == 0) {
    return "-";
  }
  if (!stats.median_interval) {
    return fmt::format("too few ({} of {})", stats.count, suite::repetitions_for_interval());
  }
  return fmt::format("{}-{} ({})", seconds_cell(stats.median_interval->low),
                     seconds_cell(stats.median_interval->high), stats.count);
}

std::string ratio_cell(const std::optional<double>& ratio, const std::optional<Range>& range) {
  if (!ratio || !range) {
    return ratio_cell(ratio);
  }
  return fmt::format("{:.3f} ({:.3f}-{:.3f})", *ratio, range->low, range->high);
}

// Takes a fraction and prints percent: 0.975 with the range 0.95 to 0.99 becomes "97.5%
// (95.0-99.0%)".
std::string efficiency_cell(const std::optional<double>& fraction, const std::optional<Range>& range,
                            bool within_noise) {
  // Tested first, so the flag replaces the number even when a figure and a range are present. The
  // note under the table explains the wording that appears instead.
  if (within_noise) {
    return kEfficiencyWithinNoise;
  }
  if (!fraction || !range) {
    return percent_cell(fraction);
  }
  return fmt::format("{:.1f}% ({:.1f}-{:.1f}%)", *fraction * 100.0, range->low * 100.0,
                     range->high * 100.0);
}

// The rate itself is a plain double and is printed in either case; only the range can be absent.
std::string gb_cell(double gb_per_s, const std::optional<Range>& range) {
  if (!range) {
    return fmt::format("{:.2f}", gb_per_s);
  }
  return fmt::format("{:.2f} ({:.2f}-{:.2f})", gb_per_s, range->low, range->high);
}

std::string ratio_cell(const std::optional<double>& ratio) {
  return ratio ? fmt::format("{:.3f}", *ratio) : "-";
}

std::string percent_cell(const std::optional<double>& fraction) {
  return fraction ? fmt::format("{:.1f}%", *fraction * 100.0) : "-";
}

// A missing coefficient gives "-" and hides the noisy flag. A value of 0.123 that was flagged
// prints as "12.3% noisy".
std::string cv_cell(const Statistics& stats) {
  if (!stats.cv) {
    return "-";
  }
  return fmt::format("{:.1f}%{}", *stats.cv * 100.0, stats.noisy ? " noisy" : "");
}

Table context_table(const SuiteRun& suite) {
  const Context& c = suite.context;
  const Topology& t = c.topology;
  Table table;
  table.title = "bench-report";
  table.columns = {left("item"), left("value")};
  // The two columns are plain item and value pairs that need no heading, so the column names only
  // fix the alignment.
  table.show_header = false;
  std::string caches;
  for (const auto& cache : t.caches) {
    caches += (caches.empty() ? "" : ", ") + cache;
  }
  std::string omp;
  // Joins the settings as "NAME=value" with single spaces; without any, the OMP_* row keeps an
  // empty value.
  for (const auto& [name, value] : c.omp_settings) {
    omp += (omp.empty() ? "" : " ") + name + "=" + value;
  }
  // Memory is divided by 2^30, so 34359738368 bytes show as "32.0 GiB". The pinning text repeats
  // the variables that child_request_for sets in the runner and must be kept in step with it.
  table.rows = {
      {"date", c.date},
      {"host", c.host},
      {"CPU", fmt::format("{} ({}, {}, {}, {})", t.cpu_model.empty() ? "unknown model" : t.cpu_model,
                          plural(t.packages, "package", "packages"),
                          plural(t.cores, "core", "cores"),
                          plural(t.hardware_threads, "hardware thread", "hardware threads"),
                          plural(t.numa_nodes, "NUMA node", "NUMA nodes"))},
      {"caches", caches.empty() ? "unknown" : caches},
      {"memory", fmt::format("{:.1f} GiB", static_cast<double>(t.memory_bytes) / (1ull << 30))},
      {"kernel", c.kernel},
      {"compiler", fmt::format("{} ({} build: {})", c.compiler, c.build_type, c.cxx_flags)},
      {"OpenMP", c.openmp_version},
      {"MPI", c.mpi_version},
      {"pinning", c.pinned ? "on (OMP_PROC_BIND=close, OMP_PLACES=cores)"
                           : "off (OMP_PROC_BIND=false)"},
      {"OMP_*", omp},
      {"governor", c.governor},
      {"runs", runs_text(suite)},
  };
  if (c.slurm) {
    // Offset 2 places the row right after date and host. If rows are added or moved at the top of
    // the list above, this offset has to move with them.
    table.rows.insert(table.rows.begin() + 2, {"Slurm", slurm_job_text(*c.slurm)});
  }
  for (const auto& warning : c.warnings) {
    table.notes.push_back("WARNING: " + warning);
  }
  return table;
}

std::vector<Table> figure_tables(const SuiteRun& suite, const Figures& figures) {
  std::vector<Table> tables;
  // The two sum programs share one table, so either of them is enough to create it.
  if (measured(suite, Program::seq_sum) || measured(suite, Program::omp_sum)) {
    Table table;
    table.title = "Sum of 100,000,000 doubles: seq-sum (t = 1, no OpenMP) and omp-sum";
    table.columns = scaling_columns("t");
    // The shared scaling columns don't say which program a row belongs to, so this table puts a
    // name in front and has eleven columns instead of ten.
    table.columns.insert(table.columns.begin(), left("program"));
    if (figures.seq_sum) {
      const Statistics& s = *figures.seq_sum;
      // The sequential run is its own reference, hence the fixed S/seq of 1.000, while S/t=1, E
      // and Karp-Flatt are left as "-". Reading seq_sum_gb_per_s without a test relies on it being
      // set whenever seq_sum is.
      table.rows.push_back({"seq-sum", "1", seconds_cell(s.median), interval_cell(s),
                            seconds_cell(s.min), cv_cell(s), "1.000", "-", "-", "-",
                            gb_cell(*figures.seq_sum_gb_per_s, figures.seq_sum_gb_per_s_range)});
    }
    for (const auto& row : figures.omp_sum) {
      auto cells = scaling_cells(row);
      // Puts the name in the extra first column; without it each figure would sit one column too
      // far left.
      cells.insert(cells.begin(), "omp-sum");
      table.rows.push_back(std::move(cells));
    }
    table.notes.push_back(scaling_note(figures));
    table.notes.push_back(interval_note());
    tables.push_back(std::move(table));
  }
  if (measured(suite, Program::sweep_fixed)) {
    Table table;
    table.title = "Strong scaling: sweep-fixed, one array of 100,000,000 doubles, one pass per t";
    table.columns = scaling_columns("t");
    // Each row is one thread count of the sweep, and needs no program name because the table holds
    // a single program.
    for (const auto& row : figures.sweep_fixed) {
      table.rows.push_back(scaling_cells(row));
    }
    table.notes.push_back(scaling_note(figures));
    table.notes.push_back(interval_note());
    tables.push_back(std::move(table));
  }
  if (measured(suite, Program::sweep_grow)) {
    Table table;
    table.title = "Weak scaling: sweep-grow, 10,000,000 doubles per thread";
    table.columns = {right("t"),  right("values"), right("median s"), right(kIntervalHeader),
                     right("min s"), right("CV"),  right("weak E"),   right("GB/s")};
    for (const auto& row : figures.sweep_grow) {
      // The array grows with the team, so the value count is a column of its own, and weak
      // efficiency takes the place of the speedup columns.
      table.rows.push_back({std::to_string(row.threads), std::to_string(row.values),
                            seconds_cell(row.time.median), interval_cell(row.time),
                            seconds_cell(row.time.min), cv_cell(row.time),
                            efficiency_cell(row.weak_efficiency, row.weak_efficiency_range,
                                            row.weak_efficiency_within_noise),
                            gb_cell(row.gb_per_s, row.gb_per_s_range)});
    }
    // With a median of 0.010 s for one thread and 0.0125 s for four, weak E is 0.010 / 0.0125 = 80
    // %.
    table.notes.push_back(fmt::format(
        "weak E = median T(1) / median T(t): 100% when t threads sum t times the data in the "
        "time one thread sums its share; \"{}\": above 100 % but the interval reaches 100 %",
        kEfficiencyWithinNoise));
    table.notes.push_back(interval_note());
    tables.push_back(std::move(table));
  }
  if (measured(suite, Program::sync_visibility)) {
    Table table;
    table.title = "Barrier: sync-visibility, one barrier per team";
    table.columns = {right("t"),       right("longest wait s"), right(kIntervalHeader),
                     right("CV"),      right("median wait s"),  right(kIntervalHeader),
                     right("total s"), right(kIntervalHeader),  right("CV")};
    for (const auto& row : figures.sync_visibility) {
      // Three statistics share the row: longest wait, median wait and whole region. The median
      // wait has an interval but no CV, which is why there are three interval columns and only two
      // CV columns.
      table.rows.push_back({std::to_string(row.threads), seconds_cell(row.longest_wait.median),
                            interval_cell(row.longest_wait), cv_cell(row.longest_wait),
                            seconds_cell(row.median_wait.median), interval_cell(row.median_wait),
                            seconds_cell(row.execution.median), interval_cell(row.execution),
                            cv_cell(row.execution)});
    }
    table.notes.push_back(interval_note());
    table.notes.push_back("per run the longest and the median wait over the team's threads, then "
                          "the median over the repetitions; total = the whole region, team "
                          "start-up and printing included");
    tables.push_back(std::move(table));
  }
  // Also asks for the figure itself, because the single row is built from it; without a usable
  // measurement the whole table is left out.
  if (measured(suite, Program::solo_visibility) && figures.solo_visibility) {
    Table table;
    table.title = "No team: solo-visibility";
    table.columns = {left("program"), right("median s"), right(kIntervalHeader), right("min s"),
                     right("max s"),   right("CV")};
    const Statistics& s = *figures.solo_visibility;
    table.rows.push_back({"solo-visibility", seconds_cell(s.median), interval_cell(s),
                          seconds_cell(s.min), seconds_cell(s.max), cv_cell(s)});
    table.notes.push_back(interval_note());
    tables.push_back(std::move(table));
  }
  if (measured(suite, Program::rank_total)) {
    Table table;
    table.title = "Distributed sum: rank-total, 1,000,000 integers per rank";
    table.columns = {right("P"),  right("computation s"),   right(kIntervalHeader),
                     right("CV"), right("communication s"), right(kIntervalHeader),
                     right("CV")};
    for (const auto& row : figures.rank_total) {
      // Communication is optional, and a world of one rank has no sending rank to time. Its three
      // cells then show "-", which keeps the row at seven cells.
      table.rows.push_back(
          {std::to_string(row.ranks), seconds_cell(row.computation.median),
           interval_cell(row.computation), cv_cell(row.computation),
           row.communication ? seconds_cell(row.communication->median) : "-",
           row.communication ? interval_cell(*row.communication) : "-",
           row.communication ? cv_cell(*row.communication) : "-"});
    }
    table.notes.push_back(interval_note());
    table.notes.push_back("per run the longest computation time over all ranks and the longest "
                          "send over ranks 1..P-1, then the median over the repetitions");
    tables.push_back(std::move(table));
  }
  Table failures;
  failures.title = "Failed runs";
  failures.columns = {left("program"), right("setting"), right("rep"), left("why")};
  // Collects runs whose ok flag is false, with the reason stored in the record. A failed
  // validation check is reported by validation_table instead.
  for (const auto& run : suite.runs) {
    if (!run.ok) {
      failures.rows.push_back({std::string(suite::program_name(run.step.program)),
                               std::to_string(run.step.setting),
                               std::to_string(run.step.repetition), run.failure});
    }
  }
  // Without failures the table is dropped, so its presence alone says that something went wrong.
  if (!failures.rows.empty()) {
    failures.notes.push_back("their output is kept in results.json under \"runs\"");
    tables.push_back(std::move(failures));
  }
  return tables;
}

// The title carries the verdict and the rows list only failed checks. With 2 failures among 40
// checks it reads "Validation: FAILED (2 of 40 checks)", followed by two rows.
Table validation_table(const Validation& validation, bool interrupted) {
  Table table;
  table.columns = {left("check"), left("found")};
  const std::size_t failed = validation.failed();
  if (failed == 0) {
    // An interrupted run can still pass, since only the checks that were made are counted; the
    // suffix warns that the suite didn't finish.
    table.title = fmt::format("Validation: PASSED ({} checks){}", validation.checks.size(),
                              interrupted ? ", but the run was interrupted" : "");
  } else {
    table.title = fmt::format("Validation: FAILED ({} of {} checks){}", failed,
                              validation.checks.size(), interrupted ? ", run interrupted" : "");
  }
  for (const auto& check : validation.checks) {
    if (!check.passed) {
      table.rows.push_back({check.name, check.detail});
    }
  }
  // After a full pass there are no rows, so the header is hidden and just the title remains.
  table.show_header = !table.rows.empty();
  return table;
}

}  // namespace report
