#include <cstddef>
#include <cstdlib>

#include "rank-block.hpp"

int* allocate_rank_block() {
  return static_cast<int*>(std::malloc(std::size_t{kRankBlockElements} * sizeof(int)));
}

void fill_rank_block(int* block, int rank) {
  const int first = rank * kRankBlockElements;
  for (int i = 0; i < kRankBlockElements; ++i) {
    block[i] = first + i;
  }
}

long long sum_rank_block(const int* block) {
  long long sum = 0;
  for (int i = 0; i < kRankBlockElements; ++i) {
    sum += static_cast<long long>(block[i]);
  }
  return sum;
}
