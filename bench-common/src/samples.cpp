#include "bench-common.hpp"

#include <cstddef>
#include <cstdio>
#include <cstdlib>

double* allocate_samples(int count) {
  if (count < 0) {
    return nullptr;
  }
  // The byte count is formed in size_t (64 bits), so it cannot wrap for any
  // int count.
  return static_cast<double*>(std::malloc(static_cast<std::size_t>(count) * sizeof(double)));
}

void report_allocation_failure() {
  std::puts("Memory allocation failed!");
}
