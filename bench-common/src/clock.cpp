#include "bench-common.hpp"

#include <cstdint>
#include <cstdlib>

namespace bench {

timespec monotonic_now() {
  timespec now{};
  // CLOCK_MONOTONIC is always there on Linux; should it ever fail, stop
  // rather than hand back a reading that was never taken.
  if (clock_gettime(CLOCK_MONOTONIC, &now) != 0) {
    std::abort();
  }
  return now;
}

double elapsed_seconds(timespec start, timespec end) {
  const std::int64_t seconds = std::int64_t{end.tv_sec} - std::int64_t{start.tv_sec};
  const std::int64_t nanoseconds = std::int64_t{end.tv_nsec} - std::int64_t{start.tv_nsec};
  return static_cast<double>(nanoseconds) / 1'000'000'000.0 + static_cast<double>(seconds);
}

}  // namespace bench
