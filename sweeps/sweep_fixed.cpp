// Strong scaling: one array of 100,000,000 uniform doubles, filled once, and
// its parallel sum timed once for every team size t = 1 .. the runtime's
// maximum. Every pass sums the same values; only the team size changes.

#include <omp.h>

#include <cstdio>

#include "bench-common.hpp"
#include "suite/programs.hpp"

int main() {
  // Read once, first: after omp_set_num_threads(t) the runtime would report t.
  const int max_threads = omp_get_max_threads();
  constexpr int count = suite::kFixedSumValues;  // 800,000,000 bytes

  const bench::HeapArray<double> values = bench::allocate_array<double>(count);
  if (!values) {
    bench::report_allocation_failure();
    return bench::finish_output(1);
  }
  bench::fill_uniform(values.get(), count);

  std::printf(suite::formats::strong_size, count);
  for (int t = 1; t <= max_threads; ++t) {
    // Outside the timed interval: the interval holds parallel_sum alone.
    omp_set_num_threads(t);
    const timespec start = bench::monotonic_now();
    const double sum = bench::parallel_sum(values.get(), count);
    const timespec end = bench::monotonic_now();
    const double seconds = bench::elapsed_seconds(start, end);
    std::printf(suite::formats::strong_pass, t, seconds, sum);
  }
  return bench::finish_output(0);
}
