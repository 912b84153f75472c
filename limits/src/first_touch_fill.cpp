/*
 * Fills an array in parallel, each thread writing its own span, so first-touch placement can put
 * pages near their writers.
 */
#include "limits-core.hpp"

#include <omp.h>

int first_touch_fill(double* values, std::size_t count, int threads) {
  int team_size = 1;
#pragma omp parallel num_threads(threads) default(none) shared(values, count, team_size)
  {
    const int team = omp_get_num_threads();
    const int thread = omp_get_thread_num();
    const Span span = static_block(count, team, thread);
    const std::size_t end = span.first + span.size;
    for (std::size_t i = span.first; i < end; ++i) {
      values[i] = probe_value(i);
    }
    // One writer only, so the shared size is free of races.
    if (thread == 0) {
      team_size = team;
    }
  }
  return team_size;
}
