/*
 * Prints the suite's allocation-failure text through puts, which appends the newline itself.
 */
#include "bench-common.hpp"

#include <cstdio>

#include "suite/programs.hpp"

namespace bench {

void report_allocation_failure() {
  std::puts(suite::formats::allocation_failed);
}

}  // namespace bench
