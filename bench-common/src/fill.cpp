#include "bench-common.hpp"

#include <cstdlib>

namespace bench {

void fill_uniform(double* values, int count) {
  // 2147483647 is glibc's RAND_MAX, so every value lies in [0, 1]. A true
  // division: a reciprocal multiplication would round some values otherwise.
  for (int i = 0; i < count; ++i) {
    values[i] = static_cast<double>(std::rand()) / 2147483647.0;
  }
}

}  // namespace bench
