#include "limits-core.hpp"

#include "bench-common.hpp"
#include "epcc_method.hpp"

namespace {

// A region per repetition: the team is woken (fork), runs the delay and
// meets at the region's closing barrier (join).
double time_parallel_regions(std::int64_t inner_repetitions, int threads, int delay) {
  const timespec start = monotonic_now();
  for (std::int64_t i = 0; i < inner_repetitions; ++i) {
#pragma omp parallel num_threads(threads) default(none) shared(delay)
    {
      spin_delay(delay);
    }
  }
  const timespec end = monotonic_now();
  return elapsed_seconds(start, end);
}

}  // namespace

OverheadResult measure_fork_join(int threads, int outer_repetitions, double target_seconds) {
  return measure_overhead(time_parallel_regions, threads, outer_repetitions, target_seconds);
}
