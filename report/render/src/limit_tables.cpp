/*
 * Builds the report's tables about what the machine can do at best. limit_tables picks them: a
 * bare title when the probes were switched off, none when no probe ran, otherwise a table by team
 * size with the remaining figures as notes and, where movements were recorded, a second table of
 * figures before and after the suite. Figures arrive in GB/s, ns and µs; times become seconds
 * before a time column or time text is made of them. A missing figure shows as "-" or leaves out
 * its column or note, so a partial run still gives a table.
 */
#include "report/render/limit_tables.hpp"

#include <fmt/format.h>
#include <fmt/ranges.h>

#include <algorithm>
#include <array>
#include <set>
#include <string_view>

#include "report/analysis/cost_model.hpp"
#include "report/records/run_record.hpp"
#include "report/render/cost_model_tables.hpp"
#include "report/render/units.hpp"

namespace report {

namespace {

Column left(std::string header) { return Column{std::move(header), Align::left}; }
Column right(std::string header) { return Column{std::move(header), Align::right}; }

// The probes time many constructs or messages and divide: their figures
// resolve a nanosecond, the programs' printed times a microsecond.
constexpr double kProbeResolutionSeconds = 1e-9;

// A dash means not measured; a measured zero still goes through the column.
std::string cell_or_dash(const TimeColumn& column, const std::optional<double>& seconds) {
  return seconds ? column.cell(*seconds) : "-";
}

std::optional<double> seconds_of_us(const std::optional<double>& microseconds) {
  return microseconds ? std::optional<double>(*microseconds * 1e-6) : std::nullopt;
}

// A column for probe figures given in µs.
TimeColumn probe_column(const std::vector<std::optional<double>>& microseconds) {
  // Absent figures are skipped, so the column is laid out from the measured ones alone. Its cells
  // take seconds as well, so callers convert with seconds_of_us and use the same TimeColumn for
  // header and cells.
  std::vector<double> seconds;
  for (const auto& value : microseconds) {
    if (value) {
      seconds.push_back(*value * 1e-6);
    }
  }
  return time_column(seconds, kProbeResolutionSeconds);
}

std::string probes_named(const LimitProbes& probes) {
  std::string names;
  // Each probe once, though it may have run before and after the suite.
  std::set<Probe> named;
  // insert reports true only for a probe not seen yet, so the names follow the order of first
  // runs: A, B, A gives "A, B".
  for (const auto& run : probes.runs) {
    if (named.insert(run.probe).second) {
      names += (names.empty() ? "" : ", ") + std::string(probe_name(run.probe));
    }
  }
  return names;
}

// "27.9", "149", "5.36": a bandwidth to three significant figures.
std::string gb_text(double gb_per_s) {
  return fmt::format("{:.{}f}", gb_per_s, significant_decimals(gb_per_s, 3));
}

// "11–18", or "12" where every team's figure took as many trials.
std::string trials_range(const std::map<int, int>& trials) {
  // `trials` must not be empty, since its first entry is read at once; trials_note checks that
  // before calling.
  int low = trials.begin()->second;
  int high = low;
  for (const auto& [threads, count] : trials) {
    low = std::min(low, count);
    high = std::max(high, count);
  }
  return low == high ? std::to_string(low) : fmt::format("{}–{}", low, high);
}

// How many trials the figures are the best of, once for the table rather
// than in every cell; empty when no document said.
std::string trials_note(const MachineLimits& limits) {
  std::vector<std::string> parts;
  for (const auto& [name, trials] :
       {std::pair{"read", &limits.bandwidth_trials}, std::pair{"one-stream", &limits.one_stream_trials},
        std::pair{"fork/join", &limits.fork_join_trials},
        std::pair{"barrier", &limits.barrier_trials}}) {
    if (!trials->empty()) {
      parts.push_back(fmt::format("{} {}", name, trials_range(*trials)));
    }
  }
  if (limits.chain_trials) {
    parts.push_back(fmt::format("the chain {}", *limits.chain_trials));
  }
  if (limits.latency_trials) {
    parts.push_back(fmt::format("the message {}", *limits.latency_trials));
  }
  return parts.empty() ? std::string()
                       : fmt::format("trials behind each figure (the best of them is shown): {}",
                                     fmt::join(parts, ", "));
}

// The time to read seq-sum's 10^8 doubles at `gb_per_s`.
double read_seconds(double gb_per_s) {
  // 8 bytes to a double and 10^9 bytes to a GB: 10^8 doubles are 0.8 GB, which take 0.04 s at 20
  // GB/s.
  return static_cast<double>(suite::kFixedSumValues) * 8.0 / (gb_per_s * 1e9);
}

// The team sizes any team probe measured.
std::set<int> probed_teams(const MachineLimits& limits) {
  // The union of four maps: a size that only one probe measured still gets a row, with "-" for the
  // others. The set keeps the sizes ascending, and so the rows.
  std::set<int> teams;
  for (const auto* figures :
       {&limits.gb_per_s, &limits.fork_join_us, &limits.barrier_us, &limits.team_start_us}) {
    for (const auto& [threads, value] : *figures) {
      teams.insert(threads);
    }
  }
  return teams;
}

// One row per team size.
void add_team_rows(Table& table, const MachineLimits& limits, const std::set<int>& teams) {
  // Two passes over the teams: this one gathers the values of each column so that its TimeColumn
  // is made from all of them together, the second writes the cells. A time shown in the second
  // pass must have been gathered here.
  std::vector<double> reads;
  std::vector<std::optional<double>> fork_joins;
  std::vector<std::optional<double>> barriers;
  std::vector<std::optional<double>> first_regions;
  for (const int t : teams) {
    if (const auto gb = measured_limit_at(limits.gb_per_s, t)) {
      reads.push_back(read_seconds(*gb));
    }
    fork_joins.push_back(measured_limit_at(limits.fork_join_us, t));
    barriers.push_back(measured_limit_at(limits.barrier_us, t));
    first_regions.push_back(measured_limit_at(limits.team_start_us, t));
  }
  const TimeColumn read = time_column(reads);
  const TimeColumn fork_join = probe_column(fork_joins);
  const TimeColumn barrier = probe_column(barriers);
  // The one-stream ceiling beside the all-stream one, where the probe
  // measured it.
  const bool one_stream = !limits.one_stream_gb_per_s.empty();
  const TimeColumn first_region = probe_column(first_regions);
  // The first region's column only where limits-team-start ran.
  const bool with_first_region = !limits.team_start_us.empty();
  // Without team figures (a run of rank-total alone) the table is its notes.
  if (teams.empty()) {
    // Returns before any column is set. The caller adds the notes afterwards, so they still appear
    // under the title.
    table.show_header = false;
    return;
  }
  table.columns = {right("t"), right("read GB/s"), right(read.header("read 10^8 doubles")),
                   right(fork_join.header("fork/join")), right(barrier.header("barrier"))};
  add_words(table, {ModelWord::read_gb_per_s, ModelWord::fork_join, ModelWord::barrier,
                    ModelWord::best_of_trials});
  if (one_stream) {
    // Index 2 is just after "t" and "read GB/s". The same insertion is made in each row below;
    // changing one without the other would put figures under the wrong headers.
    table.columns.insert(table.columns.begin() + 2, right("one-stream GB/s"));
    add_words(table, {ModelWord::one_stream_gb_per_s});
  }
  if (with_first_region) {
    table.columns.push_back(right(first_region.header("first region")));
    add_words(table, {ModelWord::first_region});
  }
  for (const int t : teams) {
    const auto gb = measured_limit_at(limits.gb_per_s, t);
    std::vector<std::string> row{
        std::to_string(t), gb ? gb_text(*gb) : "-", gb ? read.cell(read_seconds(*gb)) : "-",
        cell_or_dash(fork_join, seconds_of_us(measured_limit_at(limits.fork_join_us, t))),
        cell_or_dash(barrier, seconds_of_us(measured_limit_at(limits.barrier_us, t)))};
    if (one_stream) {
      const auto one = measured_limit_at(limits.one_stream_gb_per_s, t);
      row.insert(row.begin() + 2, one ? gb_text(*one) : "-");
    }
    if (with_first_region) {
      row.push_back(
          cell_or_dash(first_region, seconds_of_us(measured_limit_at(limits.team_start_us, t))));
    }
    table.rows.push_back(std::move(row));
  }
}

// The figures that are not per team size.
void add_figure_notes(Table& table, const MachineLimits& limits) {
  if (limits.ns_per_addition) {
    // The total is in seconds: at 0.5 ns per addition, 10^8 additions take 0.5e8 ns, and divided
    // by 1e9 that is 0.05 s.
    table.notes.push_back(fmt::format(
        "one chain of dependent double additions: {:.{}f} ns per addition, {} for the 10^8 of "
        "seq-sum",
        *limits.ns_per_addition, significant_decimals(*limits.ns_per_addition, 4),
        time_text(static_cast<double>(kChainAdditions) * *limits.ns_per_addition / 1e9)));
  }
  if (limits.latency_us) {
    table.notes.push_back(fmt::format(
        "one 8-byte message between two ranks under rank-total's launcher: {} one way",
        time_text(*limits.latency_us * 1e-6, kProbeResolutionSeconds)));
  }
  for (const auto& [ranks, spread_us] : limits.init_spread_us) {
    table.notes.push_back(fmt::format(
        "{} ranks under rank-total's launcher left MPI_Init within {} of each other (latest - "
        "earliest, one run)",
        ranks, time_text(spread_us * 1e-6, kProbeResolutionSeconds)));
  }
  for (const auto& [ranks, send_us] : limits.ordered_send_us) {
    // The second round is looked up by the same rank count; without it the sentence ends after the
    // first round's figure.
    const auto warm = limits.ordered_warm_send_us.find(ranks);
    table.notes.push_back(fmt::format(
        "rank-total's pattern at {} ranks after a barrier (every rank but 0 sends one 8-byte "
        "message to rank 0, taken in rank order): longest send {} in the first round{}",
        ranks, time_text(send_us * 1e-6, kProbeResolutionSeconds),
        warm == limits.ordered_warm_send_us.end()
            ? std::string()
            : fmt::format(", {} once more", time_text(warm->second * 1e-6,
                                                      kProbeResolutionSeconds))));
  }
  if (const std::string trials = trials_note(limits); !trials.empty()) {
    table.notes.push_back(trials);
  }
}

// The probe runs that failed or were disturbed, and the figures that could not be used.
void add_problem_notes(Table& table, const LimitProbes& probes, const MachineLimits& limits) {
  std::vector<std::string> disturbed;
  for (const auto& run : probes.runs) {
    // The texts below go on with "the suite", which is why the canary's words end in "of": "before
    // round 3 of the suite". A phase other than the three named reads as a recheck.
    const std::string when = run.phase == ProbePhase::before   ? "before"
                             : run.phase == ProbePhase::after  ? "after"
                             : run.phase == ProbePhase::canary ? fmt::format("before round {} of", run.round)
                                                               : "rechecking after";
    // A failed run is reported as failed and is not also listed as disturbed. Only the first line
    // of its error output is quoted, which keeps the note short.
    if (!run.ok) {
      const std::string why = first_line(run.err);
      table.notes.push_back(fmt::format("FAILED {}{} {} the suite; the run went on without its "
                                        "figures",
                                        run.failure, why.empty() ? "" : " (" + why + ")", when));
    } else if (run.interference && run.interference->disturbed) {
      // Cores used by other processes plus stolen ones: 1.2 and 0.3 read "1.5 cores". An unknown
      // steal counts as 0, but without the first figure the sum is unknown and shows as "?".
      disturbed.push_back(fmt::format(
          "{} {} the suite ({} cores)", probe_name(run.probe), when,
          run.interference->others_cores
              ? fmt::format("{:.1f}", *run.interference->others_cores +
                                          run.interference->steal_cores.value_or(0.0))
              : "?"));
    }
  }
  // One line for them all: on a busy machine every probe run may be.
  if (!disturbed.empty()) {
    table.notes.push_back(fmt::format("DISTURBED: other processes ran beside {} of the {} probe "
                                      "runs, so the floors they gave may be too low: {}",
                                      disturbed.size(), probes.runs.size(),
                                      fmt::join(disturbed, "; ")));
  }
  for (const auto& problem : limits.problems) {
    table.notes.push_back("unusable: " + problem);
  }
}

Table probes_table(const LimitProbes& probes, const MachineLimits& limits) {
  Table table;
  table.title = fmt::format("Machine limits ({}): what this machine can do at best, measured "
                            "beside the suite; not results of the suite",
                            probes_named(probes));
  const std::set<int> teams = probed_teams(limits);
  // The order of these calls is the order of the notes: figures first, then trial counts, then
  // failures, disturbances and unusable figures.
  add_team_rows(table, limits, teams);
  add_figure_notes(table, limits);
  add_problem_notes(table, probes, limits);
  return table;
}

Table not_measured_table() {
  Table off;
  off.title = "Machine limits: not measured (--no-limits)";
  return off;
}

// A movement's figure in words, and its unit: the movements name the
// results' fields ("gb_per_s t=2"), the table the reader's words.
struct FigureWords {
  std::string_view field;
  std::string_view words;
  std::string_view unit;
};

// A field here must equal the first word of a movement's figure, as figure_words compares whole
// strings. A new kind of figure without an entry appears in the table under its field name, with
// an empty unit.
constexpr std::array kFigureWords{
    FigureWords{"ns_per_addition", "addition chain", "ns per addition"},
    FigureWords{"gb_per_s", "read bandwidth", "GB/s"},
    FigureWords{"one_stream_gb_per_s", "one-stream read bandwidth", "GB/s"},
    FigureWords{"barrier_us", "barrier", "µs"},
    FigureWords{"fork_join_us", "fork/join", "µs"},
    FigureWords{"team_start_us", "first region", "µs"},
    FigureWords{"one_way_latency_us", "message latency, one way", "µs"},
    FigureWords{"init_spread_us", "MPI_Init spread", "µs"},
    FigureWords{"ordered_send_us", "rank-total's pattern, first round", "µs"},
    FigureWords{"ordered_warm_send_us", "rank-total's pattern, once more", "µs"},
};

// "read bandwidth t=2" and "GB/s" of "gb_per_s t=2"; a field the list does
// not know keeps its own name and no unit.
std::pair<std::string, std::string> figure_words(const std::string& figure) {
  // With "gb_per_s t=2" the blank is at 8: the field is "gb_per_s" and the size is " t=2", which
  // keeps its blank so that the words can be joined straight to it. Without a blank, npos makes
  // the whole string the field.
  const std::size_t blank = figure.find(' ');
  const std::string field = figure.substr(0, blank);
  const std::string size = blank == std::string::npos ? "" : figure.substr(blank);
  const auto* known = std::ranges::find(kFigureWords, field, &FigureWords::field);
  if (known == kFigureWords.end()) {
    return {figure, ""};
  }
  return {std::string(known->words) + size, std::string(known->unit)};
}

// A sum's verdict rests on this floor: it beat it.
bool beaten(const CostModel& model, const std::string& figure) {
  // The whole figure must match, team size included: a sum that beat "gb_per_s t=2" marks nothing
  // at t=4.
  return std::ranges::any_of(model.sums, [&figure](const SumPoint& p) {
    return p.beats_floor && p.floor_figure == figure;
  });
}

// One row per movement, in the order given. Two limits are at work: the flag "unstable" and its
// count compare m.change with kFloorChangeThatMatters, while m.unstable feeds only the count of
// moved figures. Both counts go into the closing note.
Table floor_movements_table(const MachineLimits& limits, const CostModel& model) {
  Table table;
  table.title = "Floors before and after the suite";
  table.columns = {left("figure"),     left("unit"),     right("before"),
                   right("after"),     right("change"),  left("stability")};
  add_words(table, {ModelWord::floor_change, ModelWord::unstable_floor});
  const auto figure_text = [](double value) {
    return fmt::format("{:.{}f}", value, significant_decimals(value, 4));
  };
  int moved = 0;
  int unstable = 0;
  for (const auto& m : limits.movements) {
    const auto [words, unit] = figure_words(m.figure);
    std::vector<std::string> flags;
    if (m.change > kFloorChangeThatMatters) {
      flags.emplace_back("unstable");
      ++unstable;
    }
    if (beaten(model, m.figure)) {
      flags.emplace_back("a sum beat it");
    }
    moved += m.unstable ? 1 : 0;
    // m.change is a fraction: 0.12 is shown as a percentage of about 12.
    const double percent = m.change * 100.0;
    table.rows.push_back({words, unit, figure_text(m.before), figure_text(m.after),
                          fmt::format("{:.{}f} %", percent, significant_decimals(percent, 1)),
                          fmt::format("{}", fmt::join(flags, ", "))});
  }
  // With 2 of 9 figures moved and 1 of them past the higher limit, the note opens with "2 of 9
  // figures moved more than" and adds "1 of them more than". When no figure is flagged unstable,
  // that second clause is left out.
  const std::string how_many =
      moved == 0 ? std::string("no figure")
                 : fmt::format("{} of {} figures", moved, limits.movements.size());
  table.notes.push_back(fmt::format(
      "{} moved more than {:.0f} % between before and after{}; the best of both is used",
      how_many, kUnstableLimitChange * 100.0,
      unstable == 0 ? std::string()
                    : fmt::format(", {} of them more than {:.0f} % (unstable)", unstable,
                                  kFloorChangeThatMatters * 100.0)));
  return table;
}

}  // namespace

std::vector<Table> limit_tables(const LimitProbes& probes, const MachineLimits& limits,
                                const CostModel& model) {
  std::vector<Table> tables;
  // Tested before the run list: probes that were switched off and have no runs would otherwise
  // give no table at all, and the report would not say why.
  if (!probes.measured) {
    tables.push_back(not_measured_table());
    return tables;
  }
  if (probes.runs.empty()) {
    return tables;
  }
  tables.push_back(probes_table(probes, limits));
  // Without movements the table would be a bare header and a note that no figure moved, though
  // none was compared.
  if (!limits.movements.empty()) {
    tables.push_back(floor_movements_table(limits, model));
  }
  return tables;
}

}  // namespace report
