/*
 * Serial loop over rand(), so index order decides which draw each element gets.
 */
#include "bench-common.hpp"

#include <cstdlib>

namespace bench {

void fill_uniform(double* values, int count) {
  for (int i = 0; i < count; ++i) {
    values[i] = uniform_of_draw(std::rand());
  }
}

}  // namespace bench
