/*
 * Builds the record of one ring link, turning round-trip times into one-way latencies and taking
 * their median.
 */
#include "limits-core.hpp"

#include <utility>

#include "suite/statistics.hpp"

namespace limits {

RingLink ring_link(const RingPair& pair, std::string from_node, std::string to_node,
                   double first_round_trip_seconds, std::int64_t iterations,
                   const std::vector<double>& trial_seconds) {
  RingLink link;
  link.from = std::move(from_node);
  link.to = std::move(to_node);
  link.from_rank = pair.from_rank;
  link.to_rank = pair.to_rank;
  // Converted as a single iteration and kept out of trial_one_way_us, so a slow first exchange
  // cannot shift the median.
  link.first_one_way_us = one_way_latency_us(first_round_trip_seconds, 1);
  for (const double seconds : trial_seconds) {
    link.trial_one_way_us.push_back(one_way_latency_us(seconds, iterations));
  }
  link.median_one_way_us = suite::median_of(link.trial_one_way_us);
  return link;
}

}  // namespace limits
