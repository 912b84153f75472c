#include "report/render/limit_tables.hpp"

#include <fmt/format.h>

#include <set>

#include "report/analysis/cost_model.hpp"
#include "report/render/report_tables.hpp"
#include "report/render/units.hpp"

namespace report {

namespace {

Column left(std::string header) { return Column{std::move(header), Align::left}; }
Column right(std::string header) { return Column{std::move(header), Align::right}; }

// The probes time many constructs or messages and divide: their figures
// resolve a nanosecond, the programs' printed times a microsecond.
constexpr double kProbeResolutionSeconds = 1e-9;

std::string cell_or_dash(const TimeColumn& column, const std::optional<double>& seconds) {
  return seconds ? column.cell(*seconds) : "-";
}

std::optional<double> seconds_of_us(const std::optional<double>& microseconds) {
  return microseconds ? std::optional<double>(*microseconds * 1e-6) : std::nullopt;
}

// A column for probe figures given in µs.
TimeColumn probe_column(const std::vector<std::optional<double>>& microseconds) {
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
  for (const auto& run : probes.runs) {
    if (named.insert(run.probe).second) {
      names += (names.empty() ? "" : ", ") + std::string(probe_name(run.probe));
    }
  }
  return names;
}

// A probe's figure with the number of trials it is the best of, where the
// document gave one.
std::string best_of_cell(std::string figure, const std::map<int, int>& trials, int threads) {
  const auto it = trials.find(threads);
  if (figure == "-" || it == trials.end()) {
    return figure;
  }
  return fmt::format("{} (best of {})", figure, it->second);
}

// The time to read seq-sum's 10^8 doubles at `gb_per_s`.
double read_seconds(double gb_per_s) {
  return static_cast<double>(suite::kFixedSumValues) * 8.0 / (gb_per_s * 1e9);
}

// The team sizes any team probe measured.
std::set<int> probed_teams(const MachineLimits& limits) {
  std::set<int> teams;
  for (const auto* figures :
       {&limits.gb_per_s, &limits.fork_join_us, &limits.barrier_us, &limits.team_start_us}) {
    for (const auto& [threads, value] : *figures) {
      teams.insert(threads);
    }
  }
  return teams;
}

// One row per team size, each figure with the trials it is the best of.
void add_team_rows(Table& table, const MachineLimits& limits, const std::set<int>& teams) {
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
  if (!teams.empty()) {
    table.columns = {right("t"), right("read GB/s"), right(read.header("read 10^8 doubles")),
                     right(fork_join.header("fork/join")), right(barrier.header("barrier"))};
    if (one_stream) {
      table.columns.insert(table.columns.begin() + 2, right("one-stream GB/s"));
    }
    if (with_first_region) {
      table.columns.push_back(right(first_region.header("first region")));
    }
  } else {
    table.show_header = false;
  }
  for (const int t : teams) {
    const auto gb = measured_limit_at(limits.gb_per_s, t);
    std::vector<std::string> row{
        std::to_string(t),
        best_of_cell(gb ? fmt::format("{:.2f}", *gb) : "-", limits.bandwidth_trials, t),
        gb ? read.cell(read_seconds(*gb)) : "-",
        best_of_cell(cell_or_dash(fork_join, seconds_of_us(measured_limit_at(limits.fork_join_us, t))),
                     limits.fork_join_trials, t),
        best_of_cell(cell_or_dash(barrier, seconds_of_us(measured_limit_at(limits.barrier_us, t))),
                     limits.barrier_trials, t)};
    if (one_stream) {
      const auto one = measured_limit_at(limits.one_stream_gb_per_s, t);
      row.insert(row.begin() + 2, best_of_cell(one ? fmt::format("{:.2f}", *one) : "-",
                                               limits.one_stream_trials, t));
    }
    if (with_first_region) {
      row.push_back(
          cell_or_dash(first_region, seconds_of_us(measured_limit_at(limits.team_start_us, t))));
    }
    table.rows.push_back(std::move(row));
  }
  if (one_stream) {
    table.notes.push_back(
        "read GB/s: the all-stream ceiling, each thread reading its block as several streams "
        "side by side with vector loads (the fastest of the probe's kernels); one-stream GB/s: "
        "the same array read one sequential stream of scalar loads per thread, as the suite's "
        "sums read it, without their chain of additions");
  }
}

// The figures that are not per team size, and how the team figures were taken.
void add_figure_notes(Table& table, const MachineLimits& limits, bool any_team) {
  if (limits.ns_per_addition) {
    table.notes.push_back(fmt::format(
        "one chain of dependent double additions: {:.4f} ns per addition{}, {} for the 10^8 "
        "of seq-sum",
        *limits.ns_per_addition,
        limits.chain_trials ? fmt::format(" (best of {})", *limits.chain_trials) : "",
        time_text(static_cast<double>(kChainAdditions) * *limits.ns_per_addition / 1e9)));
  }
  if (limits.latency_us) {
    table.notes.push_back(fmt::format(
        "one 8-byte message between two ranks under rank-total's launcher: {} one way{}",
        time_text(*limits.latency_us * 1e-6, kProbeResolutionSeconds),
        limits.latency_trials ? fmt::format(" (best of {})", *limits.latency_trials) : ""));
  }
  for (const auto& [ranks, spread_us] : limits.init_spread_us) {
    table.notes.push_back(fmt::format(
        "{} ranks under rank-total's launcher left MPI_Init within {} of each other (latest - "
        "earliest, one run)",
        ranks, time_text(spread_us * 1e-6, kProbeResolutionSeconds)));
  }
  for (const auto& [ranks, send_us] : limits.ordered_send_us) {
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
  if (any_team) {
    table.notes.push_back("each figure is the best of its trials, which stopped once the last "
                          "few no longer lowered it by more than 1%; fork/join and barrier: the "
                          "best construct loop less the best reference loop, per construct (EPCC "
                          "method); every figure the best of the probes' runs before and after "
                          "the suite");
  }
  if (!limits.team_start_us.empty()) {
    table.notes.push_back("first region: the first parallel region of a fresh process of t "
                          "threads, the runtime's start of its first team included "
                          "(limits-team-start, the best of its fresh processes); omp-sum's one "
                          "region is such a region, a warm team's costs the fork/join");
  }
}

// The probe runs that failed or were disturbed, and the figures that could not be used.
void add_problem_notes(Table& table, const LimitProbes& probes, const MachineLimits& limits) {
  for (const auto& run : probes.runs) {
    const std::string when = run.phase == ProbePhase::before   ? "before"
                             : run.phase == ProbePhase::after  ? "after"
                             : run.phase == ProbePhase::canary ? fmt::format("before round {} of", run.round)
                                                               : "rechecking after";
    if (!run.ok) {
      const std::string why = first_line(run.err);
      table.notes.push_back(fmt::format("FAILED {}{} {} the suite; the run went on without its "
                                        "figures",
                                        run.failure, why.empty() ? "" : " (" + why + ")", when));
    } else if (run.interference && run.interference->disturbed) {
      table.notes.push_back(fmt::format(
          "DISTURBED {} {} the suite: other processes used {} cores beside it, so the floors it "
          "gave may be too low",
          probe_name(run.probe), when,
          run.interference->others_cores
              ? fmt::format("{:.1f}", *run.interference->others_cores +
                                          run.interference->steal_cores.value_or(0.0))
              : "?"));
    }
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
  add_team_rows(table, limits, teams);
  add_figure_notes(table, limits, !teams.empty());
  add_problem_notes(table, probes, limits);
  return table;
}

Table not_measured_table() {
  Table off;
  off.title = "Machine limits: not measured (--no-limits)";
  return off;
}

// No rows when no sum has a floor beside it.
Table sums_against_limits_table(const CostModel& model) {
  Table table;
  table.title = "Sums against the machine's limits";
  std::vector<double> times;
  for (const auto& row : model.sums) {
    if (row.floor_seconds) {
      times.insert(times.end(), {row.median_seconds, *row.floor_seconds});
    }
  }
  const TimeColumn time = time_column(times);
  const bool rounds = model.terms_at_round_ceilings;
  table.columns = {left("program"), right("t"), right(time.header("median")), left("limit"),
                   right(time.header("floor")), right("of limit")};
  if (rounds) {
    table.columns.push_back(right("of its rounds' ceiling"));
  }
  for (const auto& row : model.sums) {
    // A pass at a team size the probe did not measure has nothing beside it.
    if (!row.floor_seconds) {
      continue;
    }
    const std::string limit =
        row.program == Program::seq_sum
            ? "addition chain"
            : fmt::format("read bandwidth, {} thread{}", row.threads, row.threads == 1 ? "" : "s");
    table.rows.push_back({std::string(suite::program_name(row.program)),
                          std::to_string(row.threads), time.cell(row.median_seconds),
                          row.floor_unstable ? limit + " (unstable)" : limit,
                          time.cell(*row.floor_seconds), of_limit_text(row)});
    if (rounds) {
      table.rows.back().push_back(of_round_limit_text(row));
    }
  }
  table.notes.push_back(fmt::format(
      "unstable: the floor moved by more than {:.0f} % between the probes' runs before and "
      "after the suite; floor not reliable: the sum still beat its floor by more than the "
      "floor's own spread after the floors were measured once more, so the floor, not the "
      "sum, is in doubt",
      kUnstableLimitChange * 100.0));
  table.notes.push_back(
      "of limit = floor / median time: 100% is the machine's best. Floor of seq-sum: 10^8 "
      "dependent additions; of a parallel sum: its array (8 x 10^8 bytes, sweep-grow "
      "t x 8 x 10^7) read at the bandwidth of t threads; sweep passes at team sizes the probe "
      "did not measure are left out (results.json has them)");
  if (rounds) {
    table.notes.push_back(
        "of its rounds' ceiling: per round, the floor from the canary taken just before that "
        "round over the round's time, the median over the rounds: how near the sum ran to what "
        "the machine allowed in the same minute");
  }
  return table;
}

Table floor_movements_table(const MachineLimits& limits) {
  Table table;
  table.title = "Floors before and after the suite";
  table.columns = {left("figure"), right("before"), right("after"), right("change"),
                   left("")};
  for (const auto& m : limits.movements) {
    table.rows.push_back({m.figure, fmt::format("{:.4g}", m.before), fmt::format("{:.4g}", m.after),
                          fmt::format("{:.1f}%", m.change * 100.0), m.unstable ? "unstable" : ""});
  }
  table.notes.push_back(fmt::format(
      "change = |after - before| / the smaller; unstable above {:.0f} %; the figures used are "
      "the best of both",
      kUnstableLimitChange * 100.0));
  return table;
}

Table barriers_against_cost_table(const CostModel& model) {
  Table table;
  table.title = "Barrier waits against the barrier cost";
  std::vector<double> waits;
  std::vector<std::optional<double>> barrier_us;
  std::vector<std::optional<double>> fork_join_us;
  for (const auto& row : model.barriers) {
    waits.insert(waits.end(), {row.longest_wait_seconds, row.median_wait_seconds});
    barrier_us.push_back(row.measured_barrier_us());
    fork_join_us.push_back(row.fork_join_us);
  }
  const TimeColumn wait = time_column(waits);
  const TimeColumn barrier = probe_column(barrier_us);
  const TimeColumn fork_join = probe_column(fork_join_us);
  table.columns = {right("t"), right(wait.header("longest wait")),
                   right(wait.header("median wait")), right(barrier.header("barrier")),
                   right(fork_join.header("fork/join")), right("longest / barrier")};
  for (const auto& row : model.barriers) {
    table.rows.push_back({std::to_string(row.threads), wait.cell(row.longest_wait_seconds),
                          wait.cell(row.median_wait_seconds),
                          cell_or_dash(barrier, seconds_of_us(row.measured_barrier_us())),
                          cell_or_dash(fork_join, seconds_of_us(row.fork_join_us)),
                          ratio_cell(row.longest_over_measured_barrier())});
  }
  table.notes.push_back("a wait near the barrier's cost means the threads arrived together; "
                        "far above it, the wait is for the last thread to arrive");
  return table;
}

Table communication_against_latency_table(const CostModel& model) {
  Table table;
  table.title = "Communication against the message latency";
  std::vector<double> sends;
  std::vector<std::optional<double>> latencies;
  for (const auto& row : model.communication) {
    sends.push_back(row.communication_seconds);
    latencies.push_back(row.latency_us);
  }
  const TimeColumn send = time_column(sends);
  const TimeColumn latency = probe_column(latencies);
  table.columns = {right("P"), right(send.header("longest send")),
                   right(latency.header("one-way latency")), right("send / latency")};
  for (const auto& row : model.communication) {
    table.rows.push_back({std::to_string(row.ranks), send.cell(row.communication_seconds),
                          cell_or_dash(latency, seconds_of_us(row.latency_us)),
                          ratio_cell(row.over_latency)});
  }
  table.notes.push_back("each sender sends one 8-byte message; many times the latency points "
                        "at placement or start-up rather than the message");
  return table;
}

}  // namespace

std::vector<Table> limit_tables(const LimitProbes& probes, const MachineLimits& limits,
                                const CostModel& model) {
  std::vector<Table> tables;
  if (!probes.measured) {
    tables.push_back(not_measured_table());
    return tables;
  }
  if (probes.runs.empty()) {
    return tables;
  }
  tables.push_back(probes_table(probes, limits));
  if (!model.sums.empty()) {
    Table sums = sums_against_limits_table(model);
    if (!sums.rows.empty()) {
      tables.push_back(std::move(sums));
    }
  }
  if (!limits.movements.empty()) {
    tables.push_back(floor_movements_table(limits));
  }
  if (!model.barriers.empty()) {
    tables.push_back(barriers_against_cost_table(model));
  }
  if (!model.communication.empty()) {
    tables.push_back(communication_against_latency_table(model));
  }
  return tables;
}

}  // namespace report
