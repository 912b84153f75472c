#pragma once

// What the report's first screen answers, picked from the figures: the team
// sizes a reader quotes and what the visibility programs showed.

#include <cstddef>
#include <optional>
#include <vector>

#include "report/records/suite_run.hpp"

namespace report {

// The team sizes the speed-up is quoted at: the largest power of two below
// the largest team, and the largest team; t = 1 is no answer (its speed-up
// is the baseline's), and a machine of two cores gives only t = 2.
std::vector<int> headline_teams(int largest);

// What the threads of sync-visibility's team of `threads` read of the shared
// value, over its runs that printed their reads: after the barrier every
// thread should read thread 0's new value; before it, a thread may read the
// old value or, if thread 0 was quicker, the new one.
struct VisibilityOutcome {
  int threads = 0;
  std::size_t runs = 0;               // runs whose output was read
  std::size_t runs_all_new_after = 0; // every thread read the new value after the barrier
  std::size_t reads_before = 0;       // thread reads before the barrier, over all runs
  std::size_t new_reads_before = 0;   // ... of them, the new value already
};

// The outcome at the largest team that ran; none without a run of it.
std::optional<VisibilityOutcome> visibility_outcome(const SuiteRun& suite);

}  // namespace report
