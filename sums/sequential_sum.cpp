/*
 * Carries one running total, so each addition needs the previous rounded result.
 */
#include "sequential_sum.hpp"

double sequential_sum(const double* values, int count) {
  double sum = 0.0;
  for (int i = 0; i < count; ++i) {
    sum += values[i];
  }
  return sum;
}
