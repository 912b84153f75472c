#include "weak_pass.hpp"

#include <omp.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <limits>
#include <optional>

#include "bench-common.hpp"
#include "pass_size.hpp"

namespace {

// The product is printed as the 64-bit value it would have been, so the
// reader sees by how much it misses.
void report_unsized_pass(int threads) {
  std::printf("Sweep stopped: %d threads need a pass of %lld elements, more than %d\n", threads,
              static_cast<long long>(std::int64_t{threads} * kPerThreadSize),
              std::numeric_limits<int>::max());
}

}  // namespace

PassOutcome run_weak_pass(int threads) {
  const std::optional<int> count = weak_pass_size(threads);
  if (!count) {
    report_unsized_pass(threads);
    return PassOutcome::unsized;
  }

  // allocate_samples forms count * 8 bytes in 64 bits.
  double* values = allocate_samples(*count);
  if (values == nullptr) {
    report_allocation_failure();
    return PassOutcome::allocation_failed;
  }
  // The fill runs on from the draws of the earlier passes, in this thread
  // alone, before the team size is set and outside the timed interval.
  fill_uniform(values, *count);
  omp_set_num_threads(threads);

  const timespec start = monotonic_now();
  const double total = parallel_sum(values, *count);
  const timespec end = monotonic_now();
  const double seconds = elapsed_seconds(start, end);

  std::printf("Threads: %d, Size: %d, Time: %f seconds, Result: %f\n", threads, *count, seconds,
              total);
  std::free(values);
  return PassOutcome::measured;
}
