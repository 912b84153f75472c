/*
 * Fits the serial fraction of Amdahl's law to measured speed-ups by least squares. A coarse scan
 * of [0, 1] finds the best thousandth, a golden-section search narrows the bracket around it, and
 * the two ends are tried last.
 */
#include "report/analysis/amdahl.hpp"

#include <algorithm>
#include <cmath>

namespace report {

namespace {

double squared_residuals(std::span<const SpeedupPoint> points, double serial_fraction) {
  double sum = 0.0;
  for (const auto& point : points) {
    const double residual = point.speedup - amdahl_speedup(serial_fraction, point.threads);
    sum += residual * residual;
  }
  return sum;
}

}  // namespace

// A serial fraction of 0.1 on 4 threads gives 1 / (0.1 + 0.9 / 4), about 3.08.
double amdahl_speedup(double serial_fraction, double threads) {
  return 1.0 / (serial_fraction + (1.0 - serial_fraction) / threads);
}

std::optional<double> fit_amdahl_serial_fraction(std::span<const SpeedupPoint> points) {
  // At one thread the law gives 1 whatever the fraction, so such points alone cannot determine it.
  const bool informative = std::any_of(points.begin(), points.end(), [](const SpeedupPoint& p) {
    return p.threads > 1 && std::isfinite(p.speedup);
  });
  if (!informative) {
    return std::nullopt;
  }
  constexpr int kSteps = 1000;
  int best = 0;
  double best_value = squared_residuals(points, 0.0);
  for (int step = 1; step <= kSteps; ++step) {
    const double value = squared_residuals(points, static_cast<double>(step) / kSteps);
    if (value < best_value) {
      best_value = value;
      best = step;
    }
  }
  // The minimum lies within one step of the best one.
  double low = std::max(0.0, (best - 1.0) / kSteps);
  // Clamped to the valid range: a best step of 250 gives [0.249, 0.251], a best step of 0 gives
  // [0, 0.001].
  double high = std::min(1.0, (best + 1.0) / kSteps);
  const double ratio = (std::sqrt(5.0) - 1.0) / 2.0;
  double a = high - ratio * (high - low);
  double b = low + ratio * (high - low);
  double fa = squared_residuals(points, a);
  double fb = squared_residuals(points, b);
  // a and b stay inside the bracket with a below b; the golden ratio lets one of them be reused,
  // so each pass evaluates only one new point.
  while (high - low > 1e-12) {
    if (fa <= fb) {
      high = b;
      b = a;
      fb = fa;
      a = high - ratio * (high - low);
      fa = squared_residuals(points, a);
    } else {
      low = a;
      a = b;
      fa = fb;
      b = low + ratio * (high - low);
      fb = squared_residuals(points, b);
    }
  }
  const double fitted = (low + high) / 2.0;
  // At the ends of [0, 1] the scan's own point may be better than the
  // search's midpoint.
  for (const double end : {0.0, 1.0}) {
    // The midpoint stays just inside the range, so speed-ups above the thread count, such as 2.1
    // at t = 2, get exactly 0 from here.
    if (squared_residuals(points, end) < squared_residuals(points, fitted)) {
      return end;
    }
  }
  return fitted;
}

}  // namespace report
