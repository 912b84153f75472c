#include "limits-core.hpp"

#include <cstddef>
#include <vector>

#include "bench-common.hpp"

#if defined(__x86_64__) || defined(__i386__)
#include <cpuid.h>
#include <x86intrin.h>
#endif

namespace limits {

#if defined(__x86_64__) || defined(__i386__)

TickCounter tick_counter() {
  unsigned eax = 0, ebx = 0, ecx = 0, edx = 0;
  // Extended leaf 0x80000007, EDX bit 8: the TSC is invariant, ticking at
  // one constant rate in every P-, C- and T-state.
  if (__get_cpuid(0x80000007u, &eax, &ebx, &ecx, &edx) == 0) {
    return {false, "none: CPUID leaf 0x80000007 not available"};
  }
  if ((edx & (1u << 8)) == 0) {
    return {false, "none: TSC not invariant"};
  }
  return {true, "tsc"};
}

// No serialising instruction around it: the intervals measured are
// a tenth of a second and more, far beyond any reordering of a few
// instructions.
std::uint64_t read_ticks() {
  return __rdtsc();
}

#else

TickCounter tick_counter() {
  return {false, "none: no invariant tick counter on this architecture"};
}

std::uint64_t read_ticks() {
  return 0;
}

#endif

ChainResult measure_chain(std::int64_t additions, const TrialPlan& plan) {
  ChainResult result{};
  result.additions = additions;
  const TickCounter counter = tick_counter();
  result.tick_source = counter.source;

  // 1.0 added to an integer-valued double below 2^53 is exact, so the final
  // value is `additions` whatever the timing.
  constexpr double kAddend = 1.0;
  result.result = dependent_additions(0.0, kAddend, additions);  // warm-up

  std::vector<std::uint64_t> ticks;
  const TrialSeries series = run_trials(
      [&] {
        // The counter is read just outside the clock readings, so the
        // chain's time includes neither read.
        const std::uint64_t ticks_before = counter.available ? read_ticks() : 0;
        const timespec start = bench::monotonic_now();
        result.result = dependent_additions(0.0, kAddend, additions);
        const timespec end = bench::monotonic_now();
        const std::uint64_t ticks_after = counter.available ? read_ticks() : 0;
        // A counter that went back (a thread moved between cores whose
        // counters disagree) gives no tick figure rather than a wrapped one.
        ticks.push_back(ticks_after > ticks_before ? ticks_after - ticks_before : 0);
        return bench::elapsed_seconds(start, end);
      },
      plan);
  result.samples_seconds = series.seconds;
  result.trials = trial_count(series);
  if (additions <= 0) {
    return result;
  }
  result.best_seconds = series.seconds[series.best];
  const ChainFigures figures = chain_figures(additions, result.best_seconds,
                                             counter.available ? ticks[series.best] : 0);
  result.ns_per_addition = figures.ns_per_addition;
  result.ticks_per_addition = figures.ticks_per_addition;
  result.tick_ghz = figures.tick_ghz;
  return result;
}

ChainFigures chain_figures(std::int64_t additions, double best_seconds, std::uint64_t best_ticks) {
  ChainFigures figures;
  figures.ns_per_addition = best_seconds * 1e9 / static_cast<double>(additions);
  if (best_ticks > 0) {
    figures.ticks_per_addition = static_cast<double>(best_ticks) / static_cast<double>(additions);
    figures.tick_ghz = static_cast<double>(best_ticks) / best_seconds / 1e9;
  }
  return figures;
}

}  // namespace limits
