/*
 * Judges whether one value stands out from a group by its distance from the group's median, which
 * must be large both in scaled MADs and relative to the median. Both entry points share this
 * distance test; judge_among also lets a rank test on the samples withdraw the verdict, then turns
 * what remains into better or worse.
 */
#include "report/nodes/node_report.hpp"

#include <cmath>
#include <vector>

#include "report/analysis/mann_whitney.hpp"

namespace report {

namespace {

struct Spread {
  double median = 0.0;
  double scaled_mad = 0.0;
};

std::optional<Spread> spread_of(std::span<const double> values) {
  if (values.size() < 2) {
    return std::nullopt;
  }
  Spread spread;
  spread.median = suite::median_of(std::vector<double>(values.begin(), values.end()));
  // The median is a divisor later, so a group centred on 0 gets no judgement.
  if (spread.median == 0.0 || !std::isfinite(spread.median)) {
    return std::nullopt;
  }
  std::vector<double> distances;
  distances.reserve(values.size());
  for (const double v : values) {
    distances.push_back(std::abs(v - spread.median));
  }
  // For 10, 11 and 15 the distances from 11 are 1, 0 and 4; their median, 1, is scaled.
  spread.scaled_mad = kMadToSigma * suite::median_of(distances);
  return spread;
}

// With a MAD of 0 every other value agrees exactly: any distance is
// outside that spread, and the effect size alone decides.
bool outside(double value, const Spread& spread) {
  const double distance = std::abs(value - spread.median);
  const bool beyond_mads =
      spread.scaled_mad > 0.0 ? distance / spread.scaled_mad > kOddScaledMads : distance > 0.0;
  return beyond_mads && distance / std::abs(spread.median) >= kOddRelativeDeviation;
}

}  // namespace

bool outside_spread(double value, std::span<const double> values) {
  const std::optional<Spread> spread = spread_of(values);
  return spread && outside(value, *spread);
}

std::optional<RobustJudgement> judge_among(double value, std::span<const double> values,
                                           Better better, std::span<const double> samples,
                                           std::span<const double> peer_samples) {
  const std::optional<Spread> spread = spread_of(values);
  if (!spread) {
    return std::nullopt;
  }
  RobustJudgement judged;
  judged.median = spread->median;
  judged.scaled_mad = spread->scaled_mad;
  judged.deviation = (value - judged.median) / std::abs(judged.median);
  if (judged.scaled_mad > 0.0) {
    judged.scaled_mads = std::abs(value - judged.median) / judged.scaled_mad;
  }
  bool odd = outside(value, *spread);
  // With too few samples even the most extreme ranking cannot get below the level, so the test is
  // skipped rather than left to veto every verdict.
  if (!samples.empty() && !peer_samples.empty() &&
      smallest_mann_whitney_p(static_cast<int>(samples.size()),
                              static_cast<int>(peer_samples.size())) < kOddRankTestLevel) {
    if (const auto test = mann_whitney_u(samples, peer_samples)) {
      judged.rank_test_p = test->p_value;
      odd = odd && test->p_value < kOddRankTestLevel;
    }
  }
  if (odd) {
    const bool above = value > judged.median;
    // With lower better, 12 against a median of 10 is worse and 8 is better.
    judged.lean = (above == (better == Better::lower)) ? Lean::worse : Lean::better;
  }
  return judged;
}

}  // namespace report
