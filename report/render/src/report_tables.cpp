#include "report/render/report_tables.hpp"

#include <fmt/format.h>

#include <algorithm>

#include "report/analysis/amdahl_fit.hpp"
#include "report/analysis/repeat.hpp"
#include "report/analysis/timing.hpp"
#include "report/render/units.hpp"

namespace report {

namespace {

std::string plural(int count, std::string_view one, std::string_view many) {
  return fmt::format("{} {}", count, count == 1 ? one : many);
}

bool measured(const SuiteRun& suite, Program program) { return suite.settings.measures(program); }

// Only the settings that the programs being run use.
std::string runs_text(const SuiteRun& suite) {
  const Settings& s = suite.settings;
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
  parts.push_back(s.auto_repetitions ? auto_repetitions_text(*s.auto_repetitions)
                                     : plural(s.repetitions, "repetition", "repetitions"));
  parts.push_back(fmt::format("time-out {} s", s.timeout.count()));
  std::string text;
  for (const auto& part : parts) {
    text += (text.empty() ? "" : "; ") + part;
  }
  return text;
}

// The measurements whose median moves when the values of disturbed runs are
// left out: their rows in the figure tables are marked.
class Disturbance {
 public:
  explicit Disturbance(const std::vector<Sample>& samples)
      : all_(measurements_from_samples(samples)),
        quiet_(measurements_from_samples(undisturbed_samples(samples))) {}

  bool moves(const MeasurementKey& key) const {
    const auto all = all_.find(key);
    if (all == all_.end()) {
      return false;
    }
    const auto quiet = quiet_.find(key);
    if (quiet == quiet_.end()) {
      return true;
    }
    return quiet->second.size() != all->second.size() &&
           suite::median_of(quiet->second) != suite::median_of(all->second);
  }
  bool moves(Program program, std::initializer_list<Quantity> quantities, int count) const {
    return std::ranges::any_of(quantities, [&](Quantity quantity) {
      return moves(MeasurementKey{program, quantity, count});
    });
  }
  const Measurements& all() const { return all_; }
  const Measurements& quiet() const { return quiet_; }

 private:
  Measurements all_;
  Measurements quiet_;
};

constexpr std::string_view kDisturbedMark = " *";

std::string disturbed_note(const SuiteRun& suite) {
  return fmt::format("marked *: the median moved by runs disturbed by other processes (more "
                     "than {:g} core{} beside them): see \"Medians with and without disturbed "
                     "samples\"",
                     suite.settings.disturbed_threshold_cores,
                     suite.settings.disturbed_threshold_cores <= 1.0 ? "" : "s");
}

// Marks the row's first cell, and notes the mark under the table once.
void mark_if(Table& table, bool moved, const SuiteRun& suite) {
  if (!moved) {
    return;
  }
  table.rows.back().front() += kDisturbedMark;
  const std::string note = disturbed_note(suite);
  if (std::ranges::find(table.notes, note) == table.notes.end()) {
    table.notes.push_back(note);
  }
}

Column left(std::string header) { return Column{std::move(header), Align::left}; }
Column right(std::string header) { return Column{std::move(header), Align::right}; }

// The times of a scaling table's two time columns, for their unit.
TimeColumn scaling_time_column(const std::vector<ScalingRow>& rows,
                               const std::optional<Statistics>& seq_sum) {
  std::vector<double> times;
  for (const auto& row : rows) {
    times.push_back(row.time.median);
    times.push_back(row.time.min);
  }
  if (seq_sum) {
    times.push_back(seq_sum->median);
  }
  return time_column(times);
}

// Karp-Flatt's e reads a loss as serial work: at a point the model finds
// bandwidth-bound the loss is the memory's, and the cell says so.
constexpr const char* kBandwidthNotSerial = "bandwidth";

std::vector<std::string> scaling_cells(const ScalingRow& row, const TimeColumn& time,
                                       bool serial_explains = true) {
  return {std::to_string(row.threads),
          time.cell(row.time.median),
          interval_cell(row.time, time),
          time.cell(row.time.min),
          cv_cell(row.time),
          ratio_cell(row.speedup_vs_seq, row.speedup_vs_seq_range),
          ratio_cell(row.speedup_vs_one, row.speedup_vs_one_range),
          efficiency_cell(row.efficiency, row.efficiency_range, row.efficiency_within_noise),
          !serial_explains            ? kBandwidthNotSerial
          : row.karp_flatt_within_noise ? kWithinNoise
                                        : ratio_cell(row.karp_flatt, row.karp_flatt_range),
          gb_cell(row.gb_per_s, row.gb_per_s_range)};
}

std::vector<Column> scaling_columns(std::string first, const TimeColumn& time) {
  return {right(std::move(first)), right(time.header("median")), right(interval_header(time)),
          right(time.header("min")),
          right("CV"),             right("S/seq"),    right("S/t=1"),
          right("E"),              right("Karp-Flatt"), right("GB/s")};
}

// What the interval column and the bracketed figures are; once per table.
std::string interval_note() {
  return fmt::format("{} (n): distribution-free {:.0f} % interval of the median from the order "
                     "statistics of its n repetitions; \"too few\": {}; (a-b) beside a "
                     "figure: the interval its medians' intervals give",
                     kIntervalHeader, suite::kMedianConfidence * 100.0, too_few_for_interval_text());
}

std::string scaling_note(const Figures& figures) {
  return fmt::format(
      "speed-up S/seq = T(seq-sum)/T(t) and S/t=1 = T(1)/T(t); parallel efficiency E = S/t; "
      "Karp-Flatt serial fraction e = (1/S - 1/t)/(1 - 1/t); E and e with S against {}; all "
      "from medians; GB/s = 8 bytes x values / median; \"{}\": above 100 % but the interval "
      "reaches 100 %; Karp-Flatt \"{}\": below 0 but the interval reaches 0; \"{}\": the "
      "model finds the point bandwidth-bound, so its loss is memory bandwidth, which e would "
      "misread as serial work",
      figures.efficiency_baseline, kEfficiencyWithinNoise, kWithinNoise, kBandwidthNotSerial);
}

// Why a measured program's table has no rows, in one line.
std::string empty_reason(const SuiteRun& suite, Program program) {
  const bool failed = std::ranges::any_of(
      suite.runs, [program](const RunRecord& run) { return run.step.program == program && !run.ok; });
  if (failed) {
    return "its runs failed (see Failed runs)";
  }
  return suite.interrupted ? "the run was interrupted before it ran" : "no run of it read cleanly";
}

// A section that has nothing to show: its title and why, in one line.
Table empty_section(std::string title, const std::string& why) {
  Table table;
  table.title = std::move(title) + ": nothing to show, " + why;
  table.show_header = false;
  return table;
}

// A measured program whose rows are all missing gets one line saying why
// instead of a header over nothing.
void add_section(std::vector<Table>& tables, Table table, const SuiteRun& suite, Program program) {
  if (table.rows.empty()) {
    tables.push_back(empty_section(table.title, empty_reason(suite, program)));
  } else {
    tables.push_back(std::move(table));
  }
}

// The notes under each strong-scaling table.
void add_scaling_notes(Table& table, const Figures& figures) {
  table.notes.push_back(scaling_note(figures));
  table.notes.push_back(interval_note());
}

// seq-sum's one row above omp-sum's rows, against one time unit.
// Whether e explains the loss at (program, t): everywhere without a model.
bool serial_explains(const CostModel* model, Program program, int threads) {
  return model == nullptr || serial_fraction_explains(*model, program, threads);
}

Table sum_table(const SuiteRun& suite, const Figures& figures, const Disturbance& disturbance,
                const CostModel* model) {
  const bool seq = measured(suite, Program::seq_sum);
  const bool omp = measured(suite, Program::omp_sum);
  Table table;
  table.title = fmt::format("Sum of 100,000,000 doubles: {}",
                            seq && omp ? "seq-sum (t = 1, no OpenMP) and omp-sum"
                            : seq      ? "seq-sum (t = 1, no OpenMP)"
                                       : "omp-sum");
  const TimeColumn time = scaling_time_column(figures.omp_sum, figures.seq_sum);
  table.columns = scaling_columns("t", time);
  table.columns.insert(table.columns.begin(), left("program"));
  if (figures.seq_sum) {
    const Statistics& s = *figures.seq_sum;
    table.rows.push_back({"seq-sum", "1", time.cell(s.median), interval_cell(s, time),
                          time.cell(s.min), cv_cell(s), "1.000", "-", "-", "-",
                          gb_cell(*figures.seq_sum_gb_per_s, figures.seq_sum_gb_per_s_range)});
    mark_if(table, disturbance.moves(Program::seq_sum, {Quantity::time}, 1), suite);
  }
  for (const auto& row : figures.omp_sum) {
    auto cells =
        scaling_cells(row, time, serial_explains(model, Program::omp_sum, row.threads));
    cells.insert(cells.begin(), "omp-sum");
    table.rows.push_back(std::move(cells));
    mark_if(table, disturbance.moves(Program::omp_sum, {Quantity::time}, row.threads), suite);
  }
  add_scaling_notes(table, figures);
  return table;
}

Table strong_scaling_table(const SuiteRun& suite, const Figures& figures,
                           const Disturbance& disturbance, const CostModel* model) {
  Table table;
  table.title = "Strong scaling: sweep-fixed, one array of 100,000,000 doubles, one pass per t";
  const TimeColumn time = scaling_time_column(figures.sweep_fixed, std::nullopt);
  table.columns = scaling_columns("t", time);
  for (const auto& row : figures.sweep_fixed) {
    table.rows.push_back(
        scaling_cells(row, time, serial_explains(model, Program::sweep_fixed, row.threads)));
    mark_if(table, disturbance.moves(Program::sweep_fixed, {Quantity::time}, row.threads),
            suite);
  }
  add_scaling_notes(table, figures);
  return table;
}

Table weak_scaling_table(const SuiteRun& suite, const Figures& figures,
                         const Disturbance& disturbance) {
  Table table;
  table.title = "Weak scaling: sweep-grow, 10,000,000 doubles per thread";
  std::vector<double> times;
  for (const auto& row : figures.sweep_grow) {
    times.insert(times.end(), {row.time.median, row.time.min});
  }
  const TimeColumn time = time_column(times);
  table.columns = {right("t"),  right("values"), right(time.header("median")),
                   right(interval_header(time)), right(time.header("min")), right("CV"),
                   right("weak E"), right("GB/s")};
  for (const auto& row : figures.sweep_grow) {
    table.rows.push_back({std::to_string(row.threads), std::to_string(row.values),
                          time.cell(row.time.median), interval_cell(row.time, time),
                          time.cell(row.time.min), cv_cell(row.time),
                          efficiency_cell(row.weak_efficiency, row.weak_efficiency_range,
                                          row.weak_efficiency_within_noise),
                          gb_cell(row.gb_per_s, row.gb_per_s_range)});
    mark_if(table, disturbance.moves(Program::sweep_grow, {Quantity::time}, row.threads),
            suite);
  }
  table.notes.push_back(fmt::format(
      "weak-scaling efficiency E = median T(1) / median T(t): 100% when t threads sum t times "
      "the data in the time one thread sums its share; \"{}\": above 100 % but the interval "
      "reaches 100 %",
      kEfficiencyWithinNoise));
  table.notes.push_back(interval_note());
  return table;
}

Table barrier_table(const SuiteRun& suite, const Figures& figures,
                    const Disturbance& disturbance) {
  Table table;
  table.title = "Barrier: sync-visibility, one barrier per team";
  std::vector<double> waits;
  std::vector<double> totals;
  for (const auto& row : figures.sync_visibility) {
    waits.insert(waits.end(), {row.longest_wait.median, row.median_wait.median});
    totals.push_back(row.execution.median);
  }
  const TimeColumn wait = time_column(waits);
  const TimeColumn total = time_column(totals);
  table.columns = {right("t"),
                   right(wait.header("longest wait")),
                   right(interval_header(wait)),
                   right("CV"),
                   right(wait.header("median wait")),
                   right(interval_header(wait)),
                   right(total.header("total")),
                   right(interval_header(total)),
                   right("CV")};
  for (const auto& row : figures.sync_visibility) {
    table.rows.push_back({std::to_string(row.threads), wait.cell(row.longest_wait.median),
                          interval_cell(row.longest_wait, wait), cv_cell(row.longest_wait),
                          wait.cell(row.median_wait.median), interval_cell(row.median_wait, wait),
                          total.cell(row.execution.median), interval_cell(row.execution, total),
                          cv_cell(row.execution)});
    mark_if(table,
            disturbance.moves(Program::sync_visibility,
                              {Quantity::barrier_longest, Quantity::barrier_median,
                               Quantity::execution},
                              row.threads),
            suite);
  }
  table.notes.push_back(interval_note());
  table.notes.push_back("per run the longest and the median wait over the team's threads, then "
                        "the median over the repetitions; total = the whole region, team "
                        "start-up and printing included; the programs print whole "
                        "microseconds");
  return table;
}

Table no_team_table(const SuiteRun& suite, const Figures& figures,
                    const Disturbance& disturbance) {
  Table table;
  table.title = "No team: solo-visibility";
  if (figures.solo_visibility) {
    const Statistics& s = *figures.solo_visibility;
    const TimeColumn time = time_column({s.median, s.min, s.max});
    table.columns = {left("program"),           right(time.header("median")),
                     right(interval_header(time)), right(time.header("min")),
                     right(time.header("max")),  right("CV")};
    table.rows.push_back({"solo-visibility", time.cell(s.median), interval_cell(s, time),
                          time.cell(s.min), time.cell(s.max), cv_cell(s)});
    mark_if(table, disturbance.moves(Program::solo_visibility, {Quantity::execution}, 1), suite);
    table.notes.push_back(interval_note());
  }
  return table;
}

Table distributed_sum_table(const SuiteRun& suite, const Figures& figures,
                            const Disturbance& disturbance) {
  Table table;
  table.title = "Distributed sum: rank-total, 1,000,000 integers per rank";
  std::vector<double> computations;
  std::vector<double> sends;
  for (const auto& row : figures.rank_total) {
    computations.push_back(row.computation.median);
    if (row.communication) {
      sends.push_back(row.communication->median);
    }
  }
  const TimeColumn computation = time_column(computations);
  const TimeColumn send = time_column(sends);
  table.columns = {right("P"),
                   right(computation.header("computation")),
                   right(interval_header(computation)),
                   right("CV"),
                   right(send.header("communication")),
                   right(interval_header(send)),
                   right("CV")};
  for (const auto& row : figures.rank_total) {
    table.rows.push_back(
        {std::to_string(row.ranks), computation.cell(row.computation.median),
         interval_cell(row.computation, computation), cv_cell(row.computation),
         row.communication ? send.cell(row.communication->median) : "-",
         row.communication ? interval_cell(*row.communication, send) : "-",
         row.communication ? cv_cell(*row.communication) : "-"});
    mark_if(table,
            disturbance.moves(Program::rank_total,
                              {Quantity::computation_longest, Quantity::communication_longest},
                              row.ranks),
            suite);
  }
  table.notes.push_back(interval_note());
  table.notes.push_back("per run the longest computation time over all ranks and the longest "
                        "send over ranks 1..P-1, then the median over the repetitions");
  return table;
}

// The mark's note under the table's own notes.
void move_disturbed_note_last(std::vector<Table>& tables, const SuiteRun& suite) {
  const std::string note = disturbed_note(suite);
  for (auto& table : tables) {
    // std::stable_partition, not the ranges one, which clang 14 cannot
    // instantiate with this standard library.
    std::stable_partition(table.notes.begin(), table.notes.end(),
                          [&note](const std::string& n) { return n != note; });
  }
}

// No rows when no median moves.
Table disturbed_medians_table(const Disturbance& disturbance) {
  Table moved;
  moved.title = "Medians with and without disturbed samples";
  moved.columns = {left("program"), left("quantity"), right("count"), right("disturbed"),
                   right("median s"), right("without s")};
  for (const auto& [key, values] : disturbance.all()) {
    if (!disturbance.moves(key)) {
      continue;
    }
    const auto quiet = disturbance.quiet().find(key);
    const std::size_t kept = quiet == disturbance.quiet().end() ? 0 : quiet->second.size();
    moved.rows.push_back({std::string(suite::program_name(key.program)),
                          std::string(quantity_name(key.quantity)), std::to_string(key.count),
                          fmt::format("{} of {}", values.size() - kept, values.size()),
                          seconds_cell(suite::median_of(values)),
                          kept == 0 ? "-" : seconds_cell(suite::median_of(quiet->second))});
  }
  if (!moved.rows.empty()) {
    moved.notes.push_back("without = the median of the values of the runs that were not "
                          "disturbed; \"-\" when every run was");
  }
  return moved;
}

// No rows when every run succeeded.
Table failed_runs_table(const SuiteRun& suite) {
  Table failures;
  failures.title = "Failed runs";
  failures.columns = {left("program"), right("setting"), right("rep"), left("why")};
  for (const auto& run : suite.runs) {
    if (!run.ok) {
      failures.rows.push_back({std::string(suite::program_name(run.step.program)),
                               std::to_string(run.step.setting),
                               std::to_string(run.step.repetition), run.failure});
    }
  }
  if (!failures.rows.empty()) {
    failures.notes.push_back("their output is kept in results.json under \"runs\"");
  }
  return failures;
}

// Tables that only exist when they have rows.
void add_if_rows(std::vector<Table>& tables, Table table) {
  if (!table.rows.empty()) {
    tables.push_back(std::move(table));
  }
}

}  // namespace

std::string seconds_cell(double seconds) { return fmt::format("{:.6f}", seconds); }

std::string interval_cell(const Statistics& stats, const TimeColumn& time) {
  if (stats.count == 0) {
    return "-";
  }
  if (!stats.median_interval) {
    return fmt::format("too few ({} of {})", stats.count, suite::repetitions_for_interval());
  }
  return fmt::format("{}-{} ({})", time.cell(stats.median_interval->low),
                     time.cell(stats.median_interval->high), stats.count);
}

std::string interval_header(const TimeColumn& time) {
  return time.header(kIntervalHeader) + " (n)";
}

std::string ratio_cell(const std::optional<double>& ratio, const std::optional<Range>& range) {
  if (!ratio || !range) {
    return ratio_cell(ratio);
  }
  return fmt::format("{:.3f} ({:.3f}-{:.3f})", *ratio, range->low, range->high);
}

std::string efficiency_cell(const std::optional<double>& fraction, const std::optional<Range>& range,
                            bool within_noise) {
  if (within_noise) {
    return kEfficiencyWithinNoise;
  }
  if (!fraction || !range) {
    return percent_cell(fraction);
  }
  return fmt::format("{:.1f}% ({:.1f}-{:.1f}%)", *fraction * 100.0, range->low * 100.0,
                     range->high * 100.0);
}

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
  table.show_header = false;
  std::string caches;
  for (const auto& cache : t.caches) {
    caches += (caches.empty() ? "" : ", ") + cache;
  }
  std::string omp;
  for (const auto& [name, value] : c.omp_settings) {
    omp += (omp.empty() ? "" : " ") + name + "=" + value;
  }
  table.rows = {
      {"date", c.date},
      {"host", c.host},
      {"CPU", fmt::format("{} ({}, {}, {}, {})", t.cpu_model.empty() ? "unknown model" : t.cpu_model,
                          plural(t.packages, "package", "packages"),
                          plural(t.cores, "core", "cores"),
                          plural(t.hardware_threads, "hardware thread", "hardware threads"),
                          plural(t.numa_nodes, "NUMA node", "NUMA nodes"))},
      {"usable", fmt::format("{} (the cores this process may run on: affinity mask {} CPUs, "
                             "cgroup quota {})",
                             plural(c.usable_cores, "core", "cores"), c.affinity_cpus,
                             c.quota_cpus ? fmt::format("{:.2f} CPUs", *c.quota_cpus)
                                          : std::string("none"))},
      {"caches", caches.empty() ? "unknown" : caches},
      {"memory", fmt::format("{:.1f} GiB", static_cast<double>(t.memory_bytes) / (1ull << 30))},
      {"kernel", c.kernel},
      {"compiler", fmt::format("{} ({} build: {})", c.compiler, c.build_type, c.cxx_flags)},
      {"OpenMP", c.openmp_version},
      {"MPI", c.mpi_version},
      {"pinning", c.pinned ? "on (OMP_PROC_BIND=close, OMP_PLACES=cores)"
                           : "off (OMP_PROC_BIND=false)"},
      {"OMP_*", omp},
      {"malloc",
       fmt::format("huge pages {} (GLIBC_TUNABLES={}; transparent huge pages: {})",
                   c.huge_pages ? "on" : "off (--no-huge-pages)",
                   c.glibc_tunables.empty() ? "unset" : c.glibc_tunables,
                   c.transparent_huge_pages)},
      {"governor", c.governor},
      {"load at start", c.load_at_start ? load_text(*c.load_at_start) : "not readable"},
      {"CPUs allowed", c.allowed_cpu_count > 0
                           ? fmt::format("{} ({})", c.allowed_cpu_count, c.allowed_cpus)
                           : "not known"},
      {"runs", runs_text(suite)},
  };
  if (c.slurm) {
    table.rows.insert(table.rows.begin() + 2, {"Slurm", slurm_job_text(*c.slurm)});
  }
  for (const auto& warning : c.warnings) {
    table.notes.push_back("WARNING: " + warning);
  }
  return table;
}

std::vector<Table> figure_tables(const SuiteRun& suite, const Figures& figures,
                                 const CostModel* model) {
  std::vector<Table> tables;
  const bool seq = measured(suite, Program::seq_sum);
  const bool omp = measured(suite, Program::omp_sum);
  const Disturbance disturbance(suite.samples);
  if (seq || omp) {
    add_section(tables, sum_table(suite, figures, disturbance, model), suite,
                omp && !figures.seq_sum ? Program::omp_sum : Program::seq_sum);
  }
  if (measured(suite, Program::sweep_fixed)) {
    add_section(tables, strong_scaling_table(suite, figures, disturbance, model), suite,
                Program::sweep_fixed);
  }
  if (measured(suite, Program::sweep_grow)) {
    add_section(tables, weak_scaling_table(suite, figures, disturbance), suite,
                Program::sweep_grow);
  }
  if (measured(suite, Program::sync_visibility)) {
    add_section(tables, barrier_table(suite, figures, disturbance), suite,
                Program::sync_visibility);
  }
  if (measured(suite, Program::solo_visibility)) {
    add_section(tables, no_team_table(suite, figures, disturbance), suite,
                Program::solo_visibility);
  }
  if (measured(suite, Program::rank_total)) {
    add_section(tables, distributed_sum_table(suite, figures, disturbance), suite,
                Program::rank_total);
  }
  move_disturbed_note_last(tables, suite);
  add_if_rows(tables, disturbed_medians_table(disturbance));
  add_if_rows(tables, failed_runs_table(suite));
  return tables;
}

Table timing_table(const TimingVerdict& verdict) {
  Table table;
  table.title = verdict.text;
  table.show_header = false;
  table.notes.push_back(fmt::format(
      "a run is disturbed when other processes (and the hypervisor's other guests) used more "
      "than {:g} core{} beside it, beyond the counters' resolution; from /proc/stat around each "
      "run, less the run's own CPU time",
      verdict.threshold_cores, verdict.threshold_cores <= 1.0 ? "" : "s"));
  if (const auto& test = verdict.drift.test) {
    table.notes.push_back(fmt::format(
        "the rounds are steady when Friedman's test over the {} sums' times measured in each of "
        "the {} rounds finds no round ranked slower than noise allows (p < {:g}) by at least "
        "{:.0f} %: here p = {:.2g}, the slowest round {:.2f}× the fastest",
        verdict.drift.measurements, verdict.drift.rounds, kDriftAlpha,
        (kDriftMinimumEffect - 1.0) * 100.0, test->p_value, verdict.drift.spread));
  }
  return table;
}

Table validation_table(const Validation& validation, bool interrupted, std::size_t steps_done,
                       std::size_t steps_planned) {
  Table table;
  table.columns = {left("check"), left("found")};
  const std::size_t failed = validation.failed();
  const std::size_t checks = validation.checks.size();
  if (interrupted) {
    // Checks of part of a run cannot pass the run: what was not run was not
    // checked.
    table.title = fmt::format("Validation: interrupted after {} of {} steps; {}", steps_done,
                              steps_planned,
                              failed == 0 ? fmt::format("the {} checks of those done hold", checks)
                                          : fmt::format("{} of the {} checks of those done failed",
                                                        failed, checks));
  } else if (failed == 0) {
    table.title = fmt::format("Validation: PASSED ({} checks)", checks);
  } else {
    table.title = fmt::format("Validation: FAILED ({} of {} checks)", failed, checks);
  }
  for (const auto& check : validation.checks) {
    if (!check.passed) {
      table.rows.push_back({check.name, check.detail});
    }
  }
  table.show_header = !table.rows.empty();
  return table;
}

}  // namespace report
