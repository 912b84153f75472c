// Baseline: 100,000,000 uniform doubles summed left to right in one thread.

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
  // The fill writes every element before the clock starts, so first-touch page faults stay out of
  // the timed sum.
  bench::fill_uniform(values.get(), count);

  const timespec start = bench::monotonic_now();
  const double sum = bench::sequential_sum(values.get(), count);
  const timespec end = bench::monotonic_now();
  const double seconds = bench::elapsed_seconds(start, end);

  // Printing the sum keeps the timed loop's result in use, so the compiler cannot drop the
  // additions as dead code.
  std::printf(suite::formats::sequential_sum, sum, seconds);
  return bench::finish_output(0);
}
