#pragma once

#include "bench-common.hpp"

// The rank block of rank-total: every rank of a world of P processes holds
// suite::kRankBlockValues (1,000,000) consecutive ints, rank r the run
// r * 1,000,000 .. r * 1,000,000 + 999,999, so that together the blocks hold
// 0 .. P * 1,000,000 - 1 once each. Which worlds fit and the total they give
// are in suite/programs.hpp.

namespace distributed {

// The block from malloc, or an empty HeapArray when it cannot be had.
bench::HeapArray<int> allocate_rank_block();

// block[i] = rank * 1,000,000 + i for i = 0 .. 999,999 in int arithmetic.
// Needs 0 <= rank < suite::kLargestWorld; beyond it the elements overflow.
void fill_rank_block(int* block, int rank);

// The block's elements, each widened to 64 bits with its sign, added one at a
// time in index order into a 64-bit total starting at 0.
long long sum_rank_block(const int* block);

// Rank 0's one line for a world too large to fill, flushed at once because
// every rank then ends with a non-zero status.
void report_world_too_large(int world_size);

}  // namespace distributed
