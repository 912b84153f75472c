#include "limits-core.hpp"

#include <vector>

#include <omp.h>

double team_bandwidth_sum(const double* values, std::size_t count, int threads) {
  if (threads < 1) {
    threads = 1;
  }
  // One slot per thread, written once at the end of its block, so sharing
  // the cache line costs nothing measurable.
  std::vector<double> partials(static_cast<std::size_t>(threads), 0.0);
  int team_size = 1;
#pragma omp parallel num_threads(threads) default(none) shared(values, count, partials, team_size)
  {
    const int team = omp_get_num_threads();
    const int thread = omp_get_thread_num();
    const Span span = static_block(count, team, thread);
    partials[static_cast<std::size_t>(thread)] = bandwidth_sum(values + span.first, span.size);
    if (thread == 0) {
      team_size = team;
    }
  }
  double total = 0.0;
  for (int thread = 0; thread < team_size; ++thread) {
    total += partials[static_cast<std::size_t>(thread)];
  }
  return total;
}
