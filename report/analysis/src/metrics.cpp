/*
 * Turns measured times and counts into performance ratios, and intervals of the inputs into
 * intervals of those ratios. The interval functions apply a formula at both ends, swapping the
 * ends where the result falls as the input grows, and return nothing when an input interval is
 * missing.
 */
#include "report/analysis/metrics.hpp"

namespace report {

double speedup(double baseline_seconds, double seconds) { return baseline_seconds / seconds; }

double efficiency(double speedup, int workers) { return speedup / workers; }

// The serial fraction that would explain the speedup: 4 on 8 workers gives (0.25 - 0.125) / 0.875,
// about 0.14. One worker would divide by zero.
std::optional<double> karp_flatt(double speedup, int workers) {
  if (workers <= 1) {
    return std::nullopt;
  }
  const double p = workers;
  return (1.0 / speedup - 1.0 / p) / (1.0 - 1.0 / p);
}

double bytes_per_second(long long values, double seconds) {
  return static_cast<double>(values) * 8.0 / seconds;
}

double weak_scaling_efficiency(double one_thread_seconds, double seconds) {
  return one_thread_seconds / seconds;
}

std::optional<Range> ratio_interval(const std::optional<Range>& numerator,
                                    const std::optional<Range>& denominator) {
  // A denominator reaching zero or below would leave the quotient unbounded or flip its ends.
  if (!numerator || !denominator || denominator->low <= 0.0) {
    return std::nullopt;
  }
  return Range{numerator->low / denominator->high, numerator->high / denominator->low};
}

std::optional<Range> efficiency_interval(const std::optional<Range>& speedup, int workers) {
  if (!speedup) {
    return std::nullopt;
  }
  return Range{efficiency(speedup->low, workers), efficiency(speedup->high, workers)};
}

std::optional<Range> karp_flatt_interval(const std::optional<Range>& speedup, int workers) {
  if (!speedup || workers <= 1 || speedup->low <= 0.0) {
    return std::nullopt;
  }
  // The fraction falls as the speedup rises, so the ends swap; workers > 1 holds here, so both
  // calls return a value.
  return Range{*karp_flatt(speedup->high, workers), *karp_flatt(speedup->low, workers)};
}

std::optional<Range> bytes_per_second_interval(long long values, const std::optional<Range>& seconds) {
  if (!seconds || seconds->low <= 0.0) {
    return std::nullopt;
  }
  return Range{bytes_per_second(values, seconds->high), bytes_per_second(values, seconds->low)};
}

// The figure exceeds 1 but its interval still reaches down to 1; a missing figure or interval
// gives false.
bool above_one_within_noise(const std::optional<double>& figure, const std::optional<Range>& range) {
  return figure && *figure > 1.0 && range && range->low <= 1.0;
}

bool below_zero_within_noise(const std::optional<double>& figure, const std::optional<Range>& range) {
  return figure && *figure < 0.0 && range && range->high >= 0.0;
}

}  // namespace report
