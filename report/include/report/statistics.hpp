#pragma once

#include <cstddef>
#include <optional>
#include <span>
#include <vector>

namespace report {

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
};

// The middle value of a sorted copy; for an even count the mean of the two
// middle values. 0.0 for no values.
double median_of(std::vector<double> values);

// Statistics of the values of one measurement; count 0 and zeros for none.
Statistics summarize(std::span<const double> values);

}  // namespace report
