// Weak scaling: for t = 1 .. the runtime's maximum, a fresh array of
// t * 10,000,000 doubles summed by a team of t threads, so the work per
// thread stays at 10,000,000 elements. Only one pass's array exists at a
// time; the last pass needs maximum * 80,000,000 bytes.

#include <omp.h>

#include <cstdio>

#include "bench-common.hpp"
#include "suite/programs.hpp"
#include "weak_pass.hpp"

int main() {
  // Read once, first: after omp_set_num_threads(t) the runtime would report t.
  const int max_threads = omp_get_max_threads();

  std::printf(suite::formats::weak_header, suite::kWeakValuesPerThread);
  // A pass that fails has printed why; the lines before it stay, and
  // returning from main flushes them. The loop never passes t = 215, where
  // the sizing refuses, so t cannot overflow.
  for (int t = 1; t <= max_threads; ++t) {
    if (sweeps::run_weak_pass(t) != sweeps::PassOutcome::measured) {
      return bench::finish_output(1);
    }
  }
  return bench::finish_output(0);
}
