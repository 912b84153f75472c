// One thread team over a shared int: every thread prints the value it sees,
// thread 0 changes it, every thread passes one barrier, prints how long it
// waited there and prints the value again. The run's total time comes last.
//
// The shared value is read and written only by single relaxed atomic
// accesses, which order nothing themselves: what a thread may see comes only
// from the start of the region and from the barrier. So a before line of a
// thread other than 0 may show either value, and every after line shows 999.

#include <omp.h>

#include <cstdio>

#include "bench-common.hpp"
#include "suite/programs.hpp"

namespace {

// One indivisible load with relaxed order; it synchronises with nothing.
int load_relaxed(const int& shared) {
  int seen;
#pragma omp atomic read relaxed
  seen = shared;
  return seen;
}

// One indivisible store with relaxed order; it synchronises with nothing.
void store_relaxed(int& shared, int value) {
#pragma omp atomic write relaxed
  shared = value;
}

}  // namespace

int main() {
  const int max_threads = omp_get_max_threads();

  // Only A[9] is ever touched. No other thread exists yet: a plain store.
  int A[10];
  A[9] = suite::kValueBefore;

  // The runtime reports whatever team size its settings ask for (any
  // OMP_NUM_THREADS), so the tables of barrier readings come from the heap:
  // arrays of that size on the stack could run past the stack's end. Slot i
  // belongs to thread i alone, and each slot that is read was first written
  // by its thread, so the tables need no initial values.
  const bench::HeapArray<double> start_table = bench::allocate_array<double>(max_threads);
  const bench::HeapArray<double> end_table = bench::allocate_array<double>(max_threads);
  if (!start_table || !end_table) {
    bench::report_allocation_failure();
    return bench::finish_output(1);
  }
  double* const barrier_start = start_table.get();  // omp_get_wtime() seconds
  double* const barrier_end = end_table.get();
  // The team's three lines, as variables that the region lists among what it
  // shares (constants would be folded back into the table's own names).
  const char* before_line = suite::formats::before;
  const char* barrier_line = suite::formats::barrier;
  const char* after_line = suite::formats::after;

  const timespec start = bench::monotonic_now();
  omp_set_num_threads(max_threads);
  // No num_threads clause: the team is the runtime's, which may be smaller
  // than asked for (dynamic adjustment) but never larger, so every tid
  // indexes inside the tables.
#pragma omp parallel default(none) \
    shared(A, barrier_start, barrier_end, before_line, barrier_line, after_line)
  {
    const int tid = omp_get_thread_num();
    std::printf(before_line, tid, load_relaxed(A[9]));
    if (tid == 0) {
      store_relaxed(A[9], suite::kValueAfter);
    }
    // Nothing between the readings but the barrier: the difference is the
    // wait alone, and the thread that arrives last waits for nobody.
    barrier_start[tid] = omp_get_wtime();
#pragma omp barrier
    barrier_end[tid] = omp_get_wtime();
    std::printf(barrier_line, tid, barrier_end[tid] - barrier_start[tid]);
    // The barrier orders thread 0's store before this load: always 999.
    std::printf(after_line, tid, load_relaxed(A[9]));
  }
  const timespec end = bench::monotonic_now();
  const double seconds = bench::elapsed_seconds(start, end);

  std::printf(suite::formats::execution, seconds);
  return bench::finish_output(0);
}
