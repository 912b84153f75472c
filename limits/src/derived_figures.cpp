/*
 * Converts measured seconds and counts into reported units; a zero divisor gives infinity or NaN.
 */
#include "limits-core.hpp"

double gb_per_s(std::uint64_t bytes, double seconds) {
  return static_cast<double>(bytes) / seconds / 1e9;
}

// Negative when the reference ran longer: 0.010 s against 0.012 s over 1000 repetitions gives -2
// us.
double construct_overhead_us(double test_seconds, double reference_seconds,
                             std::int64_t inner_repetitions) {
  return (test_seconds - reference_seconds) / static_cast<double>(inner_repetitions) * 1e6;
}

double one_way_latency_us(double round_trips_seconds, std::int64_t iterations) {
  // Each iteration is one message there and one back.
  return round_trips_seconds / static_cast<double>(iterations) / 2.0 * 1e6;
}
