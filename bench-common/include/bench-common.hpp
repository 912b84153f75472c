#pragma once

#include <concepts>
#include <cstddef>
#include <cstdlib>
#include <ctime>
#include <memory>
#include <type_traits>

// The benchmark kit: one reading of the monotonic clock, elapsed seconds
// between two readings, uniform test data, heap arrays, the block partition
// and the two sums built on it.
//
// Every measurement has one shape: monotonic_now() just before the work,
// monotonic_now() just after it, then elapsed_seconds() of the two; the
// subtraction and any printing come after the second reading.

namespace bench {

// ---- Timing ----------------------------------------------------------------

// One reading of CLOCK_MONOTONIC. Only the difference of two readings means
// anything: the clock counts from an arbitrary point and is never set.
timespec monotonic_now();

// Wall seconds from `start` to `end`: (end.tv_nsec - start.tv_nsec) / 1e9
// plus (end.tv_sec - start.tv_sec), the differences in 64-bit integers.
// The nanosecond difference may be negative; the second difference is then
// one larger and the sum still comes out right, so no normalisation. The
// division is a true one: multiplying by 1e-9 gives other doubles (3 ns).
double elapsed_seconds(timespec start, timespec end);

// ---- Test data and heap arrays ---------------------------------------------

// values[i] = rand() / 2147483647.0 for i = 0 .. count-1, one draw per
// element in index order. rand() is never seeded, so every process draws the
// same sequence, and it runs on from one call to the next. A count <= 0
// writes and draws nothing. Not for use inside a parallel region: rand()'s
// state is shared by the whole process.
void fill_uniform(double* values, int count);

// The value fill_uniform makes of one draw of rand(). 2147483647 is glibc's
// RAND_MAX, so every value lies in [0, 1]. A true division: a reciprocal
// multiplication would round some values otherwise.
inline double uniform_of_draw(int draw) { return static_cast<double>(draw) / 2147483647.0; }

// Gives back to the C heap what malloc or aligned_alloc handed out.
struct FreeDeleter {
  void operator()(void* memory) const noexcept { std::free(memory); }
};

// A heap array with one owner, freed when the owner goes out of scope.
template <typename T>
using HeapArray = std::unique_ptr<T[], FreeDeleter>;

// `count` uninitialised elements from malloc, or an empty HeapArray when
// they cannot be had (or count < 0). The byte count is formed in size_t (64
// bits), so it cannot wrap for any int count.
template <typename T>
  requires std::is_trivial_v<T>
HeapArray<T> allocate_array(int count) {
  if (count < 0) {
    return nullptr;
  }
  return HeapArray<T>(static_cast<T*>(std::malloc(static_cast<std::size_t>(count) * sizeof(T))));
}

// The suite's one failure report: "Memory allocation failed!" and a newline
// on standard output. The caller then ends with status 1.
void report_allocation_failure();

// ---- Output ----------------------------------------------------------------

// The exit status of a program that has printed everything: `status` when
// every line reached standard output (flushed without error and no write
// failed before), else 1, so that output lost to a closed stream or a full
// disk never passes for success. Prints nothing itself: there is no stream
// left to say it on, and standard error stays the runtime's.
int finish_output(int status);

// ---- Block partition -------------------------------------------------------

// The contiguous block of indices that thread `thread` of a team of `team`
// threads owns out of `count` elements, the division schedule(static) makes:
// q = count / team, r = count % team; the first r threads take q + 1
// elements, the others q, in thread order. Blocks cover 0 .. count-1 exactly
// once; for count <= 0, and for a thread outside the team, the block is
// empty. No product below exceeds count, so nothing overflows Index.
template <std::integral Index>
struct Block {
  Index first;  // index of the block's first element
  Index size;   // number of elements, 0 for an empty block
  friend bool operator==(const Block&, const Block&) = default;
};

template <std::integral Index>
constexpr Block<Index> block_of(Index count, int team, int thread) {
  if (count <= Index{0} || team <= 0 || thread < 0 || thread >= team) {
    return {Index{0}, Index{0}};
  }
  const auto members = static_cast<Index>(team);
  const auto id = static_cast<Index>(thread);
  const Index quotient = count / members;
  const Index remainder = count % members;
  if (id < remainder) {
    return {static_cast<Index>(id * (quotient + 1)), static_cast<Index>(quotient + 1)};
  }
  return {static_cast<Index>(id * quotient + remainder), quotient};
}

// ---- Sums ------------------------------------------------------------------

// One chain of additions, left to right from 0.0: the printed digits depend
// on the order, so this loop must not be split, paired or vectorised.
// A count <= 0 gives 0.0; a single -0.0 gives +0.0 (0.0 + -0.0). Defined in
// the kit, and so built with its exact floating-point flags, for the two
// index types the suite uses: int counts of the programs' arrays and size_t
// counts of the probes' larger ones.
double sequential_sum(const double* values, int count);
double sequential_sum(const double* values, std::size_t count);

// Sum of values[0 .. count-1] by the runtime's current default thread team.
// Each thread sums its block_of() with sequential_sum() into a private
// partial, then adds the partial into one shared total with a single
// compare-and-swap addition; the partials reach the total in the order the
// threads arrive, never pairwise or in a tree. With a team of one the result
// is bit for bit the left-to-right sum. Call it outside any parallel region.
// The only operation of the kit that needs the OpenMP runtime: link
// bench-common-openmp to call it.
double parallel_sum(const double* values, int count);

}  // namespace bench
