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
//   combine(t) = t atomic additions into the one total;
//
// and a region that has to start threads of its team pays for it too:
//
//   team start = the first region of a fresh process at t (limits-team-start)
//                less a warm fork/join at t, never below 0: omp-sum's one
//                region is its process's first; a sweep's pass at t pays the
//                start of the one thread it adds (see TeamStart).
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
#include "report/analysis/drift.hpp"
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

// What a sum's region asks of the runtime's thread pool. libgomp keeps the
// threads of its last team between regions and, when a region wants more,
// reuses those and creates only the missing ones; a team of one starts
// nothing.
//   warm:  the team exists already (bench-limits' back-to-back regions);
//   fresh: the process's first region, which starts the pool and all t - 1
//          threads (omp-sum);
//   grown: the pass at t of a sweep whose pass before ran t - 1 threads:
//          it starts one thread, the pool too at t = 2, and pays the
//          excess of a fresh start at t over one at t - 1 (0 at t = 0).
//          Across passes 1 .. t these add up to a fresh start at t.
enum class TeamStart { warm, fresh, grown };

// How a program's sums start their teams: omp-sum fresh, the sweeps grown,
// seq-sum (no team) warm.
TeamStart team_start_of(Program program);

// A fresh process's first region of t threads less a warm fork/join of t,
// in microseconds, never below 0; 0 at t = 0; each read in between measured
// sizes where needed (marked interpolated). None without both figures.
std::optional<LimitAt> team_start_excess_us(const MachineLimits& limits, int threads);

// One sum's terms in seconds.
struct SumTerms {
  double chain_seconds = 0.0;
  double bandwidth_seconds = 0.0;  // 0 for seq-sum
  double fork_join_seconds = 0.0;  // 0 for seq-sum
  double combine_seconds = 0.0;    // 0 for seq-sum
  // 0 for a warm team, and where limits-team-start gave no figure.
  double team_start_seconds = 0.0;
  double predicted_seconds = 0.0;
  Regime regime = Regime::addition_bound;
  std::vector<std::string> interpolated;  // the floors read between or beyond measured sizes
};

// The terms of a sum of `values` doubles by a team of `threads`
// (`parallel`), or by seq-sum's one chain; none when a floor it needs is
// missing, which `missing` then names. `start` adds the team-start term
// (parallel sums only); without a team-start figure it is 0.
std::optional<SumTerms> predict_sum(const MachineLimits& limits, bool parallel, int threads,
                                    std::int64_t values, std::string& missing,
                                    TeamStart start = TeamStart::warm);

// The chain of seq-sum: one dependent addition per value of its array.
inline constexpr std::int64_t kChainAdditions = suite::kFixedSumValues;

// One measured sum (its median time) with everything the report sets
// beside it, worked out in one pass.
//
// Its floor: the fastest the machine allows, from limits measured at its own
// team size (never read in between). That of seq-sum is the chain of 10^8
// dependent additions, 10^8 x ns_per_addition / 10^9 s; that of a parallel
// sum at t threads is reading its array at the measured bandwidth of t
// threads, bytes / (gb_per_s(t) x 10^9) s (8 x 10^8 bytes for omp-sum and
// sweep-fixed, t x 8 x 10^7 for sweep-grow). fraction_of_limit = floor /
// median: 1 when the sum runs at the limit. A sum faster than its floor by
// more than the floor's own spread (fraction_of_limit > 1 + spread)
// `beats_floor`: no finding, but a floor in doubt. bench-report then
// measures the floors once more; a sum that still beats the best floor after
// that has a floor that is not reliable, and its "of limit" is never printed
// as a figure.
//
// Its prediction: the model's terms (and so its regime), read between
// measured team sizes where needed, and the median against them.
struct SumPoint {
  Program program = Program::seq_sum;
  int threads = 1;
  std::int64_t values = 0;
  double median_seconds = 0.0;

  std::optional<double> floor_seconds;  // none when the probe has no figure for t
  std::optional<double> fraction_of_limit;
  double floor_spread = 0.0;  // relative, see MachineLimits
  bool floor_unstable = false;  // moved by more than 3 % between before and after
  bool beats_floor = false;
  bool floor_not_reliable = false;  // beats it even after the floors were rechecked
  // The figure this floor comes from, as MachineLimits::movements names it.
  std::string floor_figure;

  std::optional<SumTerms> terms;
  std::string missing;  // why there is no prediction
  std::optional<double> measured_over_predicted;
  bool unexplained_loss = false;  // measured/predicted above kUnexplainedLossRatio
  // Above kUnexplainedLossRatio in a run whose rounds drifted: the median
  // mixes rounds at different speeds, so the ratio names no loss.
  bool ratio_not_meaningful = false;
};

// sync-visibility's waits (medians over the repetitions of each run's
// longest and median wait) beside the cost of one barrier and of one
// fork/join at the same team size. longest_over_barrier = longest wait /
// barrier cost; a wait more than kBarrierCauseRatio times the barrier names
// the cause the data supports.
struct BarrierPoint {
  int threads = 1;
  double longest_wait_seconds = 0.0;
  double median_wait_seconds = 0.0;
  std::optional<LimitAt> barrier_us;   // measured at t, or read between
  std::optional<double> fork_join_us;  // measured at t only
  // A fresh process's first region at t less a warm fork/join (its one
  // region is its process's first), measured at t or read between.
  std::optional<LimitAt> team_start_us;
  std::optional<double> longest_over_barrier;
  std::string cause;  // empty while the wait is within kBarrierCauseRatio of a barrier

  // The barrier measured at exactly t, and the longest wait against it:
  // what the limits tables show, which read nothing in between.
  std::optional<double> measured_barrier_us() const {
    return barrier_us && !barrier_us->interpolated ? std::optional(barrier_us->value)
                                                   : std::nullopt;
  }
  std::optional<double> longest_over_measured_barrier() const {
    return measured_barrier_us() ? longest_over_barrier : std::nullopt;
  }
};

// rank-total's longest send (median over the repetitions) beside one
// message: the one-way latency of an 8-byte message plus, as each sender's
// one message is its pair's first, the set-up of a pair's first message
// (half the probe's first round trip less the latency).
struct MessagePoint {
  int ranks = 2;
  double communication_seconds = 0.0;
  std::optional<double> latency_us;
  std::optional<double> over_latency;
  std::optional<double> setup_us;  // none when the probe did not record its first exchange
  std::optional<double> predicted_us;
  std::optional<double> measured_over_predicted;
};

// The smallest t in 1 .. max_threads at which the read term of a sum of
// values(t) doubles exceeds its chain term; none when it never does or a
// floor is missing.
std::optional<int> regime_change_threads(const MachineLimits& limits,
                                         std::int64_t (*values)(int threads), int max_threads);

// Every measured point against the machine's limits: its floor, its
// prediction, its regime and its terms, one record each; what the limits
// tables, the model's tables, the plots and results.json all show.
struct CostModel {
  std::optional<double> chain_floor_seconds;
  std::vector<SumPoint> sums;  // seq-sum, omp-sum, sweep-fixed, sweep-grow in t order
  std::optional<int> fixed_regime_change;  // 10^8 doubles: omp-sum and sweep-fixed
  std::optional<int> grow_regime_change;   // sweep-grow's t x 10^7
  int largest_threads = 1;                 // the range searched for both
  std::vector<BarrierPoint> barriers;
  std::vector<MessagePoint> communication;  // worlds of more than one rank
  std::string transport;
  std::optional<CombineCost> combine;
  // Whether the run's timings were judged disturbed; none where no such
  // verdict exists, so a long barrier wait is not put down to interference.
  std::optional<bool> disturbed;
  RoundDrift drift;  // the rounds against each other (see the timing verdict)
  std::vector<std::string> notes;  // missing floors and interpolated ones
};

// `launcher`: the run's launcher words (empty: the default mpirun).
// `disturbed`: whether the run's timings were judged disturbed.
// `drift`: the rounds against each other; when they drifted, a ratio above
// kUnexplainedLossRatio is not meaningful rather than a loss.
CostModel build_cost_model(const Figures& figures, const MachineLimits& limits,
                           const std::vector<std::string>& launcher,
                           std::optional<bool> disturbed = std::nullopt,
                           const RoundDrift& drift = {});

// Whether a sum beats its floor by more than the floor's spread, so that the
// floors are to be measured once more.
bool any_floor_beaten(const CostModel& model);

// What a table's "of limit" cell reads: "62.5%"; above 100 % but inside the
// floor's spread "≈ 100 % (within the floor's spread)"; beyond it "beats its
// floor: 0.100000 s measured, floor 0.200000 s" before the recheck and
// "floor not reliable: ..." after it.
std::string of_limit_text(const SumPoint& row);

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
