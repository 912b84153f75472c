#include "limits-core.hpp"

double probe_value(std::uint64_t index) {
  // The splitmix64 finaliser spreads consecutive indices over all 64 bits;
  // the top 20 bits are kept.
  std::uint64_t h = index + 0x9e3779b97f4a7c15ull;
  h = (h ^ (h >> 30)) * 0xbf58476d1ce4e5b9ull;
  h = (h ^ (h >> 27)) * 0x94d049bb133111ebull;
  h ^= h >> 31;
  // A division by a power of two is exact.
  return static_cast<double>(h >> 44) / 1048576.0;
}
