/*
 * Predicts how long sums, barriers and messages should take from the machine's measured limits,
 * and sets the measured medians against those predictions. build_cost_model drives the work: sums
 * first, then a pass that withdraws loss verdicts the machine's drift makes meaningless, then
 * barriers and messages, and last the notes, which read the points gathered before. predict_sum is
 * the shared core behind the sums' points, the search for the team size where reading overtakes
 * adding, and the predicted speedups. Times of sums are kept in seconds and those of messages
 * mostly in microseconds, so the conversions matter.
 */
#include "report/analysis/cost_model.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <array>
#include <functional>

#include "report/records/settings.hpp"
#include "suite/json.hpp"
#include "suite/statistics.hpp"

namespace report {

namespace {

constexpr std::array<std::pair<Regime, std::string_view>, 3> kRegimeNames{{
    {Regime::addition_bound, "addition-bound"},
    {Regime::bandwidth_bound, "bandwidth-bound"},
    {Regime::overhead_bound, "overhead-bound"},
}};

constexpr double kBytesPerValue = 8.0;

std::int64_t fixed_values(int) { return suite::kFixedSumValues; }

// A pass size that cannot be given becomes 0, which predict_sum rejects as fewer than one value;
// regime_change_threads then ends without an answer.
std::int64_t weak_values(int threads) { return suite::weak_pass_size(threads).value_or(0); }

// Rounds up, because the thread with the most values finishes last: 10 values on 4 threads give
// (10 + 3) / 4 = 3. threads must be at least 1, which predict_sum checks before it calls this.
std::int64_t longest_block(std::int64_t values, int threads) {
  return (values + threads - 1) / threads;
}

// The regime of a sum: the overheads when they exceed the larger of the
// chain and the read, else whichever of those two is larger (the chain on a
// tie: the additions are the sum's own work).
Regime regime_of(const SumTerms& terms) {
  const double bound = std::max(terms.chain_seconds, terms.bandwidth_seconds);
  if (terms.fork_join_seconds + terms.combine_seconds + terms.team_start_seconds > bound) {
    return Regime::overhead_bound;
  }
  return terms.bandwidth_seconds > terms.chain_seconds ? Regime::bandwidth_bound
                                                       : Regime::addition_bound;
}

}  // namespace

std::string_view regime_name(Regime regime) {
  for (const auto& [r, name] : kRegimeNames) {
    if (r == regime) {
      return name;
    }
  }
  return "unknown";
}

// Inverse of regime_name for the names in the table; the match is exact, and other text, "unknown"
// included, gives none.
std::optional<Regime> regime_named(std::string_view name) {
  for (const auto& [r, text] : kRegimeNames) {
    if (text == name) {
      return r;
    }
  }
  return std::nullopt;
}

std::string_view read_ceiling_name(ReadCeiling ceiling) {
  return ceiling == ReadCeiling::one_stream ? "one stream per thread" : "all streams";
}

// The border between the two reads is their geometric mean, compared as squares to avoid a root.
// With reads of 1 s and 4 s the border is 2 s: a measured 2.5 s gives 6.25 > 4 and picks
// one_stream, while 1.5 s gives 2.25 and picks all_streams.
ReadCeiling bounding_read(double measured_seconds, double all_stream_seconds,
                          double one_stream_seconds) {
  // When one stream is no slower than all streams, the two ceilings cannot be told apart this way.
  // The negated form also sends a NaN to all_streams.
  if (!(one_stream_seconds > all_stream_seconds)) {
    return ReadCeiling::all_streams;
  }
  return measured_seconds * measured_seconds > all_stream_seconds * one_stream_seconds
             ? ReadCeiling::one_stream
             : ReadCeiling::all_streams;
}

std::optional<CombineCost> combine_cost(const MachineLimits& limits) {
  if (!limits.ns_per_addition) {
    return std::nullopt;
  }
  return CombineCost{*limits.ns_per_addition,
                     "no probe measures an atomic addition: the chain's ns per addition stands "
                     "in, a lower bound (the cache line's transfer between cores is not in it)"};
}

// Decides how much team-start time predict_sum charges: a fresh team pays the whole excess at t, a
// grown one the excess at t less that at t - 1, and a warm one nothing.
TeamStart team_start_of(Program program) {
  switch (program) {
    case Program::omp_sum: return TeamStart::fresh;
    case Program::sweep_fixed:
    case Program::sweep_grow: return TeamStart::grown;
    default: return TeamStart::warm;
  }
}

// What a first region costs beyond a warm fork/join at the same team size: 50 us against 10 us
// gives 40 us. Noise can put the first region below the warm one, so the result is clamped at 0.
// If either figure is lacking there is no answer, which differs from an excess of 0.
std::optional<LimitAt> team_start_excess_us(const MachineLimits& limits, int threads) {
  // A team of zero costs nothing, which is a value and not a gap: a sweep's pass at one thread
  // subtracts the excess at t - 1 = 0 and so pays its full start.
  if (threads < 1) {
    return LimitAt{0.0, false};
  }
  const auto first = limit_at(limits.team_start_us, threads);
  const auto warm = limit_at(limits.fork_join_us, threads);
  if (!first || !warm) {
    return std::nullopt;
  }
  return LimitAt{std::max(0.0, first->value - warm->value),
                 first->interpolated || warm->interpolated};
}

// Returns the terms when the needed limits exist and both counts are at least 1; otherwise returns
// none and puts the reason in missing. A sequential sum needs the chain figure alone, a parallel
// one also needs bandwidth and fork/join. On success missing is not touched, so text from an
// earlier call would remain in it.
std::optional<SumTerms> predict_sum(const MachineLimits& limits, bool parallel, int threads,
                                    std::int64_t values, std::string& missing, TeamStart start) {
  std::vector<std::string> absent;
  if (!limits.ns_per_addition) {
    absent.push_back("ns per addition of the chain");
  }
  std::optional<LimitAt> bandwidth;
  std::optional<LimitAt> fork_join;
  if (parallel) {
    bandwidth = limit_at(limits.gb_per_s, threads);
    fork_join = limit_at(limits.fork_join_us, threads);
    if (!bandwidth) {
      absent.push_back("read bandwidth");
    }
    if (!fork_join) {
      absent.push_back("fork/join cost");
    }
  }
  // Absent limits take precedence in the reason: a sum with both a bad count and a missing limit
  // reports the limit.
  if (!absent.empty() || threads < 1 || values < 1) {
    missing = absent.empty() ? fmt::format("no sum of {} values by {} threads", values, threads)
                             : "bench-limits gave no ";
    for (std::size_t i = 0; i < absent.size(); ++i) {
      missing += (i == 0 ? "" : ", ") + absent[i];
    }
    return std::nullopt;
  }
  SumTerms terms;
  // The longest block sets the time of the additions: 1,000,000 values on 4 threads at 0.5 ns each
  // are 250,000 * 0.5 / 1e9 = 0.000125 s. A sequential sum counts as one block whatever threads
  // says.
  terms.chain_seconds =
      static_cast<double>(longest_block(values, parallel ? threads : 1)) * *limits.ns_per_addition /
      1e9;
  if (parallel) {
    // The bytes of the whole sum go against the bandwidth of the whole team, so values are not
    // divided by threads here: 1e9 values are 8e9 bytes, and at 40 GB/s they take 0.2 s.
    terms.bandwidth_seconds =
        static_cast<double>(values) * kBytesPerValue / (bandwidth->value * 1e9);
    terms.fork_join_seconds = fork_join->value / 1e6;
    // One addition into the shared total is charged per thread. combine_cost has a value here
    // because a missing ns_per_addition has already returned above.
    terms.combine_seconds = static_cast<double>(threads) * combine_cost(limits)->ns / 1e9;
    if (bandwidth->interpolated) {
      terms.interpolated.push_back("bandwidth");
    }
    if (fork_join->interpolated) {
      terms.interpolated.push_back("fork/join");
    }
    // The one-stream bandwidth is optional: without it the prediction still stands, and
    // set_one_stream leaves the point alone. Its interpolation is flagged apart from the others
    // because it does not enter predicted_seconds.
    if (const auto one_stream = limit_at(limits.one_stream_gb_per_s, threads)) {
      terms.one_stream_seconds =
          static_cast<double>(values) * kBytesPerValue / (one_stream->value * 1e9);
      terms.one_stream_interpolated = one_stream->interpolated;
    }
    // For a grown team, an excess of 45 us at t and 30 us at t - 1 charges 15 us. If the smaller
    // team measured dearer, the difference is clamped to 0 so that it cannot shorten the
    // prediction.
    const auto at_t = team_start_excess_us(limits, threads);
    const auto before = start == TeamStart::grown ? team_start_excess_us(limits, threads - 1)
                                                  : LimitAt{0.0, false};
    // A missing start figure drops the term and not the prediction; add_model_notes tells the
    // reader when no first-region figure exists.
    if (start != TeamStart::warm && at_t && before) {
      terms.team_start_seconds = std::max(0.0, at_t->value - before->value) / 1e6;
      if (at_t->interpolated || before->interpolated) {
        terms.interpolated.push_back("team start");
      }
    }
  }
  // Adding and reading overlap, so just the slower of the two counts, while the overheads add up.
  // With 2 us fork/join, no team start, a 100 us chain, a 140 us read and 1 us to combine, the
  // prediction is 2 + 140 + 1 = 143 us.
  terms.predicted_seconds = terms.fork_join_seconds + terms.team_start_seconds +
                            std::max(terms.chain_seconds, terms.bandwidth_seconds) +
                            terms.combine_seconds;
  terms.regime = regime_of(terms);
  // Keeps the model's own verdict, since set_measured_regime later overwrites regime with the one
  // the measured time points to.
  terms.predicted_regime = terms.regime;
  return terms;
}

// Finds the slowest resource whose time the measurement reaches, within the margin kTermMatch.
// With a read of 4 s and a chain of 3 s, a measured 3.2 s names the chain, provided it falls short
// of 4 * (1 - kTermMatch). Both read ceilings map to the same regime, so a time that reaches
// either one is bandwidth-bound.
MeasuredRegime measured_regime(const SumTerms& terms, double top_seconds) {
  // The order of insertion decides ties, because the stable sort below keeps it: chain, then
  // reads, then overheads. Do not reorder these steps. The chain goes in unconditionally, so the
  // list has at least one entry.
  std::vector<std::pair<double, Regime>> resources{{terms.chain_seconds, Regime::addition_bound}};
  if (terms.bandwidth_seconds > 0.0) {
    resources.emplace_back(terms.bandwidth_seconds, Regime::bandwidth_bound);
  }
  if (terms.one_stream_seconds) {
    resources.emplace_back(*terms.one_stream_seconds, Regime::bandwidth_bound);
  }
  const double overheads =
      terms.fork_join_seconds + terms.combine_seconds + terms.team_start_seconds;
  if (overheads > 0.0) {
    resources.emplace_back(overheads, Regime::overhead_bound);
  }
  // The slowest first; on a tie the sum's own additions before the read,
  // the read before the overheads.
  std::ranges::stable_sort(resources, std::greater<>{}, &std::pair<double, Regime>::first);
  for (const auto& [seconds, regime] : resources) {
    if (top_seconds >= seconds * (1.0 - kTermMatch)) {
      return MeasuredRegime{regime, false};
    }
  }
  // The time is below every term, so the smallest one is named and the flag tells that the match
  // is not real.
  return MeasuredRegime{resources.back().second, true};
}

// Walks up from one thread and stops at the first team size whose read takes longer than its
// longest block of additions. Overheads are left out, so the regime at that size may still be
// overhead-bound. None means that no size up to max_threads qualifies or that a prediction on the
// way was missing.
std::optional<int> regime_change_threads(const MachineLimits& limits,
                                         std::int64_t (*values)(int threads), int max_threads) {
  for (int t = 1; t <= max_threads; ++t) {
    std::string missing;
    const auto terms = predict_sum(limits, true, t, values(t), missing);
    if (!terms) {
      return std::nullopt;
    }
    if (terms->bandwidth_seconds > terms->chain_seconds) {
      return t;
    }
  }
  return std::nullopt;
}

std::string transport_of(const std::vector<std::string>& launcher) {
  if (launcher.empty()) {
    return "shared memory on one host (Open MPI's mpirun, the default launcher, places every "
           "rank here)";
  }
  std::string words;
  for (const auto& word : launcher) {
    words += (words.empty() ? "" : " ") + word;
  }
  // Just the first word is compared, and exactly, so srun given with a path falls through to the
  // unknown launcher's text.
  if (launcher.front() == "srun") {
    return fmt::format("as Slurm places the tasks (`{}`): shared memory between the tasks of one "
                       "node, the network between nodes",
                       words);
  }
  return fmt::format("not known to the report: the launcher `{}` places the ranks (shared "
                     "memory within a host, the network between hosts)",
                     words);
}

namespace {

// Seconds to read `values` doubles at `gb_per_s` x 10^9 bytes per second.
std::optional<double> read_floor(std::int64_t values, std::optional<double> gb_per_s) {
  if (!gb_per_s) {
    return std::nullopt;
  }
  return static_cast<double>(values) * kBytesPerValue / (*gb_per_s * 1e9);
}

// The sum's floor from the limits measured at its own team size.
void set_floor(SumPoint& p, const MachineLimits& limits,
               std::optional<double> chain_floor_seconds) {
  if (p.program == Program::seq_sum) {
    // The caller computes this once from kChainAdditions; it stays empty when the chain was not
    // measured, and the fraction below is then left unset.
    p.floor_seconds = chain_floor_seconds;
    p.floor_figure = limit_name("ns_per_addition");
    p.floor_spread = limits.chain_spread.value_or(0.0);
  } else {
    // Without a bandwidth figure for this team size there is no floor, even where predict_sum
    // could still interpolate a prediction.
    p.floor_seconds = read_floor(p.values, measured_limit_at(limits.gb_per_s, p.threads));
    p.floor_figure = limit_name("gb_per_s", p.threads);
    p.floor_spread = measured_limit_at(limits.gb_per_s_spread, p.threads).value_or(0.0);
  }
  p.floor_unstable = limits.unstable(p.floor_figure);
  // The fraction is the floor over the median, so above 1 the sum ran faster than its floor. A
  // floor of 0.9 s and a median of 0.8 s give 1.125: that beats the floor with a spread of 0.05
  // (1.125 > 1.05) but not with one of 0.2.
  if (p.floor_seconds && p.median_seconds > 0.0) {
    p.fraction_of_limit = *p.floor_seconds / p.median_seconds;
    p.beats_floor = *p.fraction_of_limit > 1.0 + p.floor_spread;
    // rechecked shifts the doubt: when a sum still beats a floor whose limits were rechecked, the
    // floor is marked as unreliable.
    p.floor_not_reliable = p.beats_floor && limits.rechecked;
  }
}

// The median against the one-stream read, beside the prediction: which read
// ceiling it matches and whether one stream per core bounds it.
void set_one_stream(SumPoint& p) {
  // Needs terms from a parallel sum that include a one-stream read; otherwise the point keeps
  // whatever these fields held before.
  if (!p.terms || !p.terms->one_stream_seconds || p.terms->bandwidth_seconds <= 0.0) {
    return;
  }
  const SumTerms& t = *p.terms;
  const double one_stream = *t.one_stream_seconds;
  const double overheads = t.fork_join_seconds + t.combine_seconds;
  p.read_ceiling = bounding_read(p.median_seconds, t.bandwidth_seconds, one_stream);
  const double predicted = overheads + std::max(t.chain_seconds, one_stream);
  if (predicted > 0.0) {
    p.measured_over_one_stream = p.median_seconds / predicted;
  }
  // Where the two reads nearly coincide, any slow median is "nearer" the
  // one-stream one: it is bound by it only when within the loss ratio of
  // the one-stream prediction as well.
  p.one_stream_bound = *p.read_ceiling == ReadCeiling::one_stream &&
                       one_stream > t.chain_seconds && one_stream >= overheads &&
                       p.measured_over_one_stream &&
                       *p.measured_over_one_stream <= kUnexplainedLossRatio;
  // Takes back a loss already named, so unexplained_loss must be set before this function runs.
  // The two flags are never left set together by this step.
  if (p.one_stream_bound && p.unexplained_loss) {
    p.unexplained_loss = false;
    p.one_stream_explains_loss = true;
  }
}

// The model's terms for the sum, and its median against them.
void set_prediction(SumPoint& p, const MachineLimits& limits) {
  // The order matters: the terms come first, the loss verdict rests on them, and set_one_stream
  // may then withdraw that verdict. A ratio of 1 means the sum ran as predicted, and a larger one
  // that it ran slower.
  p.terms = predict_sum(limits, p.program != Program::seq_sum, p.threads, p.values, p.missing,
                        team_start_of(p.program));
  if (p.terms && p.terms->predicted_seconds > 0.0) {
    p.measured_over_predicted = p.median_seconds / p.terms->predicted_seconds;
    p.unexplained_loss = *p.measured_over_predicted > kUnexplainedLossRatio;
  }
  set_one_stream(p);
}

// The floor of the sum under one round's ceilings, from what its canary
// measured at the sum's own team size.
std::optional<double> round_floor(const SumPoint& p, const RoundCeiling& ceiling) {
  if (p.program == Program::seq_sum) {
    return ceiling.ns_per_addition ? std::optional<double>(static_cast<double>(kChainAdditions) *
                                                           *ceiling.ns_per_addition / 1e9)
                                   : std::nullopt;
  }
  return read_floor(p.values, measured_limit_at(ceiling.gb_per_s, p.threads));
}

// Each round of the sum against the canary before it; none when no round
// has both a time and a canary that predicts it.
std::optional<SumPoint::OwnRounds> own_rounds_of(const SumPoint& p, const MachineLimits& best,
                                                 const RoundCeilings& ceilings,
                                                 const std::map<int, double>& times) {
  std::vector<double> ratios;
  std::vector<double> fractions;
  std::vector<double> spreads;
  for (const auto& [round, seconds] : times) {
    const RoundCeiling* ceiling = ceilings.of_round(round);
    // A round with no canary or no positive time is passed over, so it counts neither in the
    // medians nor in the number of rounds.
    if (ceiling == nullptr || seconds <= 0.0) {
      continue;
    }
    // The spread is taken from the figure that forms this program's floor, chain or bandwidth. It
    // is collected before the prediction is tried, so a round without a prediction still
    // contributes its spread.
    if (p.program == Program::seq_sum) {
      if (ceiling->chain_spread) {
        spreads.push_back(*ceiling->chain_spread);
      }
    } else if (const auto spread = measured_limit_at(ceiling->gb_per_s_spread, p.threads)) {
      spreads.push_back(*spread);
    }
    std::string missing;
    // The round's ceilings replace the chain and the bandwidths where its canary has them;
    // fork/join and team start still come from the best limits, since a canary does not measure
    // them.
    const auto terms =
        predict_sum(limits_of_round(best, *ceiling), p.program != Program::seq_sum, p.threads,
                    p.values, missing, team_start_of(p.program));
    if (!terms || terms->predicted_seconds <= 0.0) {
      continue;
    }
    // Each ratio pairs a time with the ceilings of its own round. If the machine halves its speed
    // in one round, time and prediction both grow, and the ratio stays near where it was.
    ratios.push_back(seconds / terms->predicted_seconds);
    if (const auto floor = round_floor(p, *ceiling)) {
      fractions.push_back(*floor / seconds);
    }
  }
  if (ratios.empty()) {
    return std::nullopt;
  }
  SumPoint::OwnRounds own;
  // Counts the rounds that gave a ratio; the fraction of the limit may rest on fewer, because it
  // also needs a floor for the round.
  own.rounds = static_cast<int>(ratios.size());
  own.measured_over_predicted = suite::median_of(ratios);
  own.lowest_ratio = *std::ranges::min_element(ratios);
  own.highest_ratio = *std::ranges::max_element(ratios);
  if (!fractions.empty()) {
    own.fraction_of_limit = suite::median_of(fractions);
  }
  if (!spreads.empty()) {
    own.ceiling_spread = suite::median_of(spreads);
  }
  return own;
}

// What the sums are set against: the machine's best, and the canaries of
// the rounds when the run took them.
struct Against {
  // These are references, so an Against must not outlive the limits, ceilings and times it was
  // built from; predict_sums keeps it as a local.
  const MachineLimits& best;
  std::optional<double> chain_floor_seconds;
  const RoundCeilings& ceilings;
  const RoundTimes& times;
  std::optional<MachineLimits> typical;  // the best with the rounds' typical ceilings
};

// The point's regime from where its median sits among its terms.
void set_measured_regime(SumPoint& p, const std::optional<Range>& interval) {
  if (!p.terms || p.median_seconds <= 0.0) {
    return;
  }
  // The high end of the interval is used so that a median just under a term still reaches it when
  // its uncertainty does: a median of 0.95 s with a high end of 1.02 s is tested as 1.02 s.
  const double top = interval ? std::max(p.median_seconds, interval->high) : p.median_seconds;
  const MeasuredRegime measured = measured_regime(*p.terms, top);
  p.terms->regime = measured.regime;
  p.below_every_term = measured.below_every_term;
}

SumPoint sum_point(const Against& against, Program program, int threads, std::int64_t values,
                   double median_seconds, const std::optional<Range>& interval) {
  SumPoint p;
  p.program = program;
  p.threads = threads;
  p.values = values;
  p.median_seconds = median_seconds;
  // The floor is set from the best limits once and stays so, even when the round ceilings replace
  // the prediction below.
  set_floor(p, against.best, against.chain_floor_seconds);
  set_prediction(p, against.best);
  // Saved now because the block for own rounds overwrites measured_over_predicted.
  p.best_measured_over_predicted = p.measured_over_predicted;
  const auto times = against.times.find(MeasurementKey{program, Quantity::time, threads});
  // Own rounds need both canaries and per-round times for this very program and team size;
  // otherwise the prediction from the best limits stands.
  if (against.typical && times != against.times.end()) {
    p.own_rounds = own_rounds_of(p, against.best, against.ceilings, times->second);
  }
  if (p.own_rounds) {
    std::string missing;
    if (auto terms = predict_sum(*against.typical, program != Program::seq_sum, threads, values,
                                 missing, team_start_of(program))) {
      p.terms = std::move(terms);
    }
    // The ratio is the median of the rounds' ratios, while the terms are those at the median
    // ceilings. Dividing the median time by predicted_seconds therefore need not give this number.
    p.measured_over_predicted = p.own_rounds->measured_over_predicted;
    const bool above = *p.measured_over_predicted > kUnexplainedLossRatio;
    // The loss threshold widens with the canaries' own spread: a spread of 0.1 raises it by 10
    // percent. A ratio between the plain and the widened threshold is no loss but is flagged as
    // within_ceiling_spread.
    p.unexplained_loss = *p.measured_over_predicted >
                         kUnexplainedLossRatio * (1.0 + p.own_rounds->ceiling_spread);
    p.own_rounds->within_ceiling_spread = above && !p.unexplained_loss;
    // Which read bounds it, against the rounds' ceilings now.
    p.read_ceiling.reset();
    // Cleared by hand because set_one_stream returns early when the new terms have no one-stream
    // read, and verdicts from the best limits would otherwise survive.
    p.measured_over_one_stream.reset();
    p.one_stream_bound = false;
    p.one_stream_explains_loss = false;
    // Runs after unexplained_loss has been recomputed, since it may clear that flag again.
    set_one_stream(p);
  }
  // Comes last because it writes the regime into whichever terms the point ended up with.
  set_measured_regime(p, interval);
  return p;
}

// The cause's figures (the team start, where it was read between measured
// sizes) are the point's own and print beside it.
std::string barrier_cause(double ratio, std::optional<bool> disturbed) {
  // A ratio up to the threshold gets no cause. Beyond it, an unknown disturbance is treated like
  // none and names the team start.
  if (ratio <= kBarrierCauseRatio) {
    return "";
  }
  // sync-visibility's one barrier is the first of a team just started: the
  // last thread to arrive is the last one the runtime woke.
  return disturbed.value_or(false) ? kInterferenceCause : kTeamStartSkewCause;
}

}  // namespace

namespace {

// Every sum's point, and where the read term overtakes the chain.
void predict_sums(const Figures& figures, const MachineLimits& limits, const RoundTimes& times,
                  CostModel& model) {
  if (limits.ns_per_addition) {
    model.chain_floor_seconds =
        static_cast<double>(kChainAdditions) * *limits.ns_per_addition / 1e9;
  }
  // Refers to model.ceilings in place, so build_cost_model has to fill that field before it calls
  // this function.
  Against against{limits, model.chain_floor_seconds, model.ceilings, times, std::nullopt};
  if (!model.ceilings.rounds.empty()) {
    // Left empty without canary rounds, which turns off the per-round path in sum_point for all
    // sums.
    against.typical = limits_of_round(limits, typical_ceiling(model.ceilings));
  }
  const auto add = [&](Program program, int threads, std::int64_t values,
                       const Statistics& time) {
    model.sums.push_back(
        sum_point(against, program, threads, values, time.median, median_range(time)));
    // Once one sum was set against its own rounds this stays true, so that add_model_notes
    // explains the ratio column.
    model.terms_at_round_ceilings =
        model.terms_at_round_ceilings || model.sums.back().own_rounds.has_value();
  };
  if (figures.seq_sum) {
    add(Program::seq_sum, 1, suite::kFixedSumValues, *figures.seq_sum);
  }
  for (const auto& [program, rows] : {std::pair{Program::omp_sum, &figures.omp_sum},
                                      std::pair{Program::sweep_fixed, &figures.sweep_fixed}}) {
    for (const auto& row : *rows) {
      add(program, row.threads, fixed_values(row.threads), row.time);
      model.largest_threads = std::max(model.largest_threads, row.threads);
    }
  }
  for (const auto& row : figures.sweep_grow) {
    // The growing sweep brings its own number of values in each row, where the fixed programs use
    // the constant size.
    add(Program::sweep_grow, row.threads, row.values, row.time);
    model.largest_threads = std::max(model.largest_threads, row.threads);
  }
  // Must follow the loops above, because the largest team size seen there bounds both searches.
  model.fixed_regime_change = regime_change_threads(limits, fixed_values, model.largest_threads);
  model.grow_regime_change = regime_change_threads(limits, weak_values, model.largest_threads);
}

void predict_barriers(const Figures& figures, const MachineLimits& limits, CostModel& model) {
  for (const auto& row : figures.sync_visibility) {
    BarrierPoint p;
    p.threads = row.threads;
    p.longest_wait_seconds = row.longest_wait.median;
    p.median_wait_seconds = row.median_wait.median;
    p.barrier_us = limit_at(limits.barrier_us, row.threads);
    p.fork_join_us = measured_limit_at(limits.fork_join_us, row.threads);
    p.team_start_us = team_start_excess_us(limits, row.threads);
    // Without a barrier figure the waits are still recorded, but no ratio or cause is derived.
    // Seconds become microseconds first: a wait of 0.00005 s against a 5 us barrier is 50 / 5 =
    // 10.
    if (p.barrier_us) {
      p.longest_over_barrier = p.longest_wait_seconds * 1e6 / p.barrier_us->value;
      p.cause = barrier_cause(*p.longest_over_barrier, model.disturbed);
    }
    model.barriers.push_back(p);
  }
}

void predict_messages(const Figures& figures, const MachineLimits& limits, CostModel& model) {
  for (const auto& row : figures.rank_total) {
    // Rows without a communication time add no point, so the positions in model.communication need
    // not match those in rank_total.
    if (!row.communication) {
      continue;
    }
    model.communication.push_back(predict_message(limits, row.ranks, row.communication->median));
  }
}

// What the predictions rest on, once each.
void add_model_notes(const MachineLimits& limits, CostModel& model) {
  std::vector<std::string> missing;
  for (const auto& p : model.sums) {
    if (!p.missing.empty() && std::ranges::find(missing, p.missing) == missing.end()) {
      missing.push_back(p.missing);
    }
  }
  for (const auto& text : missing) {
    model.notes.push_back("no prediction for some sums: " + text);
  }
  if (model.combine) {
    model.notes.push_back("combine term: " + model.combine->source);
  }
  if (model.terms_at_round_ceilings) {
    model.notes.push_back(
        "measured/pred of the sums: each round's time over the prediction from the ceilings its "
        "own canary read just before it (read bandwidth and addition chain), the median over "
        "the rounds; predicted and the terms at the median of the canaries' ceilings; "
        "results.json has each point's ratio against the machine's best as well");
  }
  // Which team sizes each figure was measured at, one note per set of
  // sizes: the probes usually measure all of them at the same sizes.
  std::vector<std::pair<std::string, std::vector<std::string>>> measured_at;
  for (const auto& [what, figures_by_t] :
       {std::pair{"read bandwidth", &limits.gb_per_s}, std::pair{"fork/join", &limits.fork_join_us},
        std::pair{"barrier", &limits.barrier_us},
        std::pair{"first region of a fresh process", &limits.team_start_us}}) {
    if (figures_by_t->empty()) {
      continue;
    }
    std::vector<int> sizes;
    for (const auto& [t, value] : *figures_by_t) {
      sizes.push_back(t);
    }
    // The printed list of sizes serves as the grouping key, so figures share a note when their
    // texts are equal. Groups keep the order in which their first figure appeared.
    const std::string listed = counts_text(sizes);
    const auto same = std::ranges::find(measured_at, listed,
                                        &std::pair<std::string, std::vector<std::string>>::first);
    if (same == measured_at.end()) {
      measured_at.push_back({listed, {what}});
    } else {
      same->second.emplace_back(what);
    }
  }
  for (const auto& [listed, figures] : measured_at) {
    std::string named = figures.front();
    for (std::size_t i = 1; i < figures.size(); ++i) {
      // Builds a plain list: three figures become "read bandwidth, fork/join and barrier", and a
      // single one stays as it is.
      named += (i + 1 == figures.size() ? " and " : ", ") + figures[i];
    }
    model.notes.push_back(fmt::format("{} measured at t = {}; other t read linearly in between, "
                                      "flat beyond (marked interpolated)",
                                      named, listed));
  }
  const bool starts_teams = std::ranges::any_of(model.sums, [](const SumPoint& p) {
    return team_start_of(p.program) != TeamStart::warm;
  });
  if (starts_teams && !limits.team_start_us.empty()) {
    model.notes.push_back(
        "team-start term: omp-sum's region is its process's first and pays the first region of "
        "a fresh process at t less a warm fork/join at t; a sweep's pass at t pays only the "
        "start of the one thread it adds (the runtime keeps the threads of the pass before), "
        "that excess at t less the excess at t - 1");
  } else if (starts_teams) {
    model.notes.push_back("no team-start term: limits-team-start gave no first-region figure, "
                          "so the start of omp-sum's first team is not in its prediction");
  }
  if (!model.barriers.empty() && limits.barrier_us.empty()) {
    model.notes.push_back("no barrier prediction: bench-limits gave no barrier cost");
  }
  if (!model.communication.empty()) {
    // The latency comes first since predict_message stops without it; the notes on set-up, spread
    // and the ordered pattern are therefore added just when a latency exists.
    if (!limits.latency_us) {
      model.notes.push_back("no message prediction: limits-pingpong gave no one-way latency");
    } else if (!limits.first_one_way_us) {
      model.notes.push_back("message prediction without the pair's set-up: limits-pingpong did "
                            "not record its first exchange");
    }
    if (limits.latency_us && limits.init_spread_us.empty()) {
      model.notes.push_back("message prediction without the departure spread: "
                            "limits-init-spread gave none");
    }
    if (limits.latency_us && limits.ordered_send_us.empty()) {
      model.notes.push_back("ordered receiver: latency + set-up per message; limits-init-spread "
                            "gave no ordered pattern");
    }
  }
}

}  // namespace

// Predicts the communication as one message, latency plus set-up, and then one ordered receive for
// each of the other ranks. Without a latency the point holds just the rank count and the measured
// time.
MessagePoint predict_message(const MachineLimits& limits, int ranks, double communication_seconds) {
  MessagePoint p;
  p.ranks = ranks;
  p.communication_seconds = communication_seconds;
  p.latency_us = limits.latency_us;
  if (!p.latency_us) {
    return p;
  }
  p.over_latency = p.communication_seconds * 1e6 / *p.latency_us;
  if (limits.first_one_way_us) {
    // The set-up is what the first exchange cost beyond a later one; it is clamped at 0 so that a
    // fast first exchange does not shorten the prediction.
    p.setup_us = std::max(0.0, *limits.first_one_way_us - *p.latency_us);
  }
  const double one_message_us = *p.latency_us + p.setup_us.value_or(0.0);
  // The pattern's figure at the largest world it was measured at: the one
  // with the most messages queued at the receiver.
  const auto& ordered = limits.ordered_send_us;
  // A world of one has no messages and would divide by zero below, so it falls back to latency
  // plus set-up.
  if (!ordered.empty() && ordered.rbegin()->first > 1) {
    const auto [world, longest_us] = *ordered.rbegin();
    // The longest wait less one message is shared among the world - 1 messages: 100 us at P=5 with
    // 20 us for one message gives 80 / 4 = 20 us each.
    p.per_message_us = std::max(0.0, longest_us - one_message_us) / static_cast<double>(world - 1);
    p.per_message_source = fmt::format("ordered pattern at P={}", world);
  } else {
    p.per_message_us = one_message_us;
    p.per_message_source = "latency + set-up";
  }
  p.ordered_receiver_us = static_cast<double>(ranks - 1) * *p.per_message_us;
  // Ranks of a world of one leave MPI_Init together with themselves.
  std::map<int, double> spread = limits.init_spread_us;
  if (!spread.empty()) {
    // Anchors the interpolation so that small worlds are not given the spread of the smallest
    // measured one: with 40 us measured at 4 ranks, 2 ranks read 40 / 3, about 13.3 us. emplace
    // leaves a measured entry for 1 in place.
    spread.emplace(1, 0.0);
    const auto at_ranks = limit_at(spread, ranks);
    p.init_spread_us = at_ranks->value;
    p.init_spread_interpolated = at_ranks->interpolated;
  }
  p.predicted_us = one_message_us + *p.ordered_receiver_us;
  p.measured_over_predicted = p.communication_seconds * 1e6 / *p.predicted_us;
  // The spread stays out of predicted_us and of the ratio; it serves below as a possible
  // explanation for a slow result.
  if (p.init_spread_us) {
    p.with_spread_us = *p.predicted_us + *p.init_spread_us;
  }
  if (*p.measured_over_predicted > kUnexplainedLossRatio) {
    // A second test with the spread added: a prediction of 30 us and a spread of 20 us judge the
    // time against 50 us. If it then fits the loss ratio, the skew is named as the cause; if not,
    // or if no spread is known, the loss stays unexplained.
    const bool within_skew =
        p.with_spread_us && p.communication_seconds * 1e6 <= *p.with_spread_us * kUnexplainedLossRatio;
    p.cause = within_skew ? kDepartureSkewCause : "";
    p.unexplained_loss = !within_skew;
  }
  return p;
}

CostModel build_cost_model(const Figures& figures, const MachineLimits& limits,
                           const std::vector<std::string>& launcher,
                           std::optional<bool> disturbed, const RoundDrift& drift,
                           const RoundTimes& times, const RoundCeilings& ceilings) {
  CostModel model;
  // These fields go in before the predictions, which read them back from the model: predict_sums
  // uses the ceilings and predict_barriers the disturbance.
  model.disturbed = disturbed;
  model.drift = drift;
  model.ceilings = ceilings;
  model.combine = combine_cost(limits);
  model.transport = transport_of(launcher);
  predict_sums(figures, limits, times, model);
  // A median of rounds at different speeds set against the best ceiling
  // names no loss; one set round by round against its own ceilings does.
  // Set round by round against its canary, a point still names no loss
  // when the machine changed within the rounds as well: its rounds' ratios
  // themselves spread by the least drift named.
  const bool moved = drift.drifted || ceilings.memory_moved() ||
                     (ceilings.chain() && ceilings.chain()->ratio() >= kCeilingMovedRatio);
  for (SumPoint& p : model.sums) {
    // Compares the extremes of the rounds' ratios: 0.9 and 1.35 give 1.5. The check for a positive
    // lowest ratio guards the division.
    const bool unsteady_rounds =
        p.own_rounds && p.own_rounds->lowest_ratio > 0.0 &&
        p.own_rounds->highest_ratio / p.own_rounds->lowest_ratio >= kDriftMinimumEffect;
    // Two cases lose the verdict: no own rounds in a drifted run, or own rounds that are unsteady
    // while the machine moved. The ratio itself stays in the point and just its meaning is
    // withdrawn.
    if (p.unexplained_loss && ((!p.own_rounds && drift.drifted) || (moved && unsteady_rounds))) {
      p.ratio_not_meaningful = true;
      p.unexplained_loss = false;
    }
  }
  predict_barriers(figures, limits, model);
  predict_messages(figures, limits, model);
  // Has to come last, because the notes depend on which sums, barriers and messages were added.
  add_model_notes(limits, model);
  return model;
}

std::vector<PredictedSpeedup> predicted_speedups(const MachineLimits& limits, int max_threads) {
  std::vector<PredictedSpeedup> points;
  std::string missing;
  // The baseline is the parallel sum with one thread, so it includes fork/join and combining;
  // these are not speedups over the sequential sum. Without a baseline the list is empty.
  const auto one = predict_sum(limits, true, 1, fixed_values(1), missing);
  if (!one) {
    return points;
  }
  for (int t = 1; t <= max_threads; ++t) {
    const auto terms = predict_sum(limits, true, t, fixed_values(t), missing);
    // A prediction of 0.8 s at one thread and 0.2 s at t gives a speedup of 4. The flag reflects
    // interpolated terms at t, not those of the baseline.
    points.push_back(PredictedSpeedup{t, one->predicted_seconds / terms->predicted_seconds,
                                      !terms->interpolated.empty()});
  }
  return points;
}

// Compares the keys found in both maps; a sum that exists on just one side is not reported as a
// change. The lines follow the key order of the old map.
std::vector<std::string> regime_changes(const std::map<RegimeKey, std::string>& old_regimes,
                                        const std::map<RegimeKey, std::string>& new_regimes) {
  std::vector<std::string> changes;
  for (const auto& [key, regime] : old_regimes) {
    const auto other = new_regimes.find(key);
    if (other != new_regimes.end() && other->second != regime) {
      changes.push_back(
          fmt::format("{} t={}: {} -> {}", key.first, key.second, regime, other->second));
    }
  }
  return changes;
}

bool any_floor_beaten(const CostModel& model) {
  return std::ranges::any_of(model.sums, [](const SumPoint& row) { return row.beats_floor; });
}

std::string of_limit_text(const SumPoint& row) {
  if (!row.fraction_of_limit) {
    return "-";
  }
  // The median and the floor print in their own columns beside it.
  if (row.beats_floor) {
    return row.floor_not_reliable ? "floor not reliable" : "beats its floor";
  }
  // Reached just when the floor is not beaten, so the excess lies within the spread: 1.03 with a
  // spread of 0.05 ends here, while 0.873 prints as 87.3 %.
  if (*row.fraction_of_limit > 1.0) {
    return "≈ 100 % (within the floor's spread)";
  }
  return fmt::format("{:.1f} %", *row.fraction_of_limit * 100.0);
}

std::string of_round_limit_text(const SumPoint& row) {
  if (!row.own_rounds || !row.own_rounds->fraction_of_limit) {
    return "-";
  }
  // A canary is the best of a few trials: a sum may read faster than it,
  // and the share then lies above 100 %.
  return fmt::format("{:.1f} %", *row.own_rounds->fraction_of_limit * 100.0);
}

}  // namespace report
