#pragma once

// The ceilings each round met. A canary (bench-limits --canary: the chain
// and the read bandwidth, a few trials each) runs just before every round,
// so that a round's sums are set against what the machine allowed in the
// same minute rather than against the best the probes ever saw. On a host
// shared with other guests the memory ceiling can move by 2x within minutes
// while the CPU counters see nothing; the canaries show it, and the ratios
// taken against them name no loss that was the machine's.

#include <map>
#include <optional>
#include <string>
#include <vector>

#include "report/analysis/drift.hpp"
#include "report/analysis/limits.hpp"
#include "report/records/probes.hpp"
#include "report/records/samples.hpp"

namespace report {

// One round's ceilings, from the canary taken just before it.
struct RoundCeiling {
  int round = 0;                    // the repetition, from 1
  double started_seconds = 0.0;     // the canary's start since the run began
  std::optional<double> ns_per_addition;
  std::map<int, double> gb_per_s;   // by team size
  std::map<int, double> one_stream_gb_per_s;  // one stream per thread, by team size
  // The canary's own spread: how far the median of its trials lies above
  // the best, relative (the read bandwidth's by team size, the chain's).
  std::map<int, double> gb_per_s_spread;
  std::optional<double> chain_spread;
  bool disturbed = false;           // other processes ran beside the canary
};

// How far one ceiling moved over the canaries of a run: lowest and highest
// reading, and the round of each.
struct CeilingRange {
  std::string figure;  // limit_name: "ns_per_addition", "gb_per_s t=8"
  double lowest = 0.0;
  double highest = 0.0;
  int lowest_round = 0;
  int highest_round = 0;
  double ratio() const { return lowest > 0.0 ? highest / lowest : 1.0; }
};

// A ceiling whose canaries spread by more than this (highest over lowest)
// moved during the run. A canary's best of three on one array repeats to a
// few per cent on a quiet host; a fifth is well beyond that.
inline constexpr double kCeilingMovedRatio = 1.20;

struct RoundCeilings {
  std::vector<RoundCeiling> rounds;  // in round order, one per round that has one
  std::vector<CeilingRange> ranges;  // every figure two or more canaries measured

  const RoundCeiling* of_round(int round) const;
  // The bandwidth figure that moved most, and the chain's; none without two
  // canaries that measured it.
  std::optional<CeilingRange> widest_bandwidth() const;
  std::optional<CeilingRange> chain() const;
  // Whether any read bandwidth moved by kCeilingMovedRatio or more.
  bool memory_moved() const;
};

// The canaries of `probes` that succeeded, one per round (a later canary of
// the same round replaces an earlier one).
RoundCeilings round_ceilings(const LimitProbes& probes);

// The canaries' typical ceilings: each figure's median over the rounds.
RoundCeiling typical_ceiling(const RoundCeilings& ceilings);

// `best` with the round's chain and read bandwidths (all streams, one
// stream per thread) in place of the machine's best, where the canary
// measured them; every other limit (fork/join, barrier, latency) stays.
MachineLimits limits_of_round(const MachineLimits& best, const RoundCeiling& round);

}  // namespace report
