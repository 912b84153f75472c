// The before-and-after sequence of sync-visibility in the initial thread
// alone: no team, no barrier, no barrier times. Only the thread id comes
// from the OpenMP runtime, and outside a parallel region it is always 0, so
// the runtime's settings change nothing in the output.

#include <omp.h>

#include <cstdio>

#include "bench-common.hpp"
#include "suite/programs.hpp"

int main() {
  int A[10];  // only A[9] is ever touched

  // Unlike sync-visibility, the store of 22 lies inside the timed interval.
  const timespec start = bench::monotonic_now();
  A[9] = suite::kValueBefore;
  const int tid = omp_get_thread_num();
  std::printf(suite::formats::before, tid, A[9]);
  if (tid == 0) {
    A[9] = suite::kValueAfter;
  }
  std::printf(suite::formats::after, tid, A[9]);
  const timespec end = bench::monotonic_now();
  const double seconds = bench::elapsed_seconds(start, end);

  std::printf(suite::formats::execution, seconds);
  return bench::finish_output(0);
}
