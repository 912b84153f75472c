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

// The confidence every interval of a median in the report is taken at.
inline constexpr double kMedianConfidence = 0.95;

// A distribution-free confidence interval of a median from the order
// statistics of n repetitions: [x_(lower_rank), x_(upper_rank)] of the sorted
// values (ranks from 1, upper = n + 1 - lower) covers the true median with
// probability `coverage` = P(lower <= B <= n - lower), B ~ binomial(n, 1/2)
// the count of values below the true median. Any continuous distribution.
struct MedianInterval {
  std::size_t lower_rank = 0;
  std::size_t upper_rank = 0;
  double coverage = 0.0;
  double low = 0.0;
  double high = 0.0;
  friend bool operator==(const MedianInterval&, const MedianInterval&) = default;
};

// The narrowest symmetric pair of ranks whose coverage is at least
// `confidence`, and that coverage, for n values; nullopt when even the
// widest, the smallest and largest value, covers less (n < 6 at 95 %, whose
// widest pair covers 1 - 2/2^n = 93.75 % at n = 5).
inline std::optional<MedianInterval> median_interval_ranks(std::size_t n,
                                                           double confidence = kMedianConfidence) {
  if (n == 0) {
    return std::nullopt;
  }
  // tail = P(B <= lower - 1), grown one rank at a time; coverage = 1 - 2 tail.
  // The terms C(n, k) / 2^n come from their logarithms, finite for any n.
  const auto term = [n](std::size_t k) {
    const double dn = static_cast<double>(n);
    const double dk = static_cast<double>(k);
    return std::exp(std::lgamma(dn + 1.0) - std::lgamma(dk + 1.0) - std::lgamma(dn - dk + 1.0) -
                    dn * std::log(2.0));
  };
  std::optional<MedianInterval> best;
  double tail = 0.0;
  for (std::size_t lower = 1; 2 * lower <= n + 1; ++lower) {
    tail += term(lower - 1);
    const double coverage = 1.0 - 2.0 * tail;
    if (coverage < confidence) {
      break;
    }
    best = MedianInterval{lower, n + 1 - lower, coverage, 0.0, 0.0};
  }
  return best;
}

// The fewest repetitions that give a median an interval at `confidence`.
inline std::size_t repetitions_for_interval(double confidence = kMedianConfidence) {
  std::size_t n = 1;
  while (!median_interval_ranks(n, confidence)) {
    ++n;
  }
  return n;
}

// The widest pair, the smallest and the largest of n >= 2 values, and its
// coverage 1 - 2/2^n (93.75 % at n = 5, 87.5 % at 4, 75 % at 3, 50 % at 2);
// nullopt for one value, which no pair of order statistics brackets.
inline std::optional<MedianInterval> widest_median_interval_ranks(std::size_t n) {
  if (n < 2) {
    return std::nullopt;
  }
  const double coverage = 1.0 - 2.0 * std::exp(-static_cast<double>(n) * std::log(2.0));
  return MedianInterval{1, n, coverage, 0.0, 0.0};
}

namespace detail {
inline std::optional<MedianInterval> with_values(std::optional<MedianInterval> interval,
                                                 std::vector<double> values) {
  if (interval) {
    std::sort(values.begin(), values.end());
    interval->low = values[interval->lower_rank - 1];
    interval->high = values[interval->upper_rank - 1];
  }
  return interval;
}
}  // namespace detail

// The interval of the median of `values` (in any order) at `confidence`;
// nullopt with too few of them.
inline std::optional<MedianInterval> median_interval(std::vector<double> values,
                                                     double confidence = kMedianConfidence) {
  const auto ranks = median_interval_ranks(values.size(), confidence);
  return detail::with_values(ranks, std::move(values));
}

// The interval every median is reported with: at kMedianConfidence where
// the count allows it (n >= 6), else the widest there is, with the lower
// coverage it states; nullopt for a single value.
inline std::optional<MedianInterval> reported_median_interval(std::vector<double> values) {
  auto ranks = median_interval_ranks(values.size());
  if (!ranks) {
    ranks = widest_median_interval_ranks(values.size());
  }
  return detail::with_values(ranks, std::move(values));
}

// Whether an interval reaches the confidence the report's targets and
// tests of significance are stated at.
inline bool at_full_confidence(const MedianInterval& interval) {
  return interval.coverage >= kMedianConfidence;
}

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
  // The interval of the median: 95 % from 6 values on, the smallest to
  // the largest value with its lower coverage for 2 to 5, none for one.
  std::optional<MedianInterval> median_interval;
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
  stats.median_interval =
      reported_median_interval(std::vector<double>(values.begin(), values.end()));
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
