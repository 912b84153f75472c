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

#include "report/analysis/ceilings.hpp"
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
  // The resource that bounds the point: from where its measured time sits
  // among the terms (measured_regime) once there is one, else the largest
  // term's (predicted_regime).
  Regime regime = Regime::addition_bound;
  Regime predicted_regime = Regime::addition_bound;
  std::vector<std::string> interpolated;  // the floors read between or beyond measured sizes
  // 8n bytes / the one-stream read bandwidth of t threads: the read when each
  // thread fetches its block as one sequential stream, as the sums do. Beside
  // the prediction, not in it; none for seq-sum or without the figure.
  std::optional<double> one_stream_seconds;
  bool one_stream_interpolated = false;  // read between or beyond measured sizes
};

// The two read ceilings of a parallel sum: the machine's, several streams
// per thread (gb_per_s), and one sequential stream per thread
// (one_stream_gb_per_s).
enum class ReadCeiling { all_streams, one_stream };

// "all streams", "one stream per thread".
std::string_view read_ceiling_name(ReadCeiling ceiling);

// Which read ceiling a measured time matches: the one it is nearer by ratio,
// so one_stream when measured^2 > all_stream x one_stream (above their
// geometric mean). all_streams when the one-stream read is no slower than the
// all-stream one (then the two ceilings coincide) and on a tie.
ReadCeiling bounding_read(double measured_seconds, double all_stream_seconds,
                          double one_stream_seconds);

// Where a measured time sits among a sum's terms: the chain of additions,
// the read at all streams, the read at one stream per thread, and the
// overheads (fork/join, team start and combine together). The time reaches a term when
// its top (the median's interval's upper end, else the median) is at least
// that term less kTermMatch of it, the probes' own repeatability; the
// regime is that of the largest term it reaches. A median near the
// prediction reaches its largest term, so the regime is the predicted one;
// a median below the largest term is bound by the next one it does reach;
// one below every term reaches none: the smallest one's regime, with
// below_every_term (the terms overstate it).
inline constexpr double kTermMatch = 0.05;
struct MeasuredRegime {
  Regime regime = Regime::addition_bound;
  bool below_every_term = false;
};
MeasuredRegime measured_regime(const SumTerms& terms, double top_seconds);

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
// that has a floor that is not reliable, and its share of the floor is never printed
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
  // The median against the prediction: against the ceilings of its own
  // rounds when canaries measured them (own_rounds), else against the
  // machine's best.
  std::optional<double> measured_over_predicted;
  // The median against the prediction from the machine's best limits.
  std::optional<double> best_measured_over_predicted;
  bool unexplained_loss = false;  // measured/predicted above kUnexplainedLossRatio
  // The median's time lies below every resource's (measured_regime): the
  // floors overstate what the sum needs.
  bool below_every_term = false;
  // Each round against the canary taken just before it: the round's floor
  // over its time and its time over the prediction from that round's
  // ceilings; the medians over the rounds are the point's figures.
  struct OwnRounds {
    int rounds = 0;
    std::optional<double> fraction_of_limit;
    double measured_over_predicted = 0.0;
    double lowest_ratio = 0.0;  // of the rounds' measured/predicted
    double highest_ratio = 0.0;
    // The canaries' own spread at the point's team size (the chain's for
    // seq-sum), the median over its rounds: a canary is the best of three
    // trials, the point a single run each round, so on a noisy host the
    // ratio sits this much above 1 with no loss. A ratio above
    // kUnexplainedLossRatio but within kUnexplainedLossRatio x (1 + spread)
    // is within_ceiling_spread, not a loss.
    double ceiling_spread = 0.0;
    bool within_ceiling_spread = false;
  };
  std::optional<OwnRounds> own_rounds;
  // Above kUnexplainedLossRatio in a run whose rounds drifted: the median
  // mixes rounds at different speeds, so the ratio names no loss.
  bool ratio_not_meaningful = false;

  // The read ceiling the median matches, where both read terms exist.
  std::optional<ReadCeiling> read_ceiling;
  // The median against the prediction with the one-stream read in place of
  // the all-stream one: fork/join + max(chain, one-stream read) + combine.
  std::optional<double> measured_over_one_stream;
  // Bound by what one stream per core can fetch: the median matches the
  // one-stream read (bounding_read) and lies within kUnexplainedLossRatio
  // of the one-stream prediction, whose largest term that read is.
  bool one_stream_bound = false;
  // A one-stream-bound point more than kUnexplainedLossRatio above the
  // all-stream prediction: the one-stream ceiling explains the gap, so it is
  // no unexplained loss.
  bool one_stream_explains_loss = false;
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

// rank-total's longest send (median over the repetitions) beside its
// prediction at P ranks, in us:
//
//   predicted = latency + set-up + ordered receiver + departure spread
//
//   latency          the one-way latency of an 8-byte message;
//   set-up           what a pair's first message adds (half the probe's first
//                    round trip less the latency), as each sender's one
//                    message is its pair's first;
//   ordered receiver (P - 1) x the receiver's cost per message: rank 0 takes
//                    the P - 1 messages one by one in rank order, so the
//                    last sender's message is taken after the P - 2 before
//                    it and its own. The cost per message comes from
//                    limits-init-spread's longest first-round send at its
//                    world Q, less one message's latency and set-up, over
//                    Q - 1, so that the prediction at Q without the spread is
//                    the pattern's measured longest send; without that
//                    figure, latency + set-up per message;
//   departure spread how far apart the P ranks left MPI_Init: a sender whose
//                    rank 0 is still in MPI_Init, or still receiving from
//                    lower ranks, waits. Measured at the probe's world;
//                    elsewhere read linearly from 0 at one rank (marked
//                    interpolated).
struct MessagePoint {
  int ranks = 2;
  double communication_seconds = 0.0;
  std::optional<double> latency_us;
  std::optional<double> over_latency;
  std::optional<double> setup_us;  // none when the probe did not record its first exchange
  std::optional<double> per_message_us;  // the receiver's cost per message
  // "ordered pattern at P=15" or "latency + set-up": where per_message_us comes from.
  std::string per_message_source;
  std::optional<double> ordered_receiver_us;  // (P - 1) x per_message_us
  std::optional<double> init_spread_us;
  bool init_spread_interpolated = false;  // not measured at this world size
  // One message, its set-up and the ordered receiver: what a send costs
  // when the ranks reach it together.
  std::optional<double> predicted_us;
  std::optional<double> measured_over_predicted;
  // The prediction plus the departure spread: the most a sender may wait
  // for a rank 0 that left MPI_Init later. A bound, not a term: each rank's
  // own sum after MPI_Init (about 0.25 ms here) hides most of the spread,
  // so adding it would over-predict the typical send many times over.
  std::optional<double> with_spread_us;
  // Why a send takes more than kUnexplainedLossRatio x the prediction:
  // "departure skew" when within with_spread_us, "" otherwise.
  std::string cause;
  bool unexplained_loss = false;  // above the ratio and beyond every measured cause
};

inline constexpr const char* kDepartureSkewCause = "departure skew";
// A long barrier wait's causes: the team's start, or other load on a run
// judged disturbed.
inline constexpr const char* kTeamStartSkewCause = "team start-up skew";
inline constexpr const char* kInterferenceCause = "interference";

// The point of rank-total's longest send at `ranks` against `limits`; no
// prediction without a latency.
MessagePoint predict_message(const MachineLimits& limits, int ranks, double communication_seconds);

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
  RoundCeilings ceilings;  // the canaries' ceilings, round by round
  // The terms shown with each sum: at the median of the rounds' ceilings
  // when there are canaries, else at the machine's best.
  bool terms_at_round_ceilings = false;
  std::vector<std::string> notes;  // missing floors and interpolated ones
};

// `launcher`: the run's launcher words (empty: the default mpirun).
// `disturbed`: whether the run's timings were judged disturbed.
// `drift`: the rounds against each other; when they drifted, a ratio above
// kUnexplainedLossRatio is not meaningful rather than a loss, unless the
// rounds' own ceilings (`ceilings`, with each sum's time per round in
// `times`) account for it: each round is then set against its canary, and
// a ratio stays a loss unless the rounds' ratios themselves still differ
// by kDriftMinimumEffect or more.
CostModel build_cost_model(const Figures& figures, const MachineLimits& limits,
                           const std::vector<std::string>& launcher,
                           std::optional<bool> disturbed = std::nullopt,
                           const RoundDrift& drift = {}, const RoundTimes& times = {},
                           const RoundCeilings& ceilings = {});

// Whether a sum beats its floor by more than the floor's spread, so that the
// floors are to be measured once more.
bool any_floor_beaten(const CostModel& model);

// What a table's "share of the floor" cell reads: "62.5 %"; above 100 % but inside the
// floor's spread "≈ 100 % (within the floor's spread)"; beyond it "beats its
// floor" before the recheck and "floor not reliable" after it.
std::string of_limit_text(const SumPoint& row);
// The same against the ceilings of the point's own rounds (the median over
// the rounds of each round's floor over its time): "62.5 %", above 100 % where
// the sum ran faster than its canaries read; "-" without canaries.
std::string of_round_limit_text(const SumPoint& row);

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
