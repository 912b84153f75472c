/*
 * Sets the suite's medians against the least times the machine's limits allow, then words the
 * outcome. against_limits walks the figures family by family: the sums go through sum_row, with a
 * floor from the addition chain or from read_floor, while barrier waits and rank communication
 * become multiples of their limit. A missing limit leaves the derived ratio empty but keeps the
 * row. any_floor_beaten and of_limit_text work on the finished rows alone.
 */
#include "report/analysis/against_floors.hpp"

#include <fmt/format.h>

#include <algorithm>

namespace report {

namespace {

SumAgainstLimit sum_row(Program program, int threads, double median_seconds,
                        std::optional<double> floor_seconds, const MachineLimits& limits) {
  SumAgainstLimit row;
  row.program = program;
  row.threads = threads;
  row.median_seconds = median_seconds;
  row.floor_seconds = floor_seconds;
  // The sequential sum is bounded by the chain of additions, the others by the read bandwidth at
  // their team size. Without a recorded spread the margin is 0, so anything faster than the floor
  // then beats it.
  if (program == Program::seq_sum) {
    row.floor_figure = figure_name("ns_per_addition");
    row.floor_spread = limits.chain_spread.value_or(0.0);
  } else {
    row.floor_figure = figure_name("gb_per_s", threads);
    row.floor_spread = figure_at(limits.gb_per_s_spread, threads).value_or(0.0);
  }
  // Looked up by name, so floor_figure has to be set before this.
  row.floor_unstable = limits.unstable(row.floor_figure);
  if (floor_seconds && median_seconds > 0.0) {
    row.fraction_of_limit = *floor_seconds / median_seconds;
    // With a floor of 0.0102 s and a median of 0.0100 s the fraction is 1.02: a spread of 0.03
    // absorbs that, a spread of 0.01 does not.
    row.beats_floor = *row.fraction_of_limit > 1.0 + row.floor_spread;
    // A floor still beaten after the recheck puts the floor itself in doubt, not the measurement.
    row.floor_not_reliable = row.beats_floor && limits.rechecked;
  }
  return row;
}

// Seconds to read `values` doubles at `gb_per_s` x 10^9 bytes per second.
std::optional<double> read_floor(std::int64_t values, std::optional<double> gb_per_s) {
  if (!gb_per_s) {
    return std::nullopt;
  }
  // 10^9 values at 16 GB/s are 8 x 10^9 bytes, so 0.5 s.
  return static_cast<double>(values) * 8.0 / (*gb_per_s * 1e9);
}

}  // namespace

LimitFigures against_limits(const Figures& figures, const MachineLimits& limits) {
  LimitFigures result;
  if (limits.ns_per_addition) {
    result.chain_floor_seconds = static_cast<double>(kChainAdditions) * *limits.ns_per_addition / 1e9;
  }
  if (figures.seq_sum) {
    result.sums.push_back(
        sum_row(Program::seq_sum, 1, figures.seq_sum->median, result.chain_floor_seconds, limits));
  }
  for (const auto& [program, rows] :
       {std::pair{Program::omp_sum, &figures.omp_sum}, std::pair{Program::sweep_fixed, &figures.sweep_fixed}}) {
    for (const auto& row : *rows) {
      result.sums.push_back(sum_row(program, row.threads, row.time.median,
                                    read_floor(suite::kFixedSumValues, figure_at(limits.gb_per_s, row.threads)),
                                    limits));
    }
  }
  // The work grows with the team here, so the floor takes each row's own number of values.
  for (const auto& row : figures.sweep_grow) {
    result.sums.push_back(sum_row(Program::sweep_grow, row.threads, row.time.median,
                                  read_floor(row.values, figure_at(limits.gb_per_s, row.threads)),
                                  limits));
  }
  for (const auto& row : figures.sync_visibility) {
    BarrierAgainstLimit entry;
    entry.threads = row.threads;
    entry.longest_wait_seconds = row.longest_wait.median;
    entry.median_wait_seconds = row.median_wait.median;
    entry.barrier_us = figure_at(limits.barrier_us, row.threads);
    entry.fork_join_us = figure_at(limits.fork_join_us, row.threads);
    // The wait is converted to microseconds first: 5e-6 s against a 2 us barrier gives 2.5.
    if (entry.barrier_us) {
      entry.longest_over_barrier = entry.longest_wait_seconds * 1e6 / *entry.barrier_us;
    }
    result.barriers.push_back(entry);
  }
  for (const auto& row : figures.rank_total) {
    if (!row.communication) {
      continue;
    }
    CommunicationAgainstLimit entry;
    entry.ranks = row.ranks;
    entry.communication_seconds = row.communication->median;
    entry.latency_us = limits.latency_us;
    if (entry.latency_us) {
      entry.over_latency = entry.communication_seconds * 1e6 / *entry.latency_us;
    }
    result.communication.push_back(entry);
  }
  return result;
}

bool any_floor_beaten(const LimitFigures& against) {
  return std::ranges::any_of(against.sums, [](const SumAgainstLimit& row) { return row.beats_floor; });
}

std::string of_limit_text(const SumAgainstLimit& row) {
  if (!row.fraction_of_limit) {
    return "-";
  }
  // Tested before the plain comparison with 1, which would also catch these rows. sum_row sets
  // beats_floor only where there is a floor, so floor_seconds can be dereferenced.
  if (row.beats_floor) {
    return fmt::format("{}: {:.6f} s measured, floor {:.6f} s",
                       row.floor_not_reliable ? "floor not reliable" : "beats its floor",
                       row.median_seconds, *row.floor_seconds);
  }
  if (*row.fraction_of_limit > 1.0) {
    return "≈ 100 % (within the floor's spread)";
  }
  return fmt::format("{:.1f}%", *row.fraction_of_limit * 100.0);
}

}  // namespace report
