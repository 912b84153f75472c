#include "limits-core.hpp"

#include <omp.h>

#include "bench-common.hpp"
#include "suite/statistics.hpp"

// The EPCC method: a construct's cost is the time of many constructs around
// a short delay minus the time of as many delays alone, per construct.

namespace limits {

namespace {

// About a tenth of a microsecond of work, EPCC's usual delay: long enough
// that the construct does not run back to back with itself, short beside
// the cost being measured.
constexpr int kDelayIterations = 64;

// Inner counts stop doubling here even if the target time is not reached.
constexpr std::int64_t kMaxInnerRepetitions = std::int64_t{1} << 24;

// Seconds for `inner_repetitions` constructs, each around spin_delay(delay),
// run by a team of `threads`.
using ConstructLoop = double (*)(std::int64_t inner_repetitions, int threads, int delay);

// The reference: the same delays, one after another in one thread.
double time_reference(std::int64_t inner_repetitions, int delay) {
  const timespec start = bench::monotonic_now();
  for (std::int64_t i = 0; i < inner_repetitions; ++i) {
    spin_delay(delay);
  }
  const timespec end = bench::monotonic_now();
  return bench::elapsed_seconds(start, end);
}

// A region per repetition: the team is woken (fork), runs the delay and
// meets at the region's closing barrier (join).
double time_parallel_regions(std::int64_t inner_repetitions, int threads, int delay) {
  const timespec start = bench::monotonic_now();
  for (std::int64_t i = 0; i < inner_repetitions; ++i) {
#pragma omp parallel num_threads(threads) default(none) shared(delay)
    {
      spin_delay(delay);
    }
  }
  const timespec end = bench::monotonic_now();
  return bench::elapsed_seconds(start, end);
}

// One region for the whole loop, so its fork and join are paid once and
// spread over the inner repetitions; each repetition is a delay and a
// barrier in every thread.
double time_barriers(std::int64_t inner_repetitions, int threads, int delay) {
  const timespec start = bench::monotonic_now();
#pragma omp parallel num_threads(threads) default(none) shared(inner_repetitions, delay)
  {
    for (std::int64_t i = 0; i < inner_repetitions; ++i) {
      spin_delay(delay);
#pragma omp barrier
    }
  }
  const timespec end = bench::monotonic_now();
  return bench::elapsed_seconds(start, end);
}

int team_size_given(int threads) {
  int team_size = 1;
#pragma omp parallel num_threads(threads) default(none) shared(team_size)
  {
    if (omp_get_thread_num() == 0) {
      team_size = omp_get_num_threads();
    }
  }
  return team_size;
}

OverheadResult measure_overhead(ConstructLoop loop, int threads, int outer_repetitions,
                                double target_seconds) {
  OverheadResult result{};
  result.delay_iterations = kDelayIterations;
  // Also brings the team's threads into being before anything is timed.
  result.threads = team_size_given(threads);

  std::int64_t inner = 1;
  while (inner < kMaxInnerRepetitions && loop(inner, threads, kDelayIterations) < target_seconds) {
    inner *= 2;
  }
  result.inner_repetitions = inner;

  for (int r = 0; r < outer_repetitions; ++r) {
    const double reference = time_reference(inner, kDelayIterations);
    const double test = loop(inner, threads, kDelayIterations);
    result.samples_us.push_back(construct_overhead_us(test, reference, inner));
    result.reference_us.push_back(reference / static_cast<double>(inner) * 1e6);
  }
  result.overhead_us = suite::summarize(result.samples_us);
  return result;
}

}  // namespace

OverheadResult measure_fork_join(int threads, int outer_repetitions, double target_seconds) {
  return measure_overhead(time_parallel_regions, threads, outer_repetitions, target_seconds);
}

OverheadResult measure_barrier(int threads, int outer_repetitions, double target_seconds) {
  return measure_overhead(time_barriers, threads, outer_repetitions, target_seconds);
}

}  // namespace limits
