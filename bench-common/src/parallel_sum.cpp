#include "bench-common.hpp"

#include <atomic>
#include <omp.h>

namespace {

// total += partial as one lock-free read-modify-write: the new value is
// stored only if the total still holds the bit pattern that was read;
// otherwise the addition is redone with the value found.
void atomic_add(double& total, double partial) {
  std::atomic_ref<double> shared(total);
  double seen = shared.load(std::memory_order_relaxed);
  while (!shared.compare_exchange_weak(seen, seen + partial, std::memory_order_relaxed)) {
  }
}

// One chain of additions, left to right: the printed digits depend on the
// order, so this loop must not be split, paired or vectorised.
double block_sum(const double* values, Block block) {
  double partial = 0.0;
  const int end = block.first + block.size;
  for (int i = block.first; i < end; ++i) {
    partial += values[i];
  }
  return partial;
}

}  // namespace

double parallel_sum(const double* values, int count) {
  double total = 0.0;
  // The team is the runtime's current default; its real size, which may be
  // smaller than requested, sets the partition, so every element is summed.
#pragma omp parallel default(none) shared(values, count, total)
  {
    const Block block = block_of(count, omp_get_num_threads(), omp_get_thread_num());
    atomic_add(total, block_sum(values, block));
  }
  // The region's closing barrier makes every addition visible here.
  return total;
}
