// The before-and-after sequence of sync-visibility in the initial thread
// alone: no team, no barrier, no barrier times. Only the thread id comes
// from the OpenMP runtime, and outside a parallel region it is always 0, so
// the runtime's settings change nothing in the output.

#include <omp.h>

#include <cstdio>

#include "bench-common.hpp"

int main() {
  int A[10];  // only A[9] is ever touched

  // Unlike sync-visibility, the store of 22 lies inside the timed interval.
  const timespec start = monotonic_now();
  A[9] = 22;
  const int tid = omp_get_thread_num();
  std::printf("Before - The tid is %d and the array A[9] is %d \n", tid, A[9]);
  if (tid == 0) {
    A[9] = 999;
  }
  std::printf("After - The tid is %d and the array A[9] is %d \n", tid, A[9]);
  const timespec end = monotonic_now();
  const double seconds = elapsed_seconds(start, end);

  std::printf("Execution time is %f seconds\n", seconds);
  return 0;
}
