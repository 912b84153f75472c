#include "limits-core.hpp"

#include "bench-common.hpp"
#include "epcc_method.hpp"

namespace {

// One region for the whole loop, so its fork and join are paid once and
// spread over the inner repetitions; each repetition is a delay and a
// barrier in every thread.
double time_barriers(std::int64_t inner_repetitions, int threads, int delay) {
  const timespec start = monotonic_now();
#pragma omp parallel num_threads(threads) default(none) shared(inner_repetitions, delay)
  {
    for (std::int64_t i = 0; i < inner_repetitions; ++i) {
      spin_delay(delay);
#pragma omp barrier
    }
  }
  const timespec end = monotonic_now();
  return elapsed_seconds(start, end);
}

}  // namespace

OverheadResult measure_barrier(int threads, int outer_repetitions, double target_seconds) {
  return measure_overhead(time_barriers, threads, outer_repetitions, target_seconds);
}
