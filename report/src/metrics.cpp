/*
 * Small pure formulas that turn times, value counts and worker counts into ratios and rates; the
 * divisors are not checked, except for the worker count in karp_flatt.
 */
#include "report/metrics.hpp"

namespace report {

double speedup(double baseline_seconds, double seconds) { return baseline_seconds / seconds; }

double efficiency(double speedup, int workers) { return speedup / workers; }

// A speedup of 3 on 4 workers gives (1/3 - 1/4) / (1 - 1/4), about 0.111. One worker would make
// the divisor zero, hence nullopt.
std::optional<double> karp_flatt(double speedup, int workers) {
  if (workers <= 1) {
    return std::nullopt;
  }
  const double p = workers;
  return (1.0 / speedup - 1.0 / p) / (1.0 - 1.0 / p);
}

// Each value counts as 8 bytes.
double bytes_per_second(long long values, double seconds) {
  return static_cast<double>(values) * 8.0 / seconds;
}

double weak_scaling_efficiency(double one_thread_seconds, double seconds) {
  return one_thread_seconds / seconds;
}

}  // namespace report
