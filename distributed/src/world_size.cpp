/*
 * Checks a world size against the largest supported, computes its expected total and prints the
 * refusal.
 */
#include <cstdint>
#include <cstdio>

#include "rank-block.hpp"

bool world_size_fits(int world_size) {
  return world_size >= 1 && world_size <= largest_world_size();
}

std::int64_t expected_total(int world_size) {
  const std::int64_t count = std::int64_t{world_size} * kRankBlockElements;
  // One of the two neighbouring factors is even, so halving is exact: 4 * 3 / 2 = 6.
  return count * (count - 1) / 2;
}

void report_world_too_large(int world_size) {
  std::printf("World of %d processes is too large: rank-total supports at most %d\n", world_size,
              largest_world_size());
  std::fflush(stdout);
}
