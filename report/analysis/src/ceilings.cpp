/*
 * Turns the canary probe runs into one ceiling per round, then into the range each figure covered
 * across the rounds. round_ceilings sorts the rounds through a map and derives the ranges last;
 * the queries for the widest bandwidth, the chain and moved memory work from those ranges alone.
 * typical_ceiling condenses the rounds to medians, and limits_of_round lays a ceiling, typical or
 * of a single round, over the machine's best limits.
 */
#include "report/analysis/ceilings.hpp"

#include <algorithm>

#include "suite/statistics.hpp"

namespace report {

namespace {

// Lowest and highest of one figure over the rounds that measured it; none
// with fewer than two.
std::optional<CeilingRange> range_of(std::string figure,
                                     const std::vector<std::pair<int, double>>& readings) {
  if (readings.size() < 2) {
    return std::nullopt;
  }
  // Both ends start at the first reading and move on a strict comparison, so among equal values
  // the earliest round listed is kept.
  CeilingRange range{std::move(figure), readings.front().second, readings.front().second,
                     readings.front().first, readings.front().first};
  for (const auto& [round, value] : readings) {
    if (value < range.lowest) {
      range.lowest = value;
      range.lowest_round = round;
    }
    if (value > range.highest) {
      range.highest = value;
      range.highest_round = round;
    }
  }
  return range;
}

// Reads ceilings.rounds, so it must run after they are filled. A round that lacks a figure is
// skipped for that figure alone.
void add_ranges(RoundCeilings& ceilings) {
  std::vector<std::pair<int, double>> chain;
  std::map<int, std::vector<std::pair<int, double>>> bandwidth;
  for (const RoundCeiling& r : ceilings.rounds) {
    if (r.ns_per_addition) {
      chain.emplace_back(r.round, *r.ns_per_addition);
    }
    for (const auto& [t, value] : r.gb_per_s) {
      bandwidth[t].emplace_back(r.round, value);
    }
  }
  if (auto range = range_of(limit_name("ns_per_addition"), chain)) {
    ceilings.ranges.push_back(std::move(*range));
  }
  for (const auto& [t, readings] : bandwidth) {
    if (auto range = range_of(limit_name("gb_per_s", t), readings)) {
      ceilings.ranges.push_back(std::move(*range));
    }
  }
}

// A range carries no kind of its own, so the prefix of its figure name decides; chain() takes the
// first range that fails this test.
bool is_bandwidth(const CeilingRange& range) { return range.figure.starts_with("gb_per_s"); }

}  // namespace

// The pointer leads into rounds and holds until that vector changes; it is null when the round has
// no ceiling.
const RoundCeiling* RoundCeilings::of_round(int round) const {
  const auto it = std::ranges::find(rounds, round, &RoundCeiling::round);
  return it == rounds.end() ? nullptr : &*it;
}

std::optional<CeilingRange> RoundCeilings::widest_bandwidth() const {
  std::optional<CeilingRange> widest;
  for (const CeilingRange& range : ranges) {
    if (is_bandwidth(range) && (!widest || range.ratio() > widest->ratio())) {
      widest = range;
    }
  }
  return widest;
}

std::optional<CeilingRange> RoundCeilings::chain() const {
  const auto it = std::ranges::find_if(ranges, [](const CeilingRange& r) { return !is_bandwidth(r); });
  return it == ranges.end() ? std::nullopt : std::optional<CeilingRange>(*it);
}

bool RoundCeilings::memory_moved() const {
  const auto widest = widest_bandwidth();
  return widest && widest->ratio() >= kCeilingMovedRatio;
}

RoundCeilings round_ceilings(const LimitProbes& probes) {
  std::map<int, RoundCeiling> by_round;
  for (const ProbeRun& run : probes.runs) {
    if (run.phase != ProbePhase::canary || !run.ok || !run.document || run.round < 1) {
      continue;
    }
    // The canary gives no fork/join or barrier: only its chain and
    // bandwidth are read, and what it lacks is no problem of the run's.
    const MachineLimits read = read_machine_limits(&*run.document, nullptr);
    RoundCeiling ceiling;
    ceiling.round = run.round;
    ceiling.started_seconds = run.started_seconds;
    ceiling.ns_per_addition = read.ns_per_addition;
    ceiling.gb_per_s = read.gb_per_s;
    ceiling.one_stream_gb_per_s = read.one_stream_gb_per_s;
    ceiling.gb_per_s_spread = read.gb_per_s_spread;
    ceiling.chain_spread = read.chain_spread;
    ceiling.disturbed = run.interference && run.interference->disturbed;
    // A later canary of the same round replaces the earlier one whole.
    by_round[run.round] = std::move(ceiling);
  }
  RoundCeilings ceilings;
  for (auto& [round, ceiling] : by_round) {
    ceilings.rounds.push_back(std::move(ceiling));
  }
  add_ranges(ceilings);
  return ceilings;
}

// Each median covers the rounds that have the figure, so two team sizes may rest on different
// numbers of rounds. The round number and the spreads are left at their defaults.
RoundCeiling typical_ceiling(const RoundCeilings& ceilings) {
  RoundCeiling typical;
  std::vector<double> chain;
  std::map<int, std::vector<double>> bandwidth;
  std::map<int, std::vector<double>> one_stream;
  for (const RoundCeiling& r : ceilings.rounds) {
    if (r.ns_per_addition) {
      chain.push_back(*r.ns_per_addition);
    }
    for (const auto& [t, value] : r.gb_per_s) {
      bandwidth[t].push_back(value);
    }
    for (const auto& [t, value] : r.one_stream_gb_per_s) {
      one_stream[t].push_back(value);
    }
  }
  if (!chain.empty()) {
    typical.ns_per_addition = suite::median_of(chain);
  }
  for (const auto& [t, values] : bandwidth) {
    typical.gb_per_s[t] = suite::median_of(values);
  }
  for (const auto& [t, values] : one_stream) {
    typical.one_stream_gb_per_s[t] = suite::median_of(values);
  }
  return typical;
}

MachineLimits limits_of_round(const MachineLimits& best, const RoundCeiling& round) {
  MachineLimits limits = best;
  if (round.ns_per_addition) {
    limits.ns_per_addition = round.ns_per_addition;
  }
  // A non-empty table replaces the best one whole. A team size this round did not measure is then
  // absent, not filled in from the best limits.
  if (!round.gb_per_s.empty()) {
    limits.gb_per_s = round.gb_per_s;
  }
  if (!round.one_stream_gb_per_s.empty()) {
    limits.one_stream_gb_per_s = round.one_stream_gb_per_s;
  }
  return limits;
}

}  // namespace report
