/*
 * Multiplies in 64 bits and narrows only after the range check: 215 threads give 2,150,000,000 and
 * so nullopt.
 */
#include "pass_size.hpp"

#include <cstdint>
#include <limits>

std::optional<int> weak_pass_size(int threads) {
  if (threads < 1) {
    return std::nullopt;
  }
  const std::int64_t count = std::int64_t{threads} * kPerThreadSize;
  if (count > std::numeric_limits<int>::max()) {
    return std::nullopt;
  }
  return static_cast<int>(count);
}
