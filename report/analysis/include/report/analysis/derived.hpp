#pragma once

#include <map>
#include <optional>
#include <vector>

#include <string>

#include "report/analysis/metrics.hpp"
#include "report/records/samples.hpp"
#include "suite/statistics.hpp"

namespace report {

// "one run: no interval of its median": what stands in for the interval of
// a median of one run, the only count no pair of order statistics brackets.
std::string too_few_for_interval_text();

// The interval of a median as a range; none for a single value.
std::optional<Range> median_range(const suite::Statistics& stats);

using suite::Statistics;

// One team size of omp-sum or one pass of sweep-fixed. Every figure comes
// from medians. Speed-ups against seq-sum's median and against the same
// program's median at t = 1; efficiency and Karp-Flatt from the speed-up
// against seq-sum when seq-sum was measured (the gain over the sequential
// program), else from the one against t = 1 (`baseline` says which).
struct ScalingRow {
  int threads = 0;
  Statistics time;
  std::optional<double> speedup_vs_seq;
  std::optional<double> speedup_vs_one;
  std::optional<double> efficiency;
  std::optional<double> karp_flatt;
  double gb_per_s = 0.0;  // 10^9 bytes summed per second at the median time
  // The interval each figure's medians' intervals give (none when one of
  // them has too few repetitions). An efficiency above 100 % or a negative
  // Karp-Flatt fraction that its interval does not separate from 100 % or 0
  // is flagged as within the noise.
  std::optional<Range> speedup_vs_seq_range;
  std::optional<Range> speedup_vs_one_range;
  std::optional<Range> efficiency_range;
  std::optional<Range> karp_flatt_range;
  std::optional<Range> gb_per_s_range;
  bool efficiency_within_noise = false;
  bool karp_flatt_within_noise = false;
};

struct WeakRow {
  int threads = 0;
  long long values = 0;  // t x 10^7
  Statistics time;
  std::optional<double> weak_efficiency;  // median T(1) / median T(t)
  double gb_per_s = 0.0;
  std::optional<Range> weak_efficiency_range;
  std::optional<Range> gb_per_s_range;
  bool weak_efficiency_within_noise = false;  // above 100 %, its interval reaching 100 %
};

// Per team size: the statistics over the repetitions of each run's longest
// and median barrier wait and of its total time.
struct BarrierRow {
  int threads = 0;
  Statistics longest_wait;
  Statistics median_wait;
  Statistics execution;
};

// Per world size: each run's longest computation time over all ranks and
// longest communication time over the senders (none for a world of one).
struct RankRow {
  int ranks = 0;
  Statistics computation;
  std::optional<Statistics> communication;
};

struct Figures {
  std::map<MeasurementKey, Statistics> statistics;  // every measurement
  std::optional<Statistics> seq_sum;
  std::optional<double> seq_sum_gb_per_s;
  std::optional<Range> seq_sum_gb_per_s_range;
  const char* efficiency_baseline = "seq-sum";  // or "t = 1"
  std::vector<ScalingRow> omp_sum;
  std::vector<ScalingRow> sweep_fixed;
  std::vector<WeakRow> sweep_grow;
  std::vector<BarrierRow> sync_visibility;
  std::optional<Statistics> solo_visibility;
  std::vector<RankRow> rank_total;
};

Figures derive_figures(const Measurements& measurements);

}  // namespace report
