/*
 * Tests whether the machine became slower or faster from one round of runs to another. Sum times
 * are grouped by measurement and round, and measurements with a complete set of rounds become the
 * blocks of a Friedman test, whose p-value comes from the chi-square tail computed here. Each
 * round also gets a factor, its typical time relative to the measurements' medians. Drift is
 * reported when the test is significant and the gap between the slowest and fastest round is large
 * enough to matter.
 */
#include "report/analysis/drift.hpp"

#include <algorithm>
#include <cmath>
#include <limits>
#include <map>
#include <numeric>

#include "suite/statistics.hpp"

namespace report {

namespace {

// The regularised lower incomplete gamma P(a, x) by its series, for
// x < a + 1, where the series converges fast.
double lower_gamma_series(double a, double x) {
  // Each term is the previous one times x / (a + n). For a = 1, x = 1 the sum is 1 + 1/2 + 1/6 +
  // ... = e - 1, and the factor e^-1 at the end makes it 0.632.
  double term = 1.0 / a;
  double sum = term;
  for (int n = 1; n < 1000; ++n) {
    term *= x / (a + n);
    sum += term;
    if (std::fabs(term) < std::fabs(sum) * 1e-16) {
      break;
    }
  }
  // The prefactor is formed from logarithms, since x^a and gamma(a) can overflow separately where
  // their quotient does not.
  return sum * std::exp(-x + a * std::log(x) - std::lgamma(a));
}

// The regularised upper incomplete gamma Q(a, x) by its continued fraction
// (modified Lentz), for x >= a + 1.
double upper_gamma_fraction(double a, double x) {
  // Replaces a denominator that comes out near zero, small enough not to disturb the result yet
  // large enough that its reciprocal stays finite.
  constexpr double tiny = std::numeric_limits<double>::min() / std::numeric_limits<double>::epsilon();
  double b = x + 1.0 - a;
  double c = 1.0 / tiny;
  double d = 1.0 / b;
  double h = d;
  for (int i = 1; i < 1000; ++i) {
    const double an = -i * (i - a);
    b += 2.0;
    d = an * d + b;
    d = std::fabs(d) < tiny ? tiny : d;
    c = b + an / c;
    c = std::fabs(c) < tiny ? tiny : c;
    d = 1.0 / d;
    const double delta = d * c;
    h *= delta;
    if (std::fabs(delta - 1.0) < 1e-16) {
      break;
    }
  }
  return std::exp(-x + a * std::log(x) - std::lgamma(a)) * h;
}

// Ranks from 1 within one block, ties sharing the average of their ranks.
std::vector<double> ranks_of(const std::vector<double>& values) {
  std::vector<std::size_t> order(values.size());
  std::iota(order.begin(), order.end(), 0);
  // Sorts positions rather than values, so that the ranks can be written back in the block's own
  // order.
  std::ranges::sort(order, [&values](std::size_t a, std::size_t b) { return values[a] < values[b]; });
  std::vector<double> ranks(values.size());
  for (std::size_t i = 0; i < order.size();) {
    std::size_t j = i;
    while (j + 1 < order.size() && values[order[j + 1]] == values[order[i]]) {
      ++j;
    }
    // For {3, 1, 3} the sorted positions are 1, 0, 2; the tie spans i = 1 to j = 2, so both 3s get
    // (3 + 2) / 2 = 2.5 and the ranks are {2.5, 1, 2.5}.
    const double shared = (static_cast<double>(i + j) + 2.0) / 2.0;  // ranks i+1 .. j+1
    for (std::size_t k = i; k <= j; ++k) {
      ranks[order[k]] = shared;
    }
    i = j + 1;
  }
  return ranks;
}

bool is_sum_time(const Sample& sample) {
  return sample.quantity == Quantity::time &&
         (sample.program == Program::seq_sum || sample.program == Program::omp_sum ||
          sample.program == Program::sweep_fixed || sample.program == Program::sweep_grow);
}

}  // namespace

double chi_square_survival(double x, int degrees) {
  // Also keeps zero away from the logarithm in the series.
  if (x <= 0.0) {
    return 1.0;
  }
  const double a = degrees / 2.0;
  const double half = x / 2.0;
  // Picks the expansion that converges quickly on its side of a + 1. With x = 2 and 2 degrees, a =
  // 1 and half = 1, so the series gives 1 - 0.632 = 0.368.
  return half < a + 1.0 ? 1.0 - lower_gamma_series(a, half) : upper_gamma_fraction(a, half);
}

// Rows are blocks and columns are treatments. No result with fewer than two of either, or when the
// blocks differ in length.
std::optional<Friedman> friedman_test(const std::vector<std::vector<double>>& blocks) {
  if (blocks.size() < 2 || blocks.front().size() < 2) {
    return std::nullopt;
  }
  const std::size_t k = blocks.front().size();
  if (std::ranges::any_of(blocks, [k](const auto& block) { return block.size() != k; })) {
    return std::nullopt;
  }
  const double b = static_cast<double>(blocks.size());
  const double treatments = static_cast<double>(k);
  std::vector<double> rank_sums(k, 0.0);
  double squares = 0.0;
  for (const auto& block : blocks) {
    const std::vector<double> ranks = ranks_of(block);
    for (std::size_t j = 0; j < k; ++j) {
      rank_sums[j] += ranks[j];
      squares += ranks[j] * ranks[j];
    }
  }
  // Conover's form, exact with ties: (k - 1) sum_j (R_j - b(k+1)/2)^2 over
  // sum r^2 - b k (k+1)^2 / 4.
  const double expected = b * (treatments + 1.0) / 2.0;
  double between = 0.0;
  for (const double sum : rank_sums) {
    between += (sum - expected) * (sum - expected);
  }
  // Two blocks ranked 1, 2, 3 have rank sums 2, 4, 6 around an expected 4, so between = 8 and
  // within = 28 - 24 = 4; the statistic is 2 * 8 / 4 = 4, with p about 0.135.
  const double within = squares - b * treatments * (treatments + 1.0) * (treatments + 1.0) / 4.0;
  Friedman result;
  result.blocks = static_cast<int>(blocks.size());
  result.treatments = static_cast<int>(k);
  // If all values tie in every block, within is 0 and there is nothing to rank; a statistic of 0
  // then gives p = 1.
  result.statistic = within > 0.0 ? (treatments - 1.0) * between / within : 0.0;
  result.p_value = chi_square_survival(result.statistic, result.treatments - 1);
  return result;
}

RoundTimes sum_times_by_round(const std::vector<Sample>& samples) {
  RoundTimes by_round;
  for (const Sample& sample : samples) {
    if (is_sum_time(sample) && sample.repetition >= 1) {
      // A second sample of the same measurement and repetition overwrites the first.
      by_round[MeasurementKey{sample.program, sample.quantity, sample.index}]
              [sample.repetition] = sample.seconds;
    }
  }
  return by_round;
}

RoundDrift round_drift(const std::vector<Sample>& samples, int rounds) {
  RoundDrift drift;
  drift.rounds = rounds;
  std::vector<std::vector<double>> blocks;
  for (const auto& [key, values] : sum_times_by_round(samples)) {
    std::vector<double> block;
    for (const auto& [round, seconds] : values) {
      if (round <= rounds) {
        block.push_back(seconds);
      }
    }
    // A measurement that lacks a round is dropped whole: the test needs blocks of equal length,
    // and column j must mean round j + 1 in all of them.
    if (static_cast<int>(block.size()) == rounds) {
      blocks.push_back(std::move(block));
    }
  }
  drift.measurements = static_cast<int>(blocks.size());
  drift.test = friedman_test(blocks);
  // Past this point there are at least two blocks and two rounds, so the extremes taken below
  // exist.
  if (!drift.test) {
    return drift;
  }
  for (int j = 0; j < rounds; ++j) {
    std::vector<double> ratios;
    for (const auto& block : blocks) {
      // Dividing by the measurement's own median puts short and long runs on one scale, so neither
      // dominates the round's factor.
      const double middle = suite::median_of(block);
      if (middle > 0.0) {
        ratios.push_back(block[static_cast<std::size_t>(j)] / middle);
      }
    }
    drift.round_factors.push_back(ratios.empty() ? 1.0 : suite::median_of(ratios));
  }
  const auto slowest = std::ranges::max_element(drift.round_factors);
  const auto fastest = std::ranges::min_element(drift.round_factors);
  // Turns a position into a round number from 1; on a tie the earliest round is named.
  drift.slowest_round = static_cast<int>(slowest - drift.round_factors.begin()) + 1;
  drift.fastest_round = static_cast<int>(fastest - drift.round_factors.begin()) + 1;
  drift.spread = *fastest > 0.0 ? *slowest / *fastest : 1.0;
  // Significance alone is not enough, since many blocks can make a tiny shift significant. Factors
  // 1.06 and 0.98 give a spread of about 1.08, which must also reach the minimum effect.
  drift.drifted = drift.test->p_value < kDriftAlpha && drift.spread >= kDriftMinimumEffect;
  return drift;
}

}  // namespace report
