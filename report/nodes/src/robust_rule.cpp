#include "report/nodes/node_report.hpp"

#include <cmath>
#include <vector>

#include "report/analysis/mann_whitney.hpp"

namespace report {

std::optional<RobustJudgement> judge_among(double value, std::span<const double> values,
                                           Better better, std::span<const double> samples,
                                           std::span<const double> peer_samples) {
  if (values.size() < 2) {
    return std::nullopt;
  }
  RobustJudgement judged;
  judged.median = suite::median_of(std::vector<double>(values.begin(), values.end()));
  if (judged.median == 0.0 || !std::isfinite(judged.median)) {
    return std::nullopt;
  }
  std::vector<double> distances;
  distances.reserve(values.size());
  for (const double v : values) {
    distances.push_back(std::abs(v - judged.median));
  }
  judged.scaled_mad = kMadToSigma * suite::median_of(distances);
  const double distance = std::abs(value - judged.median);
  judged.deviation = (value - judged.median) / std::abs(judged.median);
  if (judged.scaled_mad > 0.0) {
    judged.scaled_mads = distance / judged.scaled_mad;
  }
  // With a MAD of 0 every other value agrees exactly: any distance is
  // outside that spread, and the effect size alone decides.
  const bool outside_spread =
      judged.scaled_mads ? *judged.scaled_mads > kOddScaledMads : distance > 0.0;
  bool odd = outside_spread && std::abs(judged.deviation) >= kOddRelativeDeviation;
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
    judged.lean = (above == (better == Better::lower)) ? Lean::worse : Lean::better;
  }
  return judged;
}

}  // namespace report
