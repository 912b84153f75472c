#pragma once

#include <optional>
#include <span>

namespace report {

// One measured strong-scaling speed-up S at p threads.
struct SpeedupPoint {
  int threads = 1;
  double speedup = 1.0;
};

// Amdahl's law: with a serial fraction f of the one-thread time, p threads
// give S(p) = 1 / (f + (1 - f) / p).
double amdahl_speedup(double serial_fraction, double threads);

// The serial fraction f in [0, 1] that minimises the sum of squared
// differences between the measured speed-ups and S(p), the curve a plot
// draws through them. The sum is minimised directly in f (a scan of 1,000
// steps, then a golden-section search around the best step to 1e-12), not
// through the linearised 1/S, which would weight the small speed-ups most.
// nullopt without a point at p > 1: at p = 1 every f gives S = 1.
std::optional<double> fit_amdahl_serial_fraction(std::span<const SpeedupPoint> points);

}  // namespace report
