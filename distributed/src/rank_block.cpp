/*
 * Allocates, fills and sums one rank's run of consecutive ints; the fill must come before the sum,
 * because malloc leaves the block uninitialised.
 */
#include "rank-block.hpp"

#include <cstdio>

#include "suite/programs.hpp"

namespace distributed {

bench::HeapArray<int> allocate_rank_block() {
  return bench::allocate_array<int>(suite::kRankBlockValues);
}

void fill_rank_block(int* block, int rank) {
  const int first = rank * suite::kRankBlockValues;
  for (int i = 0; i < suite::kRankBlockValues; ++i) {
    block[i] = first + i;
  }
}

long long sum_rank_block(const int* block) {
  long long sum = 0;
  for (int i = 0; i < suite::kRankBlockValues; ++i) {
    // An int total would overflow: rank 0's block alone adds up to 499,999,500,000.
    sum += static_cast<long long>(block[i]);
  }
  return sum;
}

void report_world_too_large(int world_size) {
  std::printf(suite::formats::world_too_large, world_size, suite::kLargestWorld);
  std::fflush(stdout);
}

}  // namespace distributed
