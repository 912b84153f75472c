/*
 * Turns a suite run and its computed figures into Table values: title, columns, rows of formatted
 * text, notes and glossary entries. Each timing table is built in the same order: the medians are
 * collected to choose one TimeColumn, the rows are written with it, and add_flags then appends a
 * last column, so the rows must be complete by then. figure_tables builds one Disturbance from the
 * samples and shares it among the builders, then passes their tables through add_section or
 * add_if_rows, which decide what an empty table becomes. The cell formatters print "-" or a short
 * phrase where a value is missing, so a row keeps its width whatever was measured.
 */
#include "report/render/report_tables.hpp"

#include <fmt/format.h>
#include <fmt/ranges.h>

#include <algorithm>
#include <cmath>
#include <map>

#include "report/analysis/amdahl_fit.hpp"
#include "report/analysis/repeat.hpp"
#include "report/analysis/timing.hpp"
#include "report/records/output_kept.hpp"
#include "report/records/pages_seen.hpp"
#include "report/render/units.hpp"

namespace report {

namespace {

// The count is always printed, and only exactly 1 takes the singular: 1 gives "1 core", 0 gives "0
// cores".
std::string plural(int count, std::string_view one, std::string_view many) {
  return fmt::format("{} {}", count, count == 1 ? one : many);
}

// Asks the settings, not the results: a program can be measured here and still have no figures,
// which is the case add_section explains to the reader.
bool measured(const SuiteRun& suite, Program program) { return suite.settings.measures(program); }

// Only the settings that the programs being run use.
std::string runs_text(const SuiteRun& suite) {
  // Each part below is added only if some chosen program runs at that kind of size, so a suite of
  // sequential programs does not list thread or rank counts it never used. The repetitions and the
  // time-out apply to every suite and are added unconditionally.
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
  // Automatic repetitions, when set, take the place of the fixed count; the two are never shown
  // together.
  parts.push_back(s.auto_repetitions ? auto_repetitions_text(*s.auto_repetitions)
                                     : plural(s.repetitions, "repetition", "repetitions"));
  parts.push_back(fmt::format("time-out {} s", s.timeout.count()));
  std::string text;
  for (const auto& part : parts) {
    // The separator goes before every part but the first, giving text such as "threads ...; 5
    // repetitions; time-out 60 s".
    text += (text.empty() ? "" : "; ") + part;
  }
  return text;
}

// The measurements whose median moves when the values of disturbed runs are
// left out: their rows in the figure tables are marked.
class Disturbance {
 public:
  // Both sets are grouped by the same key, so one measurement can be looked up in each and its two
  // medians compared.
  explicit Disturbance(const std::vector<Sample>& samples)
      : all_(measurements_from_samples(samples)),
        quiet_(measurements_from_samples(undisturbed_samples(samples))) {}

  // A key without samples has not moved. A key found only among all the samples lost every run to
  // disturbance and counts as moved, though there is no second median to compare.
  bool moves(const MeasurementKey& key) const {
    const auto all = all_.find(key);
    if (all == all_.end()) {
      return false;
    }
    const auto quiet = quiet_.find(key);
    if (quiet == quiet_.end()) {
      return true;
    }
    // Equal counts mean that nothing was left out, which settles the answer before any median is
    // taken. Different counts are not enough: 1, 2, 3 without 1 and 3 still has the median 2, so
    // that measurement does not move. The comparison is exact; the tolerance for small moves is
    // applied in disturbed_medians_table, not to the flags.
    return quiet->second.size() != all->second.size() &&
           suite::median_of(quiet->second) != suite::median_of(all->second);
  }
  // One moved quantity is enough to mark a row that shows several. The count is the row's team or
  // world size, and 1 for the programs without a team.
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

// The same constant writes the flag in the cells and its glossary entry, so the word a reader
// looks up is the word in the table.
constexpr std::string_view kDisturbedFlag = "disturbed";
// A fraction of the median, so 5 %. It decides only what disturbed_medians_table lists; a row in a
// figure table is flagged however small the move.
constexpr double kDisturbedMoveShown = 0.05;

GlossaryEntry disturbed_entry(const SuiteRun& suite) {
  return {std::string(kDisturbedFlag),
          fmt::format("flag: the median moved by runs that other processes disturbed (more than "
                      "{:g} core{} beside them); see \"Medians with and without disturbed "
                      "samples\"",
                      suite.settings.disturbed_threshold_cores,
                      suite.settings.disturbed_threshold_cores <= 1.0 ? "" : "s")};
}

// The percentage comes from the constant that noise_flags compares with, so the explanation
// follows a change of the threshold.
GlossaryEntry wide_entry() {
  return {"wide", fmt::format("flag: the median's interval reaches more than {:.0f} % of it from "
                              "the median, too wide to quote its last figure",
                              kWideInterval * 100.0)};
}

GlossaryEntry overlaps_entry() {
  return {"overlaps", "flag: the median's interval overlaps that of the neighbouring team size "
                      "or world, so the noise cannot tell the two apart"};
}

// Appends rather than replaces: add_flags has already put its own entries in the tables that call
// this afterwards.
void add_glossary(Table& table, const std::vector<GlossaryEntry>& entries) {
  table.glossary.insert(table.glossary.end(), entries.begin(), entries.end());
}

// The flags column after the table's cells: per row its noise flags and
// "disturbed" where disturbed runs move its median; a note counts the rows
// flagged, so a quiet run shows few or none.
void add_flags(Table& table, std::string_view subject, std::string_view label,
               const std::vector<int>& settings,
               const std::vector<const Statistics*>& stats, const std::vector<bool>& moved,
               const SuiteRun& suite) {
  // Row i of the table, entry i of settings and stats, and entry i of moved must describe the same
  // measurement; the lists are matched by position alone.
  std::vector<std::string> flags = noise_flags(label, settings, stats);
  std::size_t flagged = 0;
  std::size_t wide = 0;
  std::size_t overlapping = 0;
  std::size_t disturbed = 0;
  for (std::size_t i = 0; i < table.rows.size(); ++i) {
    // The lists may be shorter than the rows; a row beyond their end gets an empty cell instead of
    // a read past the end.
    std::string cell = i < flags.size() ? flags[i] : "";
    // The kinds are counted by searching for the words noise_flags writes, so rewording a flag
    // there without changing these searches would make the counts zero. A row with both flags adds
    // to both counts but only once to the flagged rows.
    wide += cell.find("wide") != std::string::npos ? 1 : 0;
    overlapping += cell.find("overlaps") != std::string::npos ? 1 : 0;
    if (i < moved.size() && moved[i]) {
      cell += (cell.empty() ? "" : ", ") + std::string(kDisturbedFlag);
      ++disturbed;
    }
    flagged += cell.empty() ? 0 : 1;
    // An empty cell is pushed as well, because every row needs a cell under the new column.
    table.rows[i].push_back(std::move(cell));
  }
  table.columns.push_back(Column{"flags", Align::left});
  table.glossary.push_back(wide_entry());
  table.glossary.push_back(overlaps_entry());
  table.glossary.push_back(disturbed_entry(suite));
  // The note names only the kinds that occur. With one row both wide and overlapping and its
  // neighbour overlapping, out of 6, it reads "2 of 6 rows flagged (1 wide, 2 overlapping; ...)":
  // the kinds can add up to more than the rows.
  if (flagged > 0) {
    std::vector<std::string> kinds;
    for (const auto& [count, word] : {std::pair{wide, "wide"}, std::pair{overlapping, "overlapping"},
                                      std::pair{disturbed, "disturbed"}}) {
      if (count > 0) {
        kinds.push_back(fmt::format("{} {}", count, word));
      }
    }
    table.notes.push_back(fmt::format("{}: {} of {} rows flagged ({}; see \"Words and formulas\")",
                                      subject, flagged, table.rows.size(),
                                      fmt::join(kinds, ", ")));
  }
}

Column left(std::string header) { return Column{std::move(header), Align::left}; }
Column right(std::string header) { return Column{std::move(header), Align::right}; }

// Karp-Flatt's e reads a loss as serial work: at a point the model finds
// bandwidth-bound the loss is the memory's, and the cell says so.
constexpr const char* kBandwidthNotSerial = "bandwidth";

// Makes the nine cells in the order of scaling_columns; a column added or moved in one must be
// changed in the other too. The program name is not among them, since only sum_table needs it and
// inserts it in front.
std::vector<std::string> scaling_cells(const ScalingRow& row, const TimeColumn& time,
                                       bool serial_explains = true) {
  // The serial fraction's cell is chosen in order: a bandwidth-bound point shows its word even if
  // the value is also within noise, then comes the within-noise wording, and only then the number
  // with its interval.
  return {std::to_string(row.threads),
          time.cell(row.time.median),
          interval_cell(row.time, time),
          cv_cell(row.time),
          ratio_cell(row.speedup_vs_seq, row.speedup_vs_seq_range),
          ratio_cell(row.speedup_vs_one, row.speedup_vs_one_range),
          efficiency_cell(row.efficiency, row.efficiency_range, row.efficiency_within_noise),
          !serial_explains            ? kBandwidthNotSerial
          : row.karp_flatt_within_noise ? kWithinNoise
                                        : ratio_cell(row.karp_flatt, row.karp_flatt_range),
          gb_cell(row.gb_per_s, row.gb_per_s_range)};
}

// The first header is a parameter, while the time headers come from the same TimeColumn as the
// cells, so the unit in the header is the one the numbers are printed in.
std::vector<Column> scaling_columns(std::string first, const TimeColumn& time) {
  return {right(std::move(first)),      right(time.header("median")),
          right(interval_header(time)), right("CV"),
          right("speed-up vs seq-sum"), right("speed-up vs t=1"),
          right("efficiency"),          right("serial fraction"),
          right("GB/s read")};
}

GlossaryEntry cv_entry() {
  return {"CV", "coefficient of variation of the runs: their standard deviation / their mean"};
}

// The words of the scaling tables, each said once in the glossary.
std::vector<GlossaryEntry> scaling_glossary(const Figures& figures) {
  // With T(1) = 8 s and T(4) = 2.5 s, and the speed-up taken against t = 1, these formulas give a
  // speed-up of 3.2, an efficiency of 80 % and e = (0.3125 - 0.25) / 0.75, about 0.083. The quoted
  // phrases are the constants the cells print, and the baseline is read from the figures because
  // it differs between suites.
  return {
      interval_entry(),
      cv_entry(),
      {"speed-up vs seq-sum", "T(seq-sum) / T(t), from the medians"},
      {"speed-up vs t=1", "T(1) / T(t) of the same program, from the medians"},
      {"efficiency", fmt::format("speed-up / t, with the speed-up against {}; \"{}\": above "
                                 "100 % but its interval reaches 100 %",
                                 figures.efficiency_baseline, kEfficiencyWithinNoise)},
      {"serial fraction",
       fmt::format("Karp-Flatt's e = (1/S - 1/t) / (1 - 1/t), S against {}; \"{}\": below 0 "
                   "but its interval reaches 0; \"{}\": the model finds the point "
                   "bandwidth-bound, so the loss is memory bandwidth, which e would misread as "
                   "serial work",
                   figures.efficiency_baseline, kWithinNoise, kBandwidthNotSerial)},
      {"GB/s read", "8 bytes x the values summed / the median time, in 10^9 bytes per second"}};
}

// Why a measured program's table has no rows, in one line. A run an
// interruption stopped did not fail.
std::string empty_reason(const SuiteRun& suite, Program program) {
  // The causes are tried from the most to the least specific. A failed run is reported even if the
  // suite was interrupted later, since the failure is what the reader can look into.
  const auto any_run = [&suite, program](auto&& which) {
    return std::ranges::any_of(suite.runs, [&](const RunRecord& run) {
      return run.step.program == program && which(run);
    });
  };
  if (any_run([](const RunRecord& run) { return !run.ok && !run.stopped; })) {
    return "its runs failed (see Failed runs)";
  }
  if (any_run([](const RunRecord& run) { return run.stopped; })) {
    return "the run was interrupted before a run of it ended";
  }
  // Reached when no run of the program failed or was stopped: either the interruption came before
  // its turn, or its runs ended well and still gave no figures.
  return suite.interrupted ? "the run was interrupted before it ran" : "no run of it read cleanly";
}

// A section that has nothing to show: its title and why, in one line.
Table empty_section(std::string title, const std::string& why) {
  // The whole message is in the title, so the header is switched off and no columns are needed.
  Table table;
  table.title = std::move(title) + ": nothing to show, " + why;
  table.show_header = false;
  return table;
}

// A measured program whose rows are all missing gets one line saying why
// instead of a header over nothing.
void add_section(std::vector<Table>& tables, Table table, const SuiteRun& suite, Program program) {
  // An empty table gives up only its title; its columns, notes and glossary are dropped, so no
  // words are explained that the report does not show.
  if (table.rows.empty()) {
    tables.push_back(empty_section(table.title, empty_reason(suite, program)));
  } else {
    tables.push_back(std::move(table));
  }
}

// Whether e explains the loss at (program, t): everywhere without a model.
bool serial_explains(const CostModel* model, Program program, int threads) {
  // The null test comes first and short-circuits, so the model is dereferenced only when there is
  // one.
  return model == nullptr || serial_fraction_explains(*model, program, threads);
}

// The rows' settings, headline statistics and disturbance, for the flags.
struct RowFlags {
  // Three parallel lists with one entry per table row, in row order, in the form add_flags takes.
  std::vector<int> settings;
  std::vector<const Statistics*> stats;
  std::vector<bool> moved;
  // Keeps the address of the statistics, not a copy. They must outlive the call to add_flags, so
  // callers pass references into the figures and never a temporary.
  void add(int setting, const Statistics& s, bool disturbed) {
    settings.push_back(setting);
    stats.push_back(&s);
    moved.push_back(disturbed);
  }
};

// seq-sum's one row above omp-sum's rows, against one time unit. seq-sum's
// row is flagged on its own: it is no neighbour of omp-sum's t = 1.
Table sum_table(const SuiteRun& suite, const Figures& figures, const Disturbance& disturbance,
                const CostModel* model) {
  // These say which programs were asked for and shape the title. Whether seq-sum's row exists is a
  // separate question, answered by figures.seq_sum: a program that was asked for may have no
  // result.
  const bool seq = measured(suite, Program::seq_sum);
  const bool omp = measured(suite, Program::omp_sum);
  Table table;
  table.title = fmt::format("Sum of 100,000,000 doubles: {}",
                            seq && omp ? "seq-sum (t = 1, no OpenMP) and omp-sum"
                            : seq      ? "seq-sum (t = 1, no OpenMP)"
                                       : "omp-sum");
  std::vector<double> times;
  for (const auto& row : figures.omp_sum) {
    times.push_back(row.time.median);
  }
  // seq-sum's median takes part in choosing the unit, so its time can be compared with omp-sum's
  // directly, without converting.
  if (figures.seq_sum) {
    times.push_back(figures.seq_sum->median);
  }
  const TimeColumn time = time_column(times);
  table.columns = scaling_columns("t", time);
  // Matches the name placed in front of each row's cells below; without it every header would
  // stand one column too far left.
  table.columns.insert(table.columns.begin(), left("program"));
  std::vector<std::string> seq_flags;
  bool seq_moved = false;
  // Ten cells, for the program column and the nine scaling columns. The speed-up against seq-sum
  // is 1.00 by definition, and the three figures that need a team are "-". The bandwidth is
  // dereferenced without a test, so the figures must set it whenever they set seq_sum.
  if (figures.seq_sum) {
    const Statistics& s = *figures.seq_sum;
    table.rows.push_back({"seq-sum", "1", time.cell(s.median), interval_cell(s, time),
                          cv_cell(s), "1.00", "-", "-", "-",
                          gb_cell(*figures.seq_sum_gb_per_s, figures.seq_sum_gb_per_s_range)});
    // Judged as a list of one, the row has no neighbours, so the only noise flag it can get is
    // "wide".
    seq_flags = noise_flags("t", {1}, {&s});
    seq_moved = disturbance.moves(Program::seq_sum, {Quantity::time}, 1);
  }
  RowFlags flags;
  for (const auto& row : figures.omp_sum) {
    auto cells =
        scaling_cells(row, time, serial_explains(model, Program::omp_sum, row.threads));
    cells.insert(cells.begin(), "omp-sum");
    table.rows.push_back(std::move(cells));
    flags.add(row.threads, row.time,
              disturbance.moves(Program::omp_sum, {Quantity::time}, row.threads));
  }
  if (figures.seq_sum) {
    // seq-sum's row first, then omp-sum's rows as neighbours of each other.
    flags.settings.insert(flags.settings.begin(), 1);
    // A null entry holds seq-sum's place in the list. noise_flags skips it both as a row and as a
    // neighbour, so omp-sum's t = 1 is never said to overlap it, while the other entries stay in
    // line with their rows.
    flags.stats.insert(flags.stats.begin(), nullptr);
    flags.moved.insert(flags.moved.begin(), seq_moved);
  }
  add_flags(table, seq && omp ? "seq-sum and omp-sum" : seq ? "seq-sum" : "omp-sum", "t",
            flags.settings, flags.stats, flags.moved, suite);
  // This must follow add_flags: only then is the last cell of the first row the flags cell. The
  // noise flag goes in front of what is there, so a row that is both reads "wide, disturbed", the
  // order the other rows use.
  if (figures.seq_sum && !seq_flags.empty() && !seq_flags.front().empty()) {
    std::string& cell = table.rows.front().back();
    cell = seq_flags.front() + (cell.empty() ? "" : ", " + cell);
  }
  add_glossary(table, scaling_glossary(figures));
  return table;
}

Table strong_scaling_table(const SuiteRun& suite, const Figures& figures,
                           const Disturbance& disturbance, const CostModel* model) {
  Table table;
  table.title = "Strong scaling: sweep-fixed, one array of 100,000,000 doubles, one pass per t";
  // A first pass over the rows gathers the medians, because the unit has to be known before any
  // cell or header is written.
  std::vector<double> times;
  for (const auto& row : figures.sweep_fixed) {
    times.push_back(row.time.median);
  }
  const TimeColumn time = time_column(times);
  table.columns = scaling_columns("t", time);
  RowFlags flags;
  for (const auto& row : figures.sweep_fixed) {
    table.rows.push_back(
        scaling_cells(row, time, serial_explains(model, Program::sweep_fixed, row.threads)));
    // The disturbance is looked up for the time alone, the one measured quantity this table's
    // figures are derived from.
    flags.add(row.threads, row.time,
              disturbance.moves(Program::sweep_fixed, {Quantity::time}, row.threads));
  }
  add_flags(table, "sweep-fixed", "t", flags.settings, flags.stats, flags.moved, suite);
  add_glossary(table, scaling_glossary(figures));
  return table;
}

Table weak_scaling_table(const SuiteRun& suite, const Figures& figures,
                         const Disturbance& disturbance) {
  Table table;
  table.title = "Weak scaling: sweep-grow, 10,000,000 doubles per thread";
  std::vector<double> times;
  for (const auto& row : figures.sweep_grow) {
    times.push_back(row.time.median);
  }
  const TimeColumn time = time_column(times);
  // Has columns of its own instead of scaling_columns: the work grows with t, so a speed-up or a
  // serial fraction for a fixed amount of work would not apply.
  table.columns = {right("t"),  right("values"), right(time.header("median")),
                   right(interval_header(time)), right("CV"),
                   right("weak-scaling efficiency"), right("GB/s read")};
  RowFlags flags;
  // If one thread takes 10 ms for its share and 8 threads take 12.5 ms for eight shares, the
  // efficiency is 10 / 12.5, or 80 %.
  for (const auto& row : figures.sweep_grow) {
    table.rows.push_back({std::to_string(row.threads), values_text(row.values),
                          time.cell(row.time.median), interval_cell(row.time, time),
                          cv_cell(row.time),
                          efficiency_cell(row.weak_efficiency, row.weak_efficiency_range,
                                          row.weak_efficiency_within_noise),
                          gb_cell(row.gb_per_s, row.gb_per_s_range)});
    flags.add(row.threads, row.time,
              disturbance.moves(Program::sweep_grow, {Quantity::time}, row.threads));
  }
  add_flags(table, "sweep-grow", "t", flags.settings, flags.stats, flags.moved, suite);
  add_glossary(table, {interval_entry(), cv_entry(),
                    {"weak-scaling efficiency",
                     fmt::format("median T(1) / median T(t): 100 % when t threads sum t times the "
                                 "data in the time one thread sums its share; \"{}\": above "
                                 "100 % but its interval reaches 100 %",
                                 kEfficiencyWithinNoise)},
                    {"GB/s read", "8 bytes x the values summed / the median time, in 10^9 bytes "
                                  "per second"}});
  return table;
}

// The programs print whole microseconds: a column of such times says so.
GlossaryEntry whole_microseconds_entry() {
  // The term must equal the suffix added to the headers in barrier_table, no_team_table and
  // distributed_sum_table, so that the reader finds it here.
  return {"(1 µs steps)", "the program prints its times in whole microseconds: a median of 3 "
                          "µs lies anywhere from 2.5 to 3.5 µs"};
}

Table barrier_table(const SuiteRun& suite, const Figures& figures,
                    const Disturbance& disturbance) {
  Table table;
  table.title = "Barrier: sync-visibility, one barrier per team";
  // Two lists, so two units: the waits and the whole region are scaled separately, and a long
  // region cannot force the waits into a unit too coarse for them. The median wait is printed in
  // the longest wait's unit, so the two can be compared.
  std::vector<double> waits;
  std::vector<double> totals;
  for (const auto& row : figures.sync_visibility) {
    waits.push_back(row.longest_wait.median);
    totals.push_back(row.execution.median);
  }
  const TimeColumn wait = time_column(waits);
  const TimeColumn total = time_column(totals);
  table.columns = {right("t"),
                   right(wait.header("longest wait") + " (1 µs steps)"),
                   right(interval_header(wait)),
                   right(wait.header("median wait")),
                   right(total.header("whole region")),
                   right(interval_header(total))};
  // The noise flags judge the longest wait only, while "disturbed" is set if the longest wait, the
  // median wait or the whole region moved. A row can therefore be marked disturbed with its
  // longest wait unchanged.
  RowFlags flags;
  for (const auto& row : figures.sync_visibility) {
    table.rows.push_back({std::to_string(row.threads), wait.cell(row.longest_wait.median),
                          interval_cell(row.longest_wait, wait),
                          wait.cell(row.median_wait.median), total.cell(row.execution.median),
                          interval_cell(row.execution, total)});
    flags.add(row.threads, row.longest_wait,
              disturbance.moves(Program::sync_visibility,
                                {Quantity::barrier_longest, Quantity::barrier_median,
                                 Quantity::execution},
                                row.threads));
  }
  add_flags(table, "sync-visibility", "t", flags.settings, flags.stats, flags.moved, suite);
  add_glossary(table, {interval_entry(), whole_microseconds_entry(),
                    {"longest wait", "per run the longest barrier wait over the team's threads, "
                                     "then the median over the runs; what one barrier costs is "
                                     "in the machine's limits (EPCC method), what skews the "
                                     "threads' arrival in the barrier table of the model"},
                    {"median wait", "per run the median wait over the team's threads, then the "
                                    "median over the runs"},
                    {"whole region", "the program's whole parallel region: the team's start, the "
                                     "reads, the barrier and the printing"}});
  return table;
}

Table no_team_table(const SuiteRun& suite, const Figures& figures,
                    const Disturbance& disturbance) {
  Table table;
  table.title = "No team: solo-visibility";
  // Without a result the table keeps its title but has no columns or rows, and add_section turns
  // it into the line that says why.
  if (figures.solo_visibility) {
    const Statistics& s = *figures.solo_visibility;
    const TimeColumn time = time_column({s.median});
    table.columns = {left("program"), right(time.header("median") + " (1 µs steps)"),
                     right(interval_header(time)), right(time.header("max"))};
    table.rows.push_back({"solo-visibility", time.cell(s.median), interval_cell(s, time),
                          time.cell(s.max)});
    // One row at setting 1 has no neighbour, so it can be flagged wide or disturbed but not
    // overlapping.
    RowFlags flags;
    flags.add(1, s, disturbance.moves(Program::solo_visibility, {Quantity::execution}, 1));
    add_flags(table, "solo-visibility", "t", flags.settings, flags.stats, flags.moved, suite);
    add_glossary(table, {interval_entry(), whole_microseconds_entry()});
  }
  return table;
}

Table distributed_sum_table(const SuiteRun& suite, const Figures& figures,
                            const Disturbance& disturbance) {
  Table table;
  table.title = "Distributed sum: rank-total, 1,000,000 integers per rank";
  std::vector<double> computations;
  // Worlds without a send add nothing here, so the list stays empty when P = 1 is the only world;
  // time_column is still called, because the headers need a unit.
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
                   right(computation.header("computation") + " (1 µs steps)"),
                   right(interval_header(computation)),
                   right(send.header("longest send")),
                   right(interval_header(send))};
  // RowFlags stores addresses, so the choice below between the send and the computation has to
  // name an object inside the figures; a copy made for the choice would be gone before add_flags
  // reads it.
  RowFlags flags;
  for (const auto& row : figures.rank_total) {
    table.rows.push_back(
        {std::to_string(row.ranks), computation.cell(row.computation.median),
         interval_cell(row.computation, computation),
         row.communication ? send.cell(row.communication->median) : "-",
         row.communication ? interval_cell(*row.communication, send) : "-"});
    // The send is what the worlds are compared by; a world of one has none.
    flags.add(row.ranks, row.communication ? *row.communication : row.computation,
              disturbance.moves(Program::rank_total,
                                {Quantity::computation_longest, Quantity::communication_longest},
                                row.ranks));
  }
  add_flags(table, "rank-total", "P", flags.settings, flags.stats, flags.moved, suite);
  add_glossary(table, {interval_entry(), whole_microseconds_entry(),
                    {"computation", "per run the longest computation time over all ranks, then "
                                    "the median over the runs"},
                    {"longest send", "per run the longest send over ranks 1 .. P-1 into rank 0, "
                                     "then the median over the runs"}});
  return table;
}

// No rows when no median moves.
Table disturbed_medians_table(const Disturbance& disturbance) {
  Table moved;
  moved.title = "Medians with and without disturbed samples";
  moved.columns = {left("program"), left("quantity"), right("t/P"), right("disturbed"),
                   right("median of all"), right("without the disturbed")};
  // A move within kDisturbedMoveShown of the median is within the noise of
  // five runs: counted, not listed. A measurement whose every run was
  // disturbed has no median without them: its program's sizes are named.
  std::size_t small_moves = 0;
  std::map<std::string, std::vector<int>> all_disturbed;
  // Walks over all the samples' measurements, not the quiet ones, since a measurement with every
  // run disturbed is missing from the quiet set and would otherwise go unnoticed.
  for (const auto& [key, values] : disturbance.all()) {
    if (!disturbance.moves(key)) {
      continue;
    }
    const std::string program(suite::program_name(key.program));
    const auto quiet = disturbance.quiet().find(key);
    const std::size_t kept = quiet == disturbance.quiet().end() ? 0 : quiet->second.size();
    // Handled before the medians are taken: with nothing kept, the quiet entry may not exist, and
    // reading its values below would go through the end iterator.
    if (kept == 0) {
      // Sizes are gathered under one "program quantity" text, so a program disturbed at several
      // sizes gets one note and not one per size.
      auto& sizes = all_disturbed[fmt::format("{} {}", program, quantity_name(key.quantity))];
      sizes.push_back(key.count);
      continue;
    }
    const double all = suite::median_of(values);
    const double without = suite::median_of(quiet->second);
    // The move is relative to the median of all runs. From 2.00 to 1.92 the ratio is 0.96, a move
    // of 4 %, which is only counted; from 2.00 to 1.80 it is 10 % and gets a row. A median of 0
    // cannot be divided by, so such a move is always listed.
    if (all != 0.0 && std::abs(without / all - 1.0) < kDisturbedMoveShown) {
      ++small_moves;
      continue;
    }
    // The first number is how many runs were left out: 5 values with 3 kept reads "2 of 5".
    moved.rows.push_back({program, std::string(quantity_name(key.quantity)),
                          std::to_string(key.count),
                          fmt::format("{} of {}", values.size() - kept, values.size()),
                          time_text(all), time_text(without)});
  }
  for (const auto& [measurement, sizes] : all_disturbed) {
    moved.notes.push_back(fmt::format("{}: every run disturbed at {}, so no median without them",
                                      measurement, fmt::join(sizes, ", ")));
  }
  if (small_moves > 0) {
    moved.notes.push_back(fmt::format("{} more moved by less than {:.0f} %, within the noise of "
                                      "their runs",
                                      small_moves, kDisturbedMoveShown * 100.0));
  }
  // With neither rows nor notes the table goes back as it is, and add_if_rows leaves it out of the
  // report.
  if (moved.rows.empty() && moved.notes.empty()) {
    return moved;
  }
  // When every move ended up in a note there are no rows, and a header would stand over nothing.
  moved.show_header = !moved.rows.empty();
  return moved;
}

// No rows when every run succeeded or was stopped by an interruption, which
// the report says already.
Table failed_runs_table(const SuiteRun& suite) {
  Table failures;
  failures.title = "Failed runs";
  failures.columns = {left("program"), right("setting"), right("rep"), left("why")};
  for (const auto& run : suite.runs) {
    // A stopped run is not ok either, so both flags are needed to tell a failure from an
    // interruption.
    if (!run.ok && !run.stopped) {
      failures.rows.push_back({std::string(suite::program_name(run.step.program)),
                               std::to_string(run.step.setting),
                               std::to_string(run.step.repetition), run.failure});
    }
  }
  // An empty text means there is nothing to say about cut output. The text is fetched before the
  // notes are written because it changes the wording of the first one.
  const std::string cut = output_cut_line(suite.output, suite.settings.output_allowance_bytes);
  if (!failures.rows.empty()) {
    failures.notes.push_back(cut.empty()
                                 ? "their output is kept in results.json under \"runs\""
                                 : "their output is kept in results.json under \"runs\", as far "
                                   "as the next line says");
  }
  // Must come directly after the note above, which points to "the next line". It is added without
  // failures too, so the section can consist of this note alone, without a header.
  if (!cut.empty()) {
    failures.notes.push_back(cut);
  }
  failures.show_header = !failures.rows.empty();
  return failures;
}

// Tables that only exist when they have rows or notes.
void add_if_rows(std::vector<Table>& tables, Table table) {
  // Unlike add_section, an empty table disappears without a word: having nothing disturbed or
  // failed needs no explanation.
  if (!table.rows.empty() || !table.notes.empty()) {
    tables.push_back(std::move(table));
  }
}

}  // namespace

// Six decimals reach down to whole microseconds: 0.0012344 prints as 0.001234, and anything under
// half a microsecond as 0.000000.
std::string seconds_cell(double seconds) { return fmt::format("{:.6f}", seconds); }

namespace {

// Joins two cases into one empty result: no statistics at all, as for the placeholder in
// sum_table, and statistics without an interval, as after a single run. Callers need only one
// test.
std::optional<Range> interval_of(const Statistics* stats) {
  if (stats == nullptr || !stats->median_interval) {
    return std::nullopt;
  }
  return Range{stats->median_interval->low, stats->median_interval->high};
}

}  // namespace

std::vector<std::string> noise_flags(std::string_view label, const std::vector<int>& settings,
                                     const std::vector<const Statistics*>& stats) {
  // One text per entry of stats, empty where there is nothing to say. The settings list must be at
  // least as long as stats, since a neighbour's setting is read by the same index without a check.
  std::vector<std::string> flags(stats.size());
  for (std::size_t i = 0; i < stats.size(); ++i) {
    const auto own = interval_of(stats[i]);
    if (!own) {
      continue;
    }
    // The farther end of the interval counts, not its full width. For a median of 10 and an
    // interval from 9 to 12 the reach is 2, or 20 % of the median, and that is compared with
    // kWideInterval. A median of 0 has no relative width and is never called wide.
    const double median = stats[i]->median;
    std::vector<std::string> parts;
    if (median != 0.0 &&
        std::max(median - own->low, own->high - median) > kWideInterval * std::abs(median)) {
      parts.emplace_back("wide");
    }
    std::vector<int> overlapping;
    // Only the rows directly before and after are compared, so the list must be in order of size
    // for them to be the neighbouring teams. The earlier one comes first, which fixes the order of
    // the settings in the text.
    for (const std::size_t j : {i - 1, i + 1}) {
      if (j >= stats.size()) {  // i - 1 wraps round for i = 0
        continue;
      }
      const auto other = interval_of(stats[j]);
      // The ends belong to the intervals, so 9 to 10 and 10 to 12 overlap. The test is symmetric:
      // if both rows have intervals, each names the other.
      if (other && other->low <= own->high && own->low <= other->high) {
        overlapping.push_back(settings[j]);
      }
    }
    // At most two neighbours can be found, so the first and last entries are the whole list. At t
    // = 4 between 2 and 8, overlapping both, the text is "overlaps t=2,8".
    if (!overlapping.empty()) {
      std::string text = fmt::format("overlaps {}={}", label, overlapping.front());
      if (overlapping.size() > 1) {
        text += fmt::format(",{}", overlapping.back());
      }
      parts.push_back(std::move(text));
    }
    for (const auto& part : parts) {
      flags[i] += (flags[i].empty() ? "" : ", ") + part;
    }
  }
  return flags;
}

std::string interval_cell(const Statistics& stats, const TimeColumn& time) {
  // Three cases: no runs give "-", runs without an interval give "one run", and otherwise both
  // ends are printed in the column's unit, followed by the number of runs, as in "1.20–1.30 (5)".
  if (stats.count == 0) {
    return "-";
  }
  if (!stats.median_interval) {
    return "one run";
  }
  return fmt::format("{}–{} ({})", time.cell(stats.median_interval->low),
                     time.cell(stats.median_interval->high), stats.count);
}

// The ending must match the term in interval_entry, which builds it from the same constant.
std::string interval_header(const TimeColumn& time) {
  return time.header(kIntervalHeader) + " (n)";
}

// The coverage falls quickly with few runs: 1 - 2/32 is 93.75 % at 5, 1 - 2/16 is 87.5 % at 4 and
// 1 - 2/8 is 75 % at 3. The three ranks are dereferenced without a test, so
// widest_median_interval_ranks has to give a result for each of these counts.
GlossaryEntry interval_entry() {
  return {fmt::format("{} (n)", kIntervalHeader),
          fmt::format("the distribution-free interval of the median from the order statistics "
                      "of its n runs: from {} runs on the narrowest that covers the median with "
                      "at least {:.0f} %; with fewer, the smallest to the largest run, which "
                      "covers it with 1 - 2/2^n ({:.4g} % at 5, {:.4g} % at 4, {:.4g} % at 3); "
                      "none for one run. (a–b) beside a figure: the interval its medians' "
                      "intervals give",
                      suite::repetitions_for_interval(), suite::kMedianConfidence * 100.0,
                      suite::widest_median_interval_ranks(5)->coverage * 100.0,
                      suite::widest_median_interval_ranks(4)->coverage * 100.0,
                      suite::widest_median_interval_ranks(3)->coverage * 100.0)};
}

// A ratio without a range falls back to the plain overload, which also prints "-" when the ratio
// itself is missing. With both, 3.2 between 3.1 and 3.35 reads "3.20 (3.10–3.35)".
std::string ratio_cell(const std::optional<double>& ratio, const std::optional<Range>& range) {
  if (!ratio || !range) {
    return ratio_cell(ratio);
  }
  return fmt::format("{:.2f} ({:.2f}–{:.2f})", *ratio, range->low, range->high);
}

// The noise wording is tested first and replaces the number, so an efficiency above 100 % that
// noise can explain is not quoted as a result. Otherwise 0.8 between 0.78 and 0.83 reads "80 %
// (78–83)".
std::string efficiency_cell(const std::optional<double>& fraction, const std::optional<Range>& range,
                            bool within_noise) {
  if (within_noise) {
    return kEfficiencyWithinNoise;
  }
  if (!fraction || !range) {
    return percent_cell(fraction);
  }
  return fmt::format("{:.0f} % ({:.0f}–{:.0f})", *fraction * 100.0, range->low * 100.0,
                     range->high * 100.0);
}

// The bandwidth is a plain number, so this cell has no "-" case; only the range can be missing.
std::string gb_cell(double gb_per_s, const std::optional<Range>& range) {
  if (!range) {
    return fmt::format("{:.1f}", gb_per_s);
  }
  return fmt::format("{:.1f} ({:.1f}–{:.1f})", gb_per_s, range->low, range->high);
}

std::string ratio_cell(const std::optional<double>& ratio) {
  return ratio ? fmt::format("{:.2f}", *ratio) : "-";
}

std::string percent_cell(const std::optional<double>& fraction) {
  return fraction ? fmt::format("{:.0f} %", *fraction * 100.0) : "-";
}

// The coefficient is stored as a fraction: 0.0123 prints as "1.2 %". It may be missing, and then
// the cell is "-" and not a misleading 0 %.
std::string cv_cell(const Statistics& stats) {
  if (!stats.cv) {
    return "-";
  }
  return fmt::format("{:.1f} %", *stats.cv * 100.0);
}

namespace {

// What the fill's page faults showed, after what was asked: "; got 2 MiB
// pages (...)", or nothing when no run says.
std::string pages_seen_text(const SuiteRun& suite) {
  // Brings its own "; " so that it can be appended to the malloc row as it is, and leaves no stray
  // separator when empty.
  const std::optional<std::string> seen = pages_seen(suite);
  return seen ? "; got " + *seen : "";
}

}  // namespace

Table context_table(const SuiteRun& suite) {
  const Context& c = suite.context;
  const Topology& t = c.topology;
  Table table;
  table.title = "Machine and settings";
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
  // The order here is the order in the report, and the Slurm row below is inserted by position, so
  // date and host have to stay the first two. The memory size is converted to double before the
  // division by 2^30, which keeps the fraction: 17179869184 bytes print as 16.0 GiB.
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
       fmt::format("huge pages {} (GLIBC_TUNABLES={}; transparent huge pages: {}){}",
                   c.huge_pages ? "asked for" : "off",
                   c.glibc_tunables.empty() ? "unset" : c.glibc_tunables,
                   c.transparent_huge_pages, pages_seen_text(suite))},
      {"governor", c.governor},
      {"load at start", c.load_at_start ? load_text(*c.load_at_start) : "not readable"},
      {"CPUs allowed", c.allowed_cpu_count > 0
                           ? fmt::format("{} ({})", c.allowed_cpu_count, c.allowed_cpus)
                           : "not known"},
      {"runs", runs_text(suite)},
  };
  // Placed after date and host, before the CPU, and only for a run inside a Slurm job.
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
  // Built once for all the tables, because it groups the samples twice. It also makes the flags
  // and the table of moved medians agree, since both ask the same object.
  const Disturbance disturbance(suite.samples);
  if (seq || omp) {
    // The program matters only if the table is empty, when its runs supply the reason. Both sums
    // lack rows then: omp-sum is asked about if it was measured, otherwise seq-sum.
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
  // These two come last and report exceptions, so a quiet run in which nothing failed or was cut
  // ends with the last figure table.
  add_if_rows(tables, disturbed_medians_table(disturbance));
  add_if_rows(tables, failed_runs_table(suite));
  return tables;
}

Table timing_table(const TimingVerdict& verdict) {
  Table table;
  // The verdict itself is the title; the table never has rows, only the glossary entry and perhaps
  // the note below.
  table.title = verdict.text;
  table.show_header = false;
  table.glossary.push_back(
      {"disturbed run",
       fmt::format("other processes (and the hypervisor's other guests) used more than {:g} "
                   "core{} beside the run, beyond the counters' resolution; from /proc/stat "
                   "around each run, less the run's own CPU time",
                   verdict.threshold_cores, verdict.threshold_cores <= 1.0 ? "" : "s")});
  // Without a test result there is no p-value to quote, so the note is left out. The minimum
  // effect is stored as a ratio and shown as the part above 1: a ratio of 1.1 would read "10 %".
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
  // Tested before the outcome of the checks, so an interrupted run is never titled PASSED, even
  // when all its checks hold. The step counts are used in this case alone.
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
  // Passed checks appear only in the title's count, so with no failures there are no rows and the
  // header is hidden below.
  for (const auto& check : validation.checks) {
    if (!check.passed) {
      table.rows.push_back({check.name, check.detail});
    }
  }
  table.show_header = !table.rows.empty();
  return table;
}

}  // namespace report
