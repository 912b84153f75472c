#pragma once

// Summary statistics of one measurement's repetitions, shared by the
// machine-limit probes and the driver so that a median means the same
// everywhere.

#include <algorithm>
#include <cmath>
#include <cstddef>
#include <optional>
#include <span>
#include <vector>

namespace suite {

// A measurement whose coefficient of variation exceeds this is flagged as
// noisy: its median is still reported, but not to be trusted to 5 %.
inline constexpr double kNoisyCoefficientOfVariation = 0.05;

struct Statistics {
  std::size_t count = 0;
  double min = 0.0;
  double median = 0.0;
  double mean = 0.0;
  double max = 0.0;
  // Sample standard deviation (n - 1 in the denominator), undefined for n = 1,
  // and the coefficient of variation stddev / mean, undefined with it or when
  // the mean is 0.
  std::optional<double> stddev;
  std::optional<double> cv;
  bool noisy = false;
  friend bool operator==(const Statistics&, const Statistics&) = default;
};

// The middle value of a sorted copy; for an even count the mean of the two
// middle values. 0.0 for no values.
inline double median_of(std::vector<double> values) {
  if (values.empty()) {
    return 0.0;
  }
  std::sort(values.begin(), values.end());
  const std::size_t middle = values.size() / 2;
  if (values.size() % 2 == 1) {
    return values[middle];
  }
  return (values[middle - 1] + values[middle]) / 2.0;
}

// Statistics of the values of one measurement; count 0 and zeros for none.
// The mean is a left-to-right sum from 0.0 divided by the count.
inline Statistics summarize(std::span<const double> values) {
  Statistics stats;
  stats.count = values.size();
  if (values.empty()) {
    return stats;
  }
  const auto [low, high] = std::minmax_element(values.begin(), values.end());
  stats.min = *low;
  stats.max = *high;
  stats.median = median_of(std::vector<double>(values.begin(), values.end()));
  double total = 0.0;
  for (const double v : values) {
    total += v;
  }
  stats.mean = total / static_cast<double>(values.size());
  if (values.size() >= 2) {
    double squares = 0.0;
    for (const double v : values) {
      squares += (v - stats.mean) * (v - stats.mean);
    }
    stats.stddev = std::sqrt(squares / static_cast<double>(values.size() - 1));
    if (stats.mean != 0.0) {
      stats.cv = *stats.stddev / stats.mean;
      stats.noisy = *stats.cv > kNoisyCoefficientOfVariation;
    }
  }
  return stats;
}

}  // namespace suite
