#include "bench-common.hpp"

namespace bench {

namespace {

// One chain of additions, left to right: the printed digits depend on the
// order, so this loop must not be split, paired or vectorised.
template <typename Index>
double left_to_right_sum(const double* values, Index count) {
  double sum = 0.0;
  for (Index i = 0; i < count; ++i) {
    sum += values[i];
  }
  return sum;
}

}  // namespace

double sequential_sum(const double* values, int count) {
  return left_to_right_sum(values, count);
}

double sequential_sum(const double* values, std::size_t count) {
  return left_to_right_sum(values, count);
}

}  // namespace bench
