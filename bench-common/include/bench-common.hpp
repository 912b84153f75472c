#pragma once

#include <ctime>

// The benchmark kit: one reading of the monotonic clock, elapsed seconds
// between two readings, uniform test data and the parallel block sum.
//
// Every measurement has one shape: monotonic_now() just before the work,
// monotonic_now() just after it, then elapsed_seconds() of the two; the
// subtraction and any printing come after the second reading.

// One reading of CLOCK_MONOTONIC. Only the difference of two readings means
// anything: the clock counts from an arbitrary point and is never set.
timespec monotonic_now();

// Wall seconds from `start` to `end`: (end.tv_nsec - start.tv_nsec) / 1e9
// plus (end.tv_sec - start.tv_sec), the differences in 64-bit integers.
// The nanosecond difference may be negative; the second difference is then
// one larger and the sum still comes out right, so no normalisation. The
// division is a true one: multiplying by 1e-9 gives other doubles (3 ns).
double elapsed_seconds(timespec start, timespec end);

// A heap array of `count` doubles from malloc, or nullptr when it cannot be
// had (or count < 0). The caller owns it and releases it with free().
double* allocate_samples(int count);

// The suite's one failure report: "Memory allocation failed!" and a newline
// on standard output. The caller then ends with status 1.
void report_allocation_failure();

// values[i] = rand() / 2147483647.0 for i = 0 .. count-1, one draw per
// element in index order. rand() is never seeded, so every process draws the
// same sequence, and it runs on from one call to the next. A count <= 0
// writes and draws nothing. Not for use inside a parallel region: rand()'s
// state is shared by the whole process.
void fill_uniform(double* values, int count);

// The contiguous block of indices that thread `thread` of a team of `team`
// threads sums out of `count` elements: q = count / team, r = count % team;
// the first r threads take q + 1 elements, the others q, in thread order.
// Blocks cover 0 .. count-1 exactly once; for count <= 0 every block is empty.
struct Block {
  int first;  // index of the block's first element
  int size;   // number of elements, 0 for an empty block
  friend bool operator==(const Block&, const Block&) = default;
};
Block block_of(int count, int team, int thread);

// Sum of values[0 .. count-1] by the runtime's current default thread team.
// Each thread sums its block_of() left to right from 0.0 into a private
// partial, then adds the partial into one shared total with a single
// compare-and-swap addition; the partials reach the total in the order the
// threads arrive, never pairwise or in a tree. With a team of one the result
// is bit for bit the left-to-right sum. Call it outside any parallel region.
double parallel_sum(const double* values, int count);
