/*
 * Reduces samples to median, minimum, maximum and mean, in that order, or four zeros when empty.
 */
#include "limits-core.hpp"

#include <algorithm>
#include <numeric>

Spread summarise(std::vector<double> samples) {
  if (samples.empty()) {
    return {0.0, 0.0, 0.0, 0.0};
  }
  // Sorts the by-value parameter, so the caller's order stays.
  std::sort(samples.begin(), samples.end());
  const std::size_t n = samples.size();
  const double median = n % 2 == 1 ? samples[n / 2] : (samples[n / 2 - 1] + samples[n / 2]) / 2.0;
  const double mean = std::accumulate(samples.begin(), samples.end(), 0.0) / static_cast<double>(n);
  return {median, samples.front(), samples.back(), mean};
}
