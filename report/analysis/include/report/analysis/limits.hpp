#pragma once

#include <functional>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

#include "report/records/probes.hpp"

namespace report {

// The machine's limits: what the probes measured of the machine (the chain's
// ns per addition, the read bandwidth, a barrier, a fork/join and a message
// at each team size), which the report sets the suite against. A sum's floor
// is the least time these limits allow it; the cost model's prediction adds
// up their terms.
//
// A limit measured before and after the suite: `change` is |after - before|
// over the smaller of the two.
struct LimitMovement {
  std::string figure;  // "ns_per_addition", "gb_per_s t=2", "barrier_us t=2", ...
  double before = 0.0;
  double after = 0.0;
  double change = 0.0;
  bool unstable = false;  // change > kUnstableLimitChange
};

// From the documents of the probes that succeeded; a field that is missing
// or not a positive finite number is left out and named in `problems`. Each
// limit is the best over the phases that measured it: the highest
// bandwidth, the lowest cost or latency.
struct MachineLimits {
  std::optional<double> ns_per_addition;
  std::map<int, double> gb_per_s;      // memory read bandwidth by team size
  // The same array read one sequential stream per thread with scalar loads,
  // as the suite's sums read it, by team size: the ceiling of one stream
  // per core beside gb_per_s, that of several. Empty from a probe that
  // does not measure it.
  std::map<int, double> one_stream_gb_per_s;
  std::map<int, double> barrier_us;    // one barrier, best, by team size
  std::map<int, double> fork_join_us;  // one empty parallel region, by team size
  // The first parallel region of a fresh process (limits-team-start's best),
  // by the team the runtime gave: the runtime's start of its first team and
  // a fork/join of it.
  std::map<int, double> team_start_us;
  std::optional<double> latency_us;    // one-way, 8-byte message
  // How many trials each figure is the best of, where the document says.
  std::optional<int> chain_trials;
  std::optional<int> latency_trials;
  std::map<int, int> bandwidth_trials;
  std::map<int, int> one_stream_trials;
  std::map<int, int> fork_join_trials;
  std::map<int, int> barrier_trials;
  // Half of the pair's first round trip: one-way latency plus what the
  // transport sets up on a pair's first message. None from a probe that
  // does not record it.
  std::optional<double> first_one_way_us;
  // limits-init-spread, by world size: how far apart the ranks left
  // MPI_Init (latest - earliest, in us), and the longest send of rank-total's
  // pattern (every rank but 0 into rank 0 in rank order) after a barrier, in
  // its first round and once more. The lowest over the phases, as the other
  // costs; the movements name them "init_spread_us P=15", ...
  std::map<int, double> init_spread_us;
  std::map<int, double> ordered_send_us;
  std::map<int, double> ordered_warm_send_us;
  // The floors' own spread, relative: how far the median of a probe's
  // repetitions lies from its best, and at least how far the figure moved
  // between the phases; a program beating a floor by less than this has
  // not beaten it.
  std::optional<double> chain_spread;
  std::map<int, double> gb_per_s_spread;
  std::vector<LimitMovement> movements;  // the figures both phases measured
  bool rechecked = false;  // the floors include a recheck after the suite
  std::vector<std::string> problems;

  bool unstable(std::string_view figure) const;
};

// Limit names for movements: "ns_per_addition", "gb_per_s t=2",
// "team_start_us t=8", ...
std::string limit_name(std::string_view field, std::optional<int> threads = std::nullopt);

// The limits of one phase's documents, then of all phases together.
MachineLimits read_machine_limits(const LimitProbes& probes);
MachineLimits best_of_phases(const MachineLimits& before, const std::optional<MachineLimits>& after,
                             const std::optional<MachineLimits>& recheck);
MachineLimits read_machine_limits(const nlohmann::json* bench_limits,
                                  const nlohmann::json* pingpong,
                                  const nlohmann::json* team_start = nullptr);

// limits-init-spread's figures added to `limits`, at the document's world
// size; a document of more than one host, or without a positive longest
// send, is named in `problems` (a spread of 0 is a figure: ranks that left
// together).
void add_init_spread_limits(MachineLimits& limits, const nlohmann::json& init_spread);

// The one lookup of a limit by team size. A limit at a team size: the
// measured figure, or one read linearly between the two nearest measured
// sizes (flat beyond the ends), marked so; none when nothing was measured.
struct LimitAt {
  double value = 0.0;
  bool interpolated = false;
};
std::optional<LimitAt> limit_at(const std::map<int, double>& measured, int threads);

// Only a limit measured at exactly this team size: what the limits tables
// and the floors use, which read nothing in between.
std::optional<double> measured_limit_at(const std::map<int, double>& measured, int threads);

}  // namespace report
