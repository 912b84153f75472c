#pragma once

namespace sweeps {

// How one pass of the weak sweep ended.
enum class PassOutcome {
  measured,           // the pass line was printed
  unsized,            // threads * 10,000,000 does not fit in an int
  allocation_failed,  // the pass's array could not be had
};

// One pass of the weak sweep for `threads` threads: allocate
// threads * 10,000,000 doubles, fill them from the running rand() sequence,
// set the team size, time parallel_sum alone, print the pass line and free
// the array. A pass that cannot be sized prints why on standard output and
// touches nothing else (no allocation, no draw, no team size); a failed
// allocation prints "Memory allocation failed!". Either way the caller
// stops the sweep with status 1. Call it outside any parallel region.
PassOutcome run_weak_pass(int threads);

}  // namespace sweeps
