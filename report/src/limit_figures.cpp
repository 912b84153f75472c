/*
 * Sets measured medians beside what the machine allows and gives the ratio of the two.
 * against_limits looks up the limit for each row's own thread count; where there is none, the row
 * stays and its ratio is unset. Sums get floor over time, so 1 means at the limit, while barriers
 * and communication get time over cost, so there a larger number is further from it.
 */
#include "report/limit_figures.hpp"

namespace report {

namespace {

std::optional<double> at(const std::map<int, double>& figures, int threads) {
  const auto it = figures.find(threads);
  return it == figures.end() ? std::nullopt : std::optional<double>(it->second);
}

SumAgainstLimit sum_row(Program program, int threads, double median_seconds,
                        std::optional<double> floor_seconds) {
  SumAgainstLimit row{program, threads, median_seconds, floor_seconds, std::nullopt};
  // The second test avoids a division by zero. A floor of 0.2 s and a median of 0.25 s give 0.8;
  // above 1 the sum beat its floor.
  if (floor_seconds && median_seconds > 0.0) {
    row.fraction_of_limit = *floor_seconds / median_seconds;
  }
  return row;
}

// Seconds to read `values` doubles at `gb_per_s` x 10^9 bytes per second.
std::optional<double> read_floor(long long values, std::optional<double> gb_per_s) {
  if (!gb_per_s) {
    return std::nullopt;
  }
  // For example 10^9 doubles at 16 GB/s: 8 x 10^9 bytes over 16 x 10^9 per second, 0.5 s.
  return static_cast<double>(values) * 8.0 / (*gb_per_s * 1e9);
}

}  // namespace

LimitFigures against_limits(const Figures& figures, const MachineLimits& limits) {
  LimitFigures result;
  if (limits.ns_per_addition) {
    // Nanoseconds to seconds: 10^9 additions at 1 ns each make 1 s.
    result.chain_floor_seconds = static_cast<double>(kChainAdditions) * *limits.ns_per_addition / 1e9;
  }
  if (figures.seq_sum) {
    // The sequential sum is held against the chain of additions, not against the memory bandwidth
    // as the parallel sums are.
    result.sums.push_back(
        sum_row(Program::seq_sum, 1, figures.seq_sum->median, result.chain_floor_seconds));
  }
  // The pairs hold pointers, so the row lists are not copied.
  for (const auto& [program, rows] :
       {std::pair{Program::omp_sum, &figures.omp_sum}, std::pair{Program::sweep_fixed, &figures.sweep_fixed}}) {
    for (const auto& row : *rows) {
      result.sums.push_back(sum_row(program, row.threads, row.time.median,
                                    read_floor(kFixedSumValues, at(limits.gb_per_s, row.threads))));
    }
  }
  for (const auto& row : figures.sweep_grow) {
    result.sums.push_back(sum_row(Program::sweep_grow, row.threads, row.time.median,
                                  read_floor(row.values, at(limits.gb_per_s, row.threads))));
  }
  for (const auto& row : figures.sync_visibility) {
    BarrierAgainstLimit entry;
    entry.threads = row.threads;
    entry.longest_wait_seconds = row.longest_wait.median;
    entry.median_wait_seconds = row.median_wait.median;
    entry.barrier_us = at(limits.barrier_us, row.threads);
    entry.fork_join_us = at(limits.fork_join_us, row.threads);
    if (entry.barrier_us) {
      // Seconds to microseconds first: a wait of 0.000005 s over a barrier of 2 us gives 2.5.
      entry.longest_over_barrier = entry.longest_wait_seconds * 1e6 / *entry.barrier_us;
    }
    result.barriers.push_back(entry);
  }
  for (const auto& row : figures.rank_total) {
    // Without a communication time there is nothing to compare, so the rank count is left out
    // altogether.
    if (!row.communication) {
      continue;
    }
    CommunicationAgainstLimit entry;
    entry.ranks = row.ranks;
    entry.communication_seconds = row.communication->median;
    // One latency serves all rank counts; it is not looked up by count.
    entry.latency_us = limits.latency_us;
    if (entry.latency_us) {
      entry.over_latency = entry.communication_seconds * 1e6 / *entry.latency_us;
    }
    result.communication.push_back(entry);
  }
  return result;
}

}  // namespace report
