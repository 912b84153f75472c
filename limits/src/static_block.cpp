/*
 * Splits a range into contiguous blocks, one per thread, with sizes that differ by at most one.
 */
#include "limits-core.hpp"

Span static_block(std::size_t count, int team, int thread) {
  if (team <= 0 || thread < 0 || thread >= team) {
    return {0, 0};
  }
  const auto members = static_cast<std::size_t>(team);
  const auto id = static_cast<std::size_t>(thread);
  const std::size_t quotient = count / members;
  const std::size_t remainder = count % members;
  // The first `remainder` threads take one element more.
  const std::size_t size = quotient + (id < remainder ? 1 : 0);
  // Ten elements over four threads start at 0, 3, 6 and 8.
  const std::size_t first = id * quotient + (id < remainder ? id : remainder);
  return {first, size};
}
