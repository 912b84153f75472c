#include "limits-core.hpp"

#include <omp.h>

#include <algorithm>
#include <vector>

#include "bench-common.hpp"
#include "suite/statistics.hpp"

// The EPCC method: a construct's cost is the time of many constructs around
// a short delay minus the time of as many delays alone, per construct.

namespace limits {

namespace {

// Inner counts stop doubling here even if the target time is not reached.
constexpr std::int64_t kMaxInnerRepetitions = std::int64_t{1} << 24;

// calibrate_delay never goes past this many iterations (tens of
// microseconds on any CPU this runs on).
constexpr int kMaxDelayIterations = 1 << 16;

// Seconds for `inner_repetitions` constructs, each around spin_delay(delay),
// run by a team of `threads`.
using ConstructLoop = double (*)(std::int64_t inner_repetitions, int threads, int delay);

// The reference: the same delays, one after another in one thread. Each
// delay continues the chain of the one before: independent chains back to
// back would overlap in the core's out-of-order window, so the reference
// would run faster than the same delays between constructs (whose atomic
// operations wait for the chain before them), and the difference would be
// counted as the construct's cost.
double time_reference(std::int64_t inner_repetitions, int delay) {
  double chain = 0.0;
  const timespec start = bench::monotonic_now();
  for (std::int64_t i = 0; i < inner_repetitions; ++i) {
    chain = spin_delay(delay, chain);
  }
  const timespec end = bench::monotonic_now();
  return bench::elapsed_seconds(start, end);
}

// A region per repetition: the team is woken (fork), runs the delay and
// meets at the region's closing barrier (join).
double time_parallel_regions(std::int64_t inner_repetitions, int threads, int delay) {
  const timespec start = bench::monotonic_now();
  for (std::int64_t i = 0; i < inner_repetitions; ++i) {
#pragma omp parallel num_threads(threads) default(none) firstprivate(delay)
    {
      spin_delay(delay, 0.0);
    }
  }
  const timespec end = bench::monotonic_now();
  return bench::elapsed_seconds(start, end);
}

// One region for the whole loop, so its fork and join are paid once and
// spread over the inner repetitions; each repetition is a delay and a
// barrier in every thread. The counts are each thread's own copies, so no
// thread reads a line of the master's stack while the master writes it.
double time_barriers(std::int64_t inner_repetitions, int threads, int delay) {
  const timespec start = bench::monotonic_now();
#pragma omp parallel num_threads(threads) default(none) firstprivate(inner_repetitions, delay)
  {
    for (std::int64_t i = 0; i < inner_repetitions; ++i) {
      spin_delay(delay, 0.0);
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

OverheadResult measure_overhead(ConstructLoop loop, int threads, const TrialPlan& plan,
                                double target_seconds, int delay_iterations) {
  OverheadResult result{};
  result.delay_iterations = delay_iterations;
  // Also brings the team's threads into being before anything is timed.
  result.threads = team_size_given(threads);

  std::int64_t inner = 1;
  while (inner < kMaxInnerRepetitions && loop(inner, threads, delay_iterations) < target_seconds) {
    inner *= 2;
  }
  result.inner_repetitions = inner;

  // A trial is one outer repetition: the reference loop, then the construct
  // loop, whose time the stopping rule follows.
  std::vector<double> reference_seconds;
  const TrialSeries series = run_trials(
      [&] {
        const double reference = time_reference(inner, delay_iterations);
        const double test = loop(inner, threads, delay_iterations);
        reference_seconds.push_back(reference);
        result.samples_us.push_back(construct_overhead_us(test, reference, inner));
        result.reference_us.push_back(reference / static_cast<double>(inner) * 1e6);
        return test;
      },
      plan);
  result.trials = trial_count(series);
  result.overhead_us = suite::summarize(result.samples_us);
  result.best_us = best_overhead_us(series.seconds, series.best, reference_seconds, inner);
  return result;
}

}  // namespace

double best_overhead_us(std::span<const double> test_seconds, std::size_t best,
                        std::span<const double> reference_seconds,
                        std::int64_t inner_repetitions) {
  return construct_overhead_us(test_seconds[best],
                               *std::min_element(reference_seconds.begin(), reference_seconds.end()),
                               inner_repetitions);
}

int calibrate_delay(double target_us) {
  // A chain long enough that the clock's resolution and the call are small
  // beside it; the per-iteration time of the best of a few runs scales it.
  constexpr int kProbeIterations = 1024;
  constexpr std::int64_t kProbeDelays = 256;
  constexpr int kRuns = 8;
  double best_seconds = 0.0;
  for (int run = 0; run < kRuns; ++run) {
    const double seconds = time_reference(kProbeDelays, kProbeIterations);
    best_seconds = run == 0 ? seconds : std::min(best_seconds, seconds);
  }
  const double us_per_iteration =
      best_seconds * 1e6 / static_cast<double>(kProbeDelays) / kProbeIterations;
  const double iterations = us_per_iteration > 0.0 ? target_us / us_per_iteration : 1.0;
  return static_cast<int>(std::clamp(iterations, 1.0, static_cast<double>(kMaxDelayIterations)));
}

OverheadResult measure_fork_join(int threads, const TrialPlan& plan, double target_seconds,
                                 int delay_iterations) {
  return measure_overhead(time_parallel_regions, threads, plan, target_seconds, delay_iterations);
}

OverheadResult measure_barrier(int threads, const TrialPlan& plan, double target_seconds,
                               int delay_iterations) {
  return measure_overhead(time_barriers, threads, plan, target_seconds, delay_iterations);
}

}  // namespace limits
