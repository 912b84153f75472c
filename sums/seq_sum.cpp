// Baseline: 100,000,000 uniform doubles summed left to right in one thread.

#include <cstdio>
#include <cstdlib>

#include "bench-common.hpp"
#include "sequential_sum.hpp"

int main() {
  constexpr int count = 100'000'000;  // 800,000,000 bytes

  double* values = allocate_samples(count);
  if (values == nullptr) {
    report_allocation_failure();
    return 1;
  }
  fill_uniform(values, count);

  const timespec start = monotonic_now();
  const double sum = sequential_sum(values, count);
  const timespec end = monotonic_now();
  const double seconds = elapsed_seconds(start, end);

  std::printf("Sequential sum: %f, Time: %f seconds\n", sum, seconds);
  std::free(values);
  return 0;
}
