/*
 * Turns raw measurements into the figures of the report. Values that exist are first summarised
 * into one statistics map, and the tables are then built by picking a program's quantity out of
 * that map by count. The sequential median has to be settled before the strong scaling tables,
 * which take it as their baseline. A figure whose inputs are absent stays empty rather than
 * becoming zero, and intervals follow the same rule as the medians they belong to.
 */
#include "report/analysis/derived.hpp"

#include <fmt/format.h>

#include "report/analysis/metrics.hpp"

namespace report {

std::string too_few_for_interval_text() { return "one run: no interval of its median"; }

// An absent interval is passed on as an absent range, so the ranges derived from it can stay
// absent as well while the median itself is still shown.
std::optional<Range> median_range(const Statistics& stats) {
  if (!stats.median_interval) {
    return std::nullopt;
  }
  return Range{stats.median_interval->low, stats.median_interval->high};
}

namespace {

// Bytes per second as GB/s, 10^9 bytes per second.
std::optional<Range> giga(const std::optional<Range>& bytes_per_second) {
  if (!bytes_per_second) {
    return std::nullopt;
  }
  return Range{bytes_per_second->low / 1e9, bytes_per_second->high / 1e9};
}

// The statistics of one program's quantity, by count, in increasing count.
std::map<int, Statistics> by_count(const std::map<MeasurementKey, Statistics>& all,
                                   Program program, Quantity quantity) {
  std::map<int, Statistics> rows;
  for (const auto& [key, stats] : all) {
    if (key.program == program && key.quantity == quantity) {
      // The map orders the rows by count whatever the order of the keys, so callers can take
      // begin() as the smallest count and find(1) as the one-thread run.
      rows[key.count] = stats;
    }
  }
  return rows;
}

// Builds one row per measured thread count, each against up to two baselines: the sequential
// program and this family's own run at t = 1. Without either, a row keeps its time and throughput
// and has no speedup, efficiency or Karp-Flatt figure.
std::vector<ScalingRow> scaling_rows(const std::map<int, Statistics>& times,
                                     const std::optional<Statistics>& seq) {
  std::vector<ScalingRow> rows;
  const auto one = times.find(1);
  for (const auto& [threads, time] : times) {
    ScalingRow row;
    row.threads = threads;
    row.time = time;
    // Every figure from the median time at t and the baseline's median;
    // the intervals from those medians' intervals.
    row.gb_per_s = bytes_per_second(suite::kFixedSumValues, time.median) / 1e9;
    row.gb_per_s_range = giga(bytes_per_second_interval(suite::kFixedSumValues, median_range(time)));
    if (seq) {
      row.speedup_vs_seq = speedup(seq->median, time.median);
      row.speedup_vs_seq_range = ratio_interval(median_range(*seq), median_range(time));
    }
    if (one != times.end()) {
      row.speedup_vs_one = speedup(one->second.median, time.median);
      row.speedup_vs_one_range = ratio_interval(median_range(one->second), median_range(time));
    }
    // The sequential baseline wins whenever it exists; t = 1 stands in otherwise. Value and
    // interval are chosen by the same flag, so an interval cannot come from the other baseline
    // than its figure.
    const bool against_seq = row.speedup_vs_seq.has_value();
    const auto& base = against_seq ? row.speedup_vs_seq : row.speedup_vs_one;
    const auto& base_range = against_seq ? row.speedup_vs_seq_range : row.speedup_vs_one_range;
    if (base) {
      row.efficiency = efficiency(*base, threads);
      row.karp_flatt = karp_flatt(*base, threads);
      row.efficiency_range = efficiency_interval(base_range, threads);
      row.karp_flatt_range = karp_flatt_interval(base_range, threads);
      // Needs the efficiency and its range from the lines above, so the noise flags come last.
      row.efficiency_within_noise = above_one_within_noise(row.efficiency, row.efficiency_range);
      row.karp_flatt_within_noise = below_zero_within_noise(row.karp_flatt, row.karp_flatt_range);
    }
    rows.push_back(row);
  }
  return rows;
}

}  // namespace

Figures derive_figures(const Measurements& measurements) {
  Figures figures;
  for (const auto& [key, values] : measurements) {
    // An empty list gets no entry, so a key found in the statistics has at least one value behind
    // it.
    if (!values.empty()) {
      figures.statistics[key] = suite::summarize(values);
    }
  }
  // A reference into the result: the steps below fill other members and add nothing to this map.
  const auto& all = figures.statistics;

  const auto seq = by_count(all, Program::seq_sum, Quantity::time);
  if (!seq.empty()) {
    // The sequential figure is the entry with the smallest count, should there be several.
    figures.seq_sum = seq.begin()->second;
    figures.seq_sum_gb_per_s = bytes_per_second(suite::kFixedSumValues, figures.seq_sum->median) / 1e9;
    figures.seq_sum_gb_per_s_range =
        giga(bytes_per_second_interval(suite::kFixedSumValues, median_range(*figures.seq_sum)));
  } else {
    figures.efficiency_baseline = "t = 1";
  }
  // Passes the optional filled above; called earlier, it would find no sequential baseline and
  // fall back to t = 1.
  figures.omp_sum = scaling_rows(by_count(all, Program::omp_sum, Quantity::time), figures.seq_sum);
  figures.sweep_fixed =
      scaling_rows(by_count(all, Program::sweep_fixed, Quantity::time), figures.seq_sum);

  const auto grow = by_count(all, Program::sweep_grow, Quantity::time);
  const auto grow_one = grow.find(1);
  for (const auto& [threads, time] : grow) {
    WeakRow row;
    row.threads = threads;
    // Widened to 64 bits before the multiplication, so the product is not formed in int. The
    // problem grows with the team, hence a value count per row instead of the fixed one.
    row.values = std::int64_t{threads} * suite::kWeakValuesPerThread;
    row.time = time;
    // From the median time at t and at t = 1, and their intervals.
    row.gb_per_s = bytes_per_second(row.values, time.median) / 1e9;
    row.gb_per_s_range = giga(bytes_per_second_interval(row.values, median_range(time)));
    // Weak efficiency compares with this family's own t = 1 run; if that was not measured, the
    // column stays empty in all rows.
    if (grow_one != grow.end()) {
      row.weak_efficiency = weak_scaling_efficiency(grow_one->second.median, time.median);
      row.weak_efficiency_range = ratio_interval(median_range(grow_one->second), median_range(time));
      row.weak_efficiency_within_noise =
          above_one_within_noise(row.weak_efficiency, row.weak_efficiency_range);
    }
    figures.sweep_grow.push_back(row);
  }

  const auto longest = by_count(all, Program::sync_visibility, Quantity::barrier_longest);
  const auto median = by_count(all, Program::sync_visibility, Quantity::barrier_median);
  // Execution time decides which rows exist: a thread count that has waits but no execution time
  // is left out, while one without waits keeps its row with those fields empty.
  for (const auto& [threads, execution] : by_count(all, Program::sync_visibility, Quantity::execution)) {
    BarrierRow row;
    row.threads = threads;
    row.execution = execution;
    if (const auto it = longest.find(threads); it != longest.end()) {
      row.longest_wait = it->second;
    }
    if (const auto it = median.find(threads); it != median.end()) {
      row.median_wait = it->second;
    }
    figures.sync_visibility.push_back(row);
  }

  const auto solo = by_count(all, Program::solo_visibility, Quantity::execution);
  if (!solo.empty()) {
    figures.solo_visibility = solo.begin()->second;
  }

  const auto communication = by_count(all, Program::rank_total, Quantity::communication_longest);
  // Computation drives the rows here, and communication is joined by rank count where it was
  // measured.
  for (const auto& [ranks, computation] :
       by_count(all, Program::rank_total, Quantity::computation_longest)) {
    RankRow row;
    row.ranks = ranks;
    row.computation = computation;
    if (const auto it = communication.find(ranks); it != communication.end()) {
      row.communication = it->second;
    }
    figures.rank_total.push_back(row);
  }
  return figures;
}

}  // namespace report
