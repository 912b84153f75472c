#include "limits-core.hpp"

// This file alone is built for speed over order (see limits/CMakeLists.txt):
// the accumulators below are independent, so the compiler may keep them in
// vector registers and issue their additions side by side. No flag changes
// what any one addition computes; the reassociation is the one written here.

namespace limits {

static_assert(kAccumulators == 8, "the unrolled body below has eight chains");

double bandwidth_sum(const double* values, std::size_t count) {
  double a0 = 0.0, a1 = 0.0, a2 = 0.0, a3 = 0.0;
  double a4 = 0.0, a5 = 0.0, a6 = 0.0, a7 = 0.0;
  const std::size_t groups = count / kAccumulators;
  const double* group = values;
  for (std::size_t g = 0; g < groups; ++g, group += kAccumulators) {
    a0 += group[0];
    a1 += group[1];
    a2 += group[2];
    a3 += group[3];
    a4 += group[4];
    a5 += group[5];
    a6 += group[6];
    a7 += group[7];
  }
  for (std::size_t i = groups * kAccumulators; i < count; ++i) {
    a0 += values[i];
  }
  return ((a0 + a1) + (a2 + a3)) + ((a4 + a5) + (a6 + a7));
}

}  // namespace limits
