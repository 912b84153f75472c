/*
 * Turns raw timings into rates and latencies, and bounds how far rounding may part a team's sum
 * from its sequential reference.
 */
#include "limits-core.hpp"

#include <cmath>
#include <limits>

namespace limits {

double sum_relative_tolerance(std::size_t count) {
  // u = 2^-53, the unit roundoff of double.
  const double unit_roundoff = std::numeric_limits<double>::epsilon() / 2.0;
  const double nu = static_cast<double>(count) * unit_roundoff;
  // At nu = 0.5 gamma reaches 1, so the last division would be by zero, and beyond that by a
  // negative number.
  if (nu >= 0.5) {
    return std::numeric_limits<double>::infinity();
  }
  const double gamma = nu / (1.0 - nu);
  // With non-negative terms each sum may err by gamma times the exact one, hence the 2; dividing
  // by 1 - gamma restates this against the computed reference.
  return 2.0 * gamma / (1.0 - gamma);
}

bool within_relative_tolerance(double sum, double reference, double tolerance) {
  // A zero reference needs an exact match; a NaN sum fails.
  return std::fabs(sum - reference) <= tolerance * std::fabs(reference);
}

double gb_per_s(std::uint64_t bytes, double seconds) {
  return static_cast<double>(bytes) / seconds / 1e9;
}

double construct_overhead_us(double test_seconds, double reference_seconds,
                             std::int64_t inner_repetitions) {
  return (test_seconds - reference_seconds) / static_cast<double>(inner_repetitions) * 1e6;
}

// For example, 0.002 s over 1000 iterations gives 1 us.
double one_way_latency_us(double round_trips_seconds, std::int64_t iterations) {
  // Each iteration is one message there and one back.
  return round_trips_seconds / static_cast<double>(iterations) / 2.0 * 1e6;
}

LatencyResult latency_result(int warmup, std::int64_t iterations, const TrialSeries& series) {
  LatencyResult result;
  result.warmup = warmup;
  result.iterations = iterations;
  result.samples_seconds = series.seconds;
  result.trials = trial_count(series);
  // An empty series has no best trial to index.
  if (!series.seconds.empty()) {
    result.round_trips_seconds = series.seconds[series.best];
    result.one_way_latency_us = one_way_latency_us(result.round_trips_seconds, iterations);
  }
  return result;
}

}  // namespace limits
