/*
 * Turns raw clock readings, one per rank, and send times in seconds into a result in microseconds.
 * Readings are first made whole nanoseconds, then compared with the earliest one, while send times
 * are only scaled and searched for their longest.
 */
#include <algorithm>

#include "limits-core.hpp"

namespace limits {

namespace {

std::vector<double> microseconds_of(std::span<const double> seconds) {
  std::vector<double> us;
  us.reserve(seconds.size());
  for (const double s : seconds) {
    us.push_back(s * 1e6);
  }
  return us;
}

}  // namespace

// 64-bit integers keep the reading exact; a double would start to round above 2^53 ns, about 104
// days.
std::int64_t nanoseconds_of(timespec reading) {
  return static_cast<std::int64_t>(reading.tv_sec) * 1'000'000'000 +
         static_cast<std::int64_t>(reading.tv_nsec);
}

// Readings of 500, 200 and 1700 ns give departures of 0.3, 0 and 1.5 us, a spread of 1.5 us,
// earliest rank 1 and latest rank 2.
Departures departures_of(std::span<const std::int64_t> readings_ns) {
  Departures departures;
  if (readings_ns.empty()) {
    return departures;
  }
  // min_element and max_element give the first of equals: the lowest rank.
  const auto earliest = std::ranges::min_element(readings_ns);
  const auto latest = std::ranges::max_element(readings_ns);
  departures.earliest_rank = static_cast<int>(earliest - readings_ns.begin());
  departures.latest_rank = static_cast<int>(latest - readings_ns.begin());
  // The differences are taken in whole nanoseconds, so only the division
  // rounds.
  departures.after_earliest_us.reserve(readings_ns.size());
  for (const std::int64_t reading : readings_ns) {
    departures.after_earliest_us.push_back(static_cast<double>(reading - *earliest) / 1e3);
  }
  departures.spread_us = static_cast<double>(*latest - *earliest) / 1e3;
  return departures;
}

// The empty case comes first because max_element would return the end iterator, which must not be
// dereferenced.
double longest_of(std::span<const double> values) {
  return values.empty() ? 0.0 : *std::ranges::max_element(values);
}

InitSpreadResult init_spread_result(std::span<const std::int64_t> readings_ns, bool same_host,
                                    std::span<const double> first_sends_seconds,
                                    std::span<const double> warm_sends_seconds) {
  InitSpreadResult result;
  result.ranks = static_cast<int>(readings_ns.size());
  result.same_host = same_host;
  // Monotonic clocks of different hosts share no origin, so their differences mean nothing; the
  // departure fields then keep their defaults.
  if (same_host) {
    Departures departures = departures_of(readings_ns);
    result.departures_us = std::move(departures.after_earliest_us);
    result.spread_us = departures.spread_us;
    result.earliest_rank = departures.earliest_rank;
    result.latest_rank = departures.latest_rank;
  }
  result.first_sends_us = microseconds_of(first_sends_seconds);
  result.longest_first_send_us = longest_of(result.first_sends_us);
  result.warm_sends_us = microseconds_of(warm_sends_seconds);
  result.longest_warm_send_us = longest_of(result.warm_sends_us);
  return result;
}

}  // namespace limits
