#include "weak_pass.hpp"

#include <omp.h>

#include <climits>
#include <cstdint>
#include <cstdio>
#include <optional>

#include "bench-common.hpp"
#include "suite/programs.hpp"

namespace sweeps {

namespace {

// The product is printed as the 64-bit value it would have been, so the
// reader sees by how much it misses.
void report_unsized_pass(int threads) {
  std::printf(suite::formats::weak_unsized, threads,
              static_cast<long long>(std::int64_t{threads} * suite::kWeakValuesPerThread),
              INT_MAX);
}

}  // namespace

PassOutcome run_weak_pass(int threads) {
  const std::optional<int> count = suite::weak_pass_size(threads);
  if (!count) {
    report_unsized_pass(threads);
    return PassOutcome::unsized;
  }

  // allocate_array forms count * 8 bytes in 64 bits.
  const bench::HeapArray<double> values = bench::allocate_array<double>(*count);
  if (!values) {
    bench::report_allocation_failure();
    return PassOutcome::allocation_failed;
  }
  // The fill runs on from the draws of the earlier passes, in this thread
  // alone, before the team size is set and outside the timed interval.
  bench::fill_uniform(values.get(), *count);
  omp_set_num_threads(threads);

  const timespec start = bench::monotonic_now();
  const double total = bench::parallel_sum(values.get(), *count);
  const timespec end = bench::monotonic_now();
  const double seconds = bench::elapsed_seconds(start, end);

  // Printed before the array is freed, at the end of the pass.
  std::printf(suite::formats::weak_pass, threads, *count, seconds, total);
  return PassOutcome::measured;
}

}  // namespace sweeps
