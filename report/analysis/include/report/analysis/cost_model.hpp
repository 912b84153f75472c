#pragma once

// A cost model of the suite's sums from the machine's measured floors. A
// parallel sum of n doubles on a team of t costs at least
//
//   T(t) = fork/join(t) + max(chain(t), read(t)) + combine(t)
//
//   chain(t)   = ceil(n / t) dependent additions x the chain probe's ns per
//                addition: the longest block's own chain;
//   read(t)    = 8n bytes / the read bandwidth of t threads;
//   fork/join  = one empty parallel region of t threads (one region per sum);
//   combine(t) = t atomic additions into the one total.
//
// The chain and the read overlap (the additions wait on the loads or the
// loads on the additions, whichever is slower); the region and the combine
// do not. The largest of the three (fork/join and combine together) names
// the point's regime. seq-sum is the chain alone at t = 1. Floors measured
// at some team sizes only are read in between linearly and held flat
// beyond the ends; such a prediction is marked interpolated.

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "report/analysis/derived.hpp"
#include "report/analysis/limits.hpp"

namespace report {

enum class Regime { addition_bound, bandwidth_bound, overhead_bound };

// "addition-bound", "bandwidth-bound", "overhead-bound".
std::string_view regime_name(Regime regime);
std::optional<Regime> regime_named(std::string_view name);

// A measured point more than this far above its prediction is a loss the
// model does not explain.
inline constexpr double kUnexplainedLossRatio = 1.2;
// A barrier wait this many times the barrier's own cost has another cause.
inline constexpr double kBarrierCauseRatio = 10.0;

// The cost of one atomic addition into the total, in ns, and where it
// comes from. No probe measures an atomic addition yet: the chain's ns per
// addition stands in (the t additions are serialised on one cache line, so
// each costs at least one dependent addition); a lower bound.
struct CombineCost {
  double ns = 0.0;
  std::string source;
};
std::optional<CombineCost> combine_cost(const MachineLimits& limits);

// One sum's terms in seconds.
struct SumTerms {
  double chain_seconds = 0.0;
  double bandwidth_seconds = 0.0;  // 0 for seq-sum
  double fork_join_seconds = 0.0;  // 0 for seq-sum
  double combine_seconds = 0.0;    // 0 for seq-sum
  double predicted_seconds = 0.0;
  Regime regime = Regime::addition_bound;
  std::vector<std::string> interpolated;  // the floors read between or beyond measured sizes
};

// The terms of a sum of `values` doubles by a team of `threads`
// (`parallel`), or by seq-sum's one chain; none when a floor it needs is
// missing, which `missing` then names.
std::optional<SumTerms> predict_sum(const MachineLimits& limits, bool parallel, int threads,
                                    std::int64_t values, std::string& missing);

struct SumPrediction {
  Program program = Program::seq_sum;
  int threads = 1;
  std::int64_t values = 0;
  double measured_seconds = 0.0;  // median
  std::optional<SumTerms> terms;
  std::string missing;  // why there is no prediction
  std::optional<double> measured_over_predicted;
  bool unexplained_loss = false;  // measured/predicted above kUnexplainedLossRatio
};

// The smallest t in 1 .. max_threads at which the read term of a sum of
// values(t) doubles exceeds its chain term; none when it never does or a
// floor is missing.
std::optional<int> regime_change_threads(const MachineLimits& limits,
                                         std::int64_t (*values)(int threads), int max_threads);

// sync-visibility's longest wait beside one barrier at t; a wait more than
// kBarrierCauseRatio times the barrier names the cause the data supports.
struct BarrierPrediction {
  int threads = 1;
  double longest_wait_seconds = 0.0;
  std::optional<FloorAt> barrier_us;
  std::optional<double> measured_over_predicted;
  std::string cause;  // empty while the wait is within kBarrierCauseRatio of a barrier
};

// rank-total's longest send beside one message: the one-way latency plus,
// as each sender's one message is its pair's first, the set-up of a pair's
// first message (half the probe's first round trip less the latency).
struct CommunicationPrediction {
  int ranks = 2;
  double measured_seconds = 0.0;
  std::optional<double> latency_us;
  std::optional<double> setup_us;  // none when the probe did not record its first exchange
  std::optional<double> predicted_us;
  std::optional<double> measured_over_predicted;
};

struct CostModel {
  std::vector<SumPrediction> sums;  // seq-sum, omp-sum, sweep-fixed, sweep-grow in t order
  std::optional<int> fixed_regime_change;  // 10^8 doubles: omp-sum and sweep-fixed
  std::optional<int> grow_regime_change;   // sweep-grow's t x 10^7
  int largest_threads = 1;                 // the range searched for both
  std::vector<BarrierPrediction> barriers;
  std::vector<CommunicationPrediction> communication;
  std::string transport;
  std::optional<CombineCost> combine;
  // Whether the run's timings were judged disturbed; none where no such
  // verdict exists, so a long barrier wait is not put down to interference.
  std::optional<bool> disturbed;
  std::vector<std::string> notes;  // missing floors and interpolated ones
};

// `launcher`: the run's launcher words (empty: the default mpirun).
CostModel build_cost_model(const Figures& figures, const MachineLimits& limits,
                           const std::vector<std::string>& launcher,
                           std::optional<bool> disturbed = std::nullopt);

// How rank-total's messages travel, as far as the run's launcher tells.
std::string transport_of(const std::vector<std::string>& launcher);

// T(1) / T(t) of the model for 10^8 doubles at t = 1 .. max_threads, with
// whether a floor of t was interpolated; empty when a floor is missing.
struct PredictedSpeedup {
  int threads = 1;
  double speedup = 1.0;
  bool interpolated = false;
};
std::vector<PredictedSpeedup> predicted_speedups(const MachineLimits& limits, int max_threads);

// A predicted sum's program and t.
using RegimeKey = std::pair<std::string, int>;

// "omp-sum t=8: addition-bound -> bandwidth-bound" for every point both
// runs predicted in different regimes.
std::vector<std::string> regime_changes(const std::map<RegimeKey, std::string>& old_regimes,
                                        const std::map<RegimeKey, std::string>& new_regimes);

}  // namespace report
