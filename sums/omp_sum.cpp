// The baseline's array summed by a thread team of the runtime's default size
// (OMP_NUM_THREADS or the runtime's own choice). The timed region is the
// process's first, so the start of the runtime's first team is inside it.

#include <cstdio>

#include "bench-common.hpp"
#include "suite/programs.hpp"

int main() {
  constexpr int count = suite::kFixedSumValues;  // 800,000,000 bytes

  const bench::HeapArray<double> values = bench::allocate_array<double>(count);
  if (!values) {
    bench::report_allocation_failure();
    return bench::finish_output(1);
  }
  bench::fill_uniform(values.get(), count);

  const timespec start = bench::monotonic_now();
  const double sum = bench::parallel_sum(values.get(), count);
  const timespec end = bench::monotonic_now();
  const double seconds = bench::elapsed_seconds(start, end);

  std::printf(suite::formats::parallel_sum, sum, seconds);
  return bench::finish_output(0);
}
