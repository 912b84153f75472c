/*
 * Adds an array strictly from left to right and works out how far, relative to such a reference,
 * another sum may lie and still agree.
 */
#include "limits-core.hpp"

#include <cmath>
#include <limits>

double sequential_reference_sum(const double* values, std::size_t count) {
  double sum = 0.0;
  for (std::size_t i = 0; i < count; ++i) {
    sum += values[i];
  }
  return sum;
}

double sum_relative_tolerance(std::size_t count) {
  // u = 2^-53, the unit roundoff of double.
  const double unit_roundoff = std::numeric_limits<double>::epsilon() / 2.0;
  const double nu = static_cast<double>(count) * unit_roundoff;
  // From here on gamma is 1 or more, and the last division would hit zero or turn negative.
  if (nu >= 0.5) {
    return std::numeric_limits<double>::infinity();
  }
  const double gamma = nu / (1.0 - nu);
  return 2.0 * gamma / (1.0 - gamma);
}

bool within_relative_tolerance(double sum, double reference, double tolerance) {
  return std::fabs(sum - reference) <= tolerance * std::fabs(reference);
}
