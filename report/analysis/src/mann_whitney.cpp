#include "report/analysis/mann_whitney.hpp"

#include <algorithm>
#include <cmath>
#include <utility>
#include <vector>

namespace report {

namespace {

// Number of arrangements of m x's and n y's with each U = 0 .. m n, by the
// recurrence on the largest value: it is an x (which then beats all n y's,
// adding n to U) or a y (adding nothing). Counts are doubles: C(50, 25) is
// 1.3e14, exact below 2^53.
std::vector<double> u_frequencies(int m, int n) {
  // previous[j][u]: arrangements of i x's and j y's, for the current i.
  std::vector<std::vector<double>> table(n + 1);
  for (int j = 0; j <= n; ++j) {
    table[j] = {1.0};  // no x's: U is 0 in the one arrangement
  }
  for (int i = 1; i <= m; ++i) {
    std::vector<std::vector<double>> next(n + 1);
    next[0] = {1.0};
    for (int j = 1; j <= n; ++j) {
      std::vector<double> counts(static_cast<std::size_t>(i) * j + 1, 0.0);
      for (std::size_t u = 0; u < table[j].size(); ++u) {  // largest is an x
        counts[u + j] += table[j][u];
      }
      for (std::size_t u = 0; u < next[j - 1].size(); ++u) {  // largest is a y
        counts[u] += next[j - 1][u];
      }
      next[j] = std::move(counts);
    }
    table = std::move(next);
  }
  return table[n];
}

// Midranks of the pooled samples (1-based), and the tie groups' sizes.
struct Ranked {
  std::vector<double> ranks_of_x;
  std::vector<int> tie_sizes;
};

Ranked rank_pooled(std::span<const double> x, std::span<const double> y) {
  std::vector<std::pair<double, bool>> pooled;  // value, from x
  for (const double v : x) pooled.emplace_back(v, true);
  for (const double v : y) pooled.emplace_back(v, false);
  std::sort(pooled.begin(), pooled.end(),
            [](const auto& a, const auto& b) { return a.first < b.first; });
  Ranked ranked;
  for (std::size_t first = 0; first < pooled.size();) {
    std::size_t last = first;
    while (last + 1 < pooled.size() && pooled[last + 1].first == pooled[first].first) {
      ++last;
    }
    const double midrank = (static_cast<double>(first + 1) + static_cast<double>(last + 1)) / 2.0;
    for (std::size_t k = first; k <= last; ++k) {
      if (pooled[k].second) {
        ranked.ranks_of_x.push_back(midrank);
      }
    }
    ranked.tie_sizes.push_back(static_cast<int>(last - first + 1));
    first = last + 1;
  }
  return ranked;
}

}  // namespace

double smallest_mann_whitney_p(int m, int n) {
  if (m <= 0 || n <= 0) {
    return 1.0;
  }
  // C(m + n, m) as a running product, exact enough for a threshold.
  double arrangements = 1.0;
  for (int k = 1; k <= std::min(m, n); ++k) {
    arrangements = arrangements * (std::max(m, n) + k) / k;
  }
  return std::min(1.0, 2.0 / arrangements);
}

std::optional<MannWhitney> mann_whitney_u(std::span<const double> x, std::span<const double> y) {
  if (x.empty() || y.empty()) {
    return std::nullopt;
  }
  const int m = static_cast<int>(x.size());
  const int n = static_cast<int>(y.size());
  const Ranked ranked = rank_pooled(x, y);
  double rank_sum = 0.0;
  for (const double r : ranked.ranks_of_x) {
    rank_sum += r;
  }
  MannWhitney result;
  result.u = rank_sum - m * (m + 1) / 2.0;
  const double pairs = static_cast<double>(m) * n;
  const bool ties = std::any_of(ranked.tie_sizes.begin(), ranked.tie_sizes.end(),
                                [](int size) { return size > 1; });

  if (!ties && m <= kExactMannWhitneyLimit && n <= kExactMannWhitneyLimit) {
    // U is symmetric about m n / 2, so the two-sided p is twice the tail on
    // the side of the smaller of U and m n - U.
    const std::vector<double> counts = u_frequencies(m, n);
    const int tail_end = static_cast<int>(std::min(result.u, pairs - result.u));
    double tail = 0.0;
    double all = 0.0;
    for (std::size_t u = 0; u < counts.size(); ++u) {
      all += counts[u];
      if (static_cast<int>(u) <= tail_end) {
        tail += counts[u];
      }
    }
    result.p_value = std::min(1.0, 2.0 * tail / all);
    result.exact = true;
    return result;
  }

  const double total = m + n;
  double tie_term = 0.0;
  for (const int t : ranked.tie_sizes) {
    tie_term += static_cast<double>(t) * t * t - t;
  }
  const double variance = pairs / 12.0 * ((total + 1.0) - tie_term / (total * (total - 1.0)));
  if (!(variance > 0.0)) {  // every value equal: nothing tells the samples apart
    result.p_value = 1.0;
    return result;
  }
  const double distance = std::max(0.0, std::abs(result.u - pairs / 2.0) - 0.5);
  const double z = distance / std::sqrt(variance);
  result.p_value = std::min(1.0, std::erfc(z / std::sqrt(2.0)));
  return result;
}

}  // namespace report
