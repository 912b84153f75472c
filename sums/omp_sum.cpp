// The baseline's array summed by a thread team of the runtime's default size
// (OMP_NUM_THREADS or the runtime's own choice). The timed region is the
// process's first, so the start of the runtime's first team is inside it.

#include <cstdio>
#include <cstdlib>

#include "bench-common.hpp"

int main() {
  constexpr int count = 100'000'000;  // 800,000,000 bytes

  double* values = allocate_samples(count);
  if (values == nullptr) {
    report_allocation_failure();
    return 1;
  }
  fill_uniform(values, count);

  const timespec start = monotonic_now();
  const double sum = parallel_sum(values, count);
  const timespec end = monotonic_now();
  const double seconds = elapsed_seconds(start, end);

  std::printf("Parallel sum: %f, Time: %f seconds\n", sum, seconds);
  std::free(values);
  return 0;
}
