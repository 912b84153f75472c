// Strong scaling: one array of 100,000,000 uniform doubles, filled once, and
// its parallel sum timed once for every team size t = 1 .. the runtime's
// maximum. Every pass sums the same values; only the team size changes.

#include <omp.h>

#include <cstdio>
#include <cstdlib>

#include "bench-common.hpp"

int main() {
  // Read once, first: after omp_set_num_threads(t) the runtime would report t.
  const int max_threads = omp_get_max_threads();
  constexpr int count = 100'000'000;  // 800,000,000 bytes

  double* values = allocate_samples(count);
  if (values == nullptr) {
    report_allocation_failure();
    return 1;
  }
  fill_uniform(values, count);

  std::printf("Strong Scaling Size: %d)\n", count);
  for (int t = 1; t <= max_threads; ++t) {
    // Outside the timed interval: the interval holds parallel_sum alone.
    omp_set_num_threads(t);
    const timespec start = monotonic_now();
    const double sum = parallel_sum(values, count);
    const timespec end = monotonic_now();
    const double seconds = elapsed_seconds(start, end);
    std::printf("Threads: %d, Time: %f seconds, Sum: %f\n", t, seconds, sum);
  }

  std::free(values);
  return 0;
}
