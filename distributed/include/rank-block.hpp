#pragma once

#include <climits>
#include <cstdint>

// The rank block of rank-total: every rank of a world of P processes holds
// 1,000,000 consecutive ints, rank r the run r * 1,000,000 .. r * 1,000,000 +
// 999,999, so that together the blocks hold 0 .. P * 1,000,000 - 1 once each.

inline constexpr int kRankBlockElements = 1'000'000;  // 4,000,000 bytes of int

// The largest world whose elements all fit a 32-bit signed int: the last
// element of rank r is r * 1,000,000 + 999,999, which stays at or below
// INT_MAX (2,147,483,647) for r up to 2,146, so 2,147 ranks.
inline constexpr int largest_world_size() {
  return (INT_MAX - (kRankBlockElements - 1)) / kRankBlockElements + 1;
}

// Whether a world of `world_size` processes can be filled without leaving
// the int range. Larger worlds are refused rather than filled: forming their
// elements in int arithmetic would overflow.
bool world_size_fits(int world_size);

// The total rank 0 prints for a world of `world_size` processes: the sum of
// 0 .. P * 1,000,000 - 1, (P * 10^6)(P * 10^6 - 1) / 2, formed in 64 bits. For
// P up to largest_world_size() the product stays below 4.7e18 < INT64_MAX.
std::int64_t expected_total(int world_size);

// The block from malloc, or nullptr when it cannot be had. The caller owns it
// and releases it with free().
int* allocate_rank_block();

// block[i] = rank * 1,000,000 + i for i = 0 .. 999,999 in int arithmetic.
// Needs 0 <= rank < largest_world_size(); beyond it the elements overflow.
void fill_rank_block(int* block, int rank);

// The block's elements, each widened to 64 bits with its sign, added one at a
// time in index order into a 64-bit total starting at 0.
long long sum_rank_block(const int* block);

// Rank 0's one line for a world too large to fill, flushed at once because
// every rank then ends with a non-zero status.
void report_world_too_large(int world_size);
