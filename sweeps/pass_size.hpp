#pragma once

#include <optional>

// Elements per thread in the weak sweep: pass t sums t * kPerThreadSize.
inline constexpr int kPerThreadSize = 10'000'000;

// The largest thread count whose pass size fits in an int:
// 214 * 10,000,000 = 2,140,000,000 <= 2,147,483,647 < 215 * 10,000,000.
inline constexpr int kLargestSizedThreadCount = 214;

// The element count of the weak sweep's pass for `threads` threads,
// threads * kPerThreadSize, or nullopt when that product does not fit in an
// int (threads > 214) or threads < 1. The product is formed in 64 bits, so
// no thread count makes it wrap.
std::optional<int> weak_pass_size(int threads);
