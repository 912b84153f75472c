#pragma once

#include <optional>
#include <span>

namespace report {

// Two-sided Mann-Whitney U test of two independent samples: does one tend to
// give larger values than the other? It assumes nothing about the shape of
// the distributions, which suits timings (skewed, with a long slow tail).
struct MannWhitney {
  // U of the first sample: the pairs (x, y) with x > y, a tie counting 1/2.
  // U of the second is m n - u.
  double u = 0.0;
  double p_value = 1.0;  // two-sided
  // True: from the exact null distribution of U (no ties, both samples of at
  // most kExactMannWhitneyLimit values). False: the normal approximation
  // with the ties correction of the variance and a continuity correction of
  // 1/2.
  bool exact = false;
};

inline constexpr int kExactMannWhitneyLimit = 25;

// nullopt when either sample is empty.
std::optional<MannWhitney> mann_whitney_u(std::span<const double> x, std::span<const double> y);

// The smallest two-sided p-value that samples of sizes m and n can give,
// 2 / C(m + n, m) (at most 1): for 3 against 3 it is 0.1, so no difference
// between two runs of three repetitions can reach a 0.05 level.
double smallest_mann_whitney_p(int m, int n);

}  // namespace report
