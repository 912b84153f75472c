/*
 * Computes the median and the summary figures of a list of measured values; summarize takes its
 * median from median_of, and both accept an empty list.
 */
#include "report/statistics.hpp"

#include <algorithm>
#include <cmath>

namespace report {

// Takes its own copy because it sorts. The values 10, 1, 3, 2 give (2 + 3) / 2 = 2.5.
double median_of(std::vector<double> values) {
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

Statistics summarize(std::span<const double> values) {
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
  // The sample deviation divides by n - 1, so one value leaves stddev and cv unset. For 1 and 3
  // the mean is 2, stddev is 1.414 and cv is 0.707.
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

}  // namespace report
