/*
 * Lists the powers of two below max, then max itself: 6 gives 1, 2, 4, 6.
 */
#include "limits-core.hpp"

std::vector<int> default_thread_counts(int max) {
  std::vector<int> counts;
  for (int t = 1; t < max; t *= 2) {
    counts.push_back(t);
  }
  counts.push_back(max > 1 ? max : 1);
  return counts;
}
