/*
 * Turns raw measurements into statistics per key and then into the figures of the report: speedup,
 * efficiency, bandwidth, barrier waits and rank times, all taken from medians. derive_figures
 * summarises the values first; the later parts read only those statistics, picked out by by_count.
 * The seq_sum figure must be set before the omp_sum and sweep_fixed rows, which take it as their
 * baseline. Ratios without a measured baseline stay unset. to_json writes the figures for
 * results.json.
 */
#include "report/figures.hpp"

#include "report/metrics.hpp"

namespace report {

namespace {

// The statistics of one program's quantity, by count, in increasing count.
std::map<int, Statistics> by_count(const std::map<MeasurementKey, Statistics>& all,
                                   Program program, Quantity quantity) {
  std::map<int, Statistics> rows;
  for (const auto& [key, stats] : all) {
    if (key.program == program && key.quantity == quantity) {
      rows[key.count] = stats;
    }
  }
  return rows;
}

// One row per thread count. Speedups are given against the sequential program and against the same
// program at one thread, each only if that baseline was measured.
std::vector<ScalingRow> scaling_rows(const std::map<int, Statistics>& times,
                                     const std::optional<Statistics>& seq) {
  std::vector<ScalingRow> rows;
  // May be absent, for example when only 2 and 4 threads were run; speedup_vs_one then stays unset
  // in each row.
  const auto one = times.find(1);
  for (const auto& [threads, time] : times) {
    ScalingRow row;
    row.threads = threads;
    row.time = time;
    // Decimal gigabytes, 10^9 bytes, the unit in which the machine's bandwidth is compared later.
    row.gb_per_s = bytes_per_second(suite::kFixedSumValues, time.median) / 1e9;
    if (seq) {
      row.speedup_vs_seq = speedup(seq->median, time.median);
    }
    if (one != times.end()) {
      row.speedup_vs_one = speedup(one->second.median, time.median);
    }
    // The sequential program is the stricter baseline and goes first. With 8 s for it, 10 s at one
    // thread and 2.5 s at 4 threads, the speedups are 3.2 and 4; efficiency takes 3.2 and gives
    // 0.8, and Karp-Flatt gives about 0.083.
    const auto& base = row.speedup_vs_seq ? row.speedup_vs_seq : row.speedup_vs_one;
    if (base) {
      row.efficiency = efficiency(*base, threads);
      row.karp_flatt = karp_flatt(*base, threads);
    }
    rows.push_back(row);
  }
  return rows;
}

}  // namespace

Figures derive_figures(const Measurements& measurements) {
  Figures figures;
  for (const auto& [key, values] : measurements) {
    // A key without values gets no statistics, so whatever is found in the map later rests on at
    // least one measurement.
    if (!values.empty()) {
      figures.statistics[key] = suite::summarize(values);
    }
  }
  const auto& all = figures.statistics;

  const auto seq = by_count(all, Program::seq_sum, Quantity::time);
  if (!seq.empty()) {
    // Takes the entry with the smallest count, as the map is in increasing order.
    figures.seq_sum = seq.begin()->second;
    figures.seq_sum_gb_per_s = bytes_per_second(suite::kFixedSumValues, figures.seq_sum->median) / 1e9;
  } else {
    // Matches the fallback in scaling_rows: without a sequential time, efficiency is relative to
    // one thread.
    figures.efficiency_baseline = "t = 1";
  }
  figures.omp_sum = scaling_rows(by_count(all, Program::omp_sum, Quantity::time), figures.seq_sum);
  figures.sweep_fixed =
      scaling_rows(by_count(all, Program::sweep_fixed, Quantity::time), figures.seq_sum);

  const auto grow = by_count(all, Program::sweep_grow, Quantity::time);
  // In this sweep the work grows with the team, so the ideal is a constant time: 2.0 s at one
  // thread and 2.5 s at 4 give a weak efficiency of 0.8.
  const auto grow_one = grow.find(1);
  for (const auto& [threads, time] : grow) {
    WeakRow row;
    row.threads = threads;
    // Widened to 64 bits before the multiplication, so the product cannot overflow an int.
    row.values = std::int64_t{threads} * suite::kWeakValuesPerThread;
    row.time = time;
    row.gb_per_s = bytes_per_second(row.values, time.median) / 1e9;
    if (grow_one != grow.end()) {
      row.weak_efficiency = weak_scaling_efficiency(grow_one->second.median, time.median);
    }
    figures.sweep_grow.push_back(row);
  }

  const auto longest = by_count(all, Program::sync_visibility, Quantity::barrier_longest);
  const auto median = by_count(all, Program::sync_visibility, Quantity::barrier_median);
  // The execution times decide which rows exist; a thread count with waits but no execution time
  // gives none. A missing wait leaves that field at its default.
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
  // As with the barriers, one quantity leads: a rank count needs a computation time to get a row,
  // while its communication may stay unset.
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

namespace {

Json scaling_json(const std::vector<ScalingRow>& rows) {
  // Made an array from the start, so no rows are written as [] and not as null.
  Json list = Json::array();
  for (const auto& r : rows) {
    list.push_back(Json{{"threads", r.threads},
                        {"median_seconds", r.time.median},
                        {"speedup_vs_seq_sum", r.speedup_vs_seq},
                        {"speedup_vs_one_thread", r.speedup_vs_one},
                        {"efficiency", r.efficiency},
                        {"karp_flatt", r.karp_flatt},
                        {"gb_per_s", r.gb_per_s}});
  }
  return list;
}

}  // namespace

// The JSON library finds this function by its name and parameter types when a Figures is
// converted, so both must stay as they are.
void to_json(Json& json, const Figures& f) {
  Json weak = Json::array();
  for (const auto& r : f.sweep_grow) {
    weak.push_back(Json{{"threads", r.threads},
                        {"values", r.values},
                        {"median_seconds", r.time.median},
                        {"weak_scaling_efficiency", r.weak_efficiency},
                        {"gb_per_s", r.gb_per_s}});
  }
  Json barrier = Json::array();
  for (const auto& r : f.sync_visibility) {
    barrier.push_back(Json{{"threads", r.threads},
                           {"longest_wait_median_seconds", r.longest_wait.median},
                           {"median_wait_median_seconds", r.median_wait.median},
                           {"execution_median_seconds", r.execution.median}});
  }
  Json ranks = Json::array();
  for (const auto& r : f.rank_total) {
    // Both branches are wrapped in Json because the conditional needs one type; an unset
    // communication becomes null.
    ranks.push_back(Json{{"ranks", r.ranks},
                         {"computation_longest_median_seconds", r.computation.median},
                         {"communication_longest_median_seconds",
                          r.communication ? Json(r.communication->median) : Json(nullptr)}});
  }
  json = Json{{"medians_of", "repetitions"},
              {"efficiency_baseline", f.efficiency_baseline},
              {"seq_sum_gb_per_s", f.seq_sum_gb_per_s},
              {"omp_sum", scaling_json(f.omp_sum)},
              {"sweep_fixed", scaling_json(f.sweep_fixed)},
              {"sweep_grow", weak},
              {"sync_visibility", barrier},
              {"rank_total", ranks}};
}

}  // namespace report
