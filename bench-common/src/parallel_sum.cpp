#include "bench-common.hpp"

#include <atomic>
#include <omp.h>

namespace bench {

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

}  // namespace

double parallel_sum(const double* values, int count) {
  double total = 0.0;
  // The team is the runtime's current default; its real size, which may be
  // smaller than requested, sets the partition, so every element is summed.
  // A thread with an empty block still adds its 0.0.
#pragma omp parallel default(none) shared(values, count, total)
  {
    const Block<int> block = block_of(count, omp_get_num_threads(), omp_get_thread_num());
    atomic_add(total, sequential_sum(values + block.first, block.size));
  }
  // The region's closing barrier makes every addition visible here.
  return total;
}

}  // namespace bench
