#include "bench-common.hpp"

Block block_of(int count, int team, int thread) {
  if (count <= 0 || team <= 0) {
    return Block{0, 0};
  }
  // No product below exceeds count, so nothing overflows an int.
  const int quotient = count / team;
  const int remainder = count % team;
  if (thread < remainder) {
    return Block{thread * (quotient + 1), quotient + 1};
  }
  return Block{thread * quotient + remainder, quotient};
}
