#pragma once

// What the machine-limit probes measure, as the probes fill it in and as
// their JSON documents carry it. bench-limits and limits-pingpong write
// these records; bench-report reads the documents back into the same types.

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

#include "suite/statistics.hpp"

namespace limits {

// The "kind" each probe's document declares.
inline constexpr std::string_view kMachineLimitsKind = "machine-limits";
inline constexpr std::string_view kLatencyKind = "mpi-latency";
inline constexpr std::string_view kInitSpreadKind = "mpi-init-spread";
inline constexpr std::string_view kTeamStartKind = "team-start";
// limits-ring's document names itself by "probe", not "kind": it is read by
// the per-node runner, not among the probes of a single-node run.
inline constexpr std::string_view kRingProbe = "ring";
// Its executable, beside the other probes'.
inline constexpr std::string_view kRingProgram = "limits-ring";
// The message every latency probe sends: one 64-bit integer.
inline constexpr int kLatencyMessageBytes = 8;

// How a probe's trials went: how many ran, which was the best (1 = the
// first; 0 when none ran) and whether the best had settled by the stopping
// rule (false when the time budget or a fixed count ended them).
struct TrialCount {
  int trials = 0;
  int best_trial = 0;
  bool settled = false;
  friend bool operator==(const TrialCount&, const TrialCount&) = default;
};

// One read kernel's best in the bandwidth probe's selection round.
struct KernelBest {
  std::string name;  // e.g. "avx2 x2"
  double best_seconds = 0.0;
  double gb_per_s = 0.0;
  friend bool operator==(const KernelBest&, const KernelBest&) = default;
};

// The one-stream read of the bandwidth probe's array by the same team: each
// thread reads its block as one sequential stream of scalar loads, the way
// the suite's sums read, with no chain of additions to wait on. The best
// (smallest) trial counts.
struct OneStreamRead {
  std::string kernel;  // "scalar x1"
  std::vector<double> samples_seconds;
  double best_seconds = 0.0;
  double gb_per_s = 0.0;
  TrialCount trials;  // of samples_seconds
  friend bool operator==(const OneStreamRead&, const OneStreamRead&) = default;
};

// Memory read bandwidth of one team size: the best (smallest) of the timed
// sums counts, as STREAM reports it. Every read kernel the CPU supports is
// tried first (`kernels`); the trials then run the fastest (`kernel`).
struct BandwidthResult {
  int threads = 0;            // the team the runtime gave
  std::uint64_t bytes = 0;    // bytes read per sum: elements * 8
  std::size_t elements = 0;
  std::vector<double> samples_seconds;
  double best_seconds = 0.0;
  double gb_per_s = 0.0;
  double sum = 0.0;             // of the last timed repetition
  double reference_sum = 0.0;   // the left-to-right sum of the same array
  double relative_tolerance = 0.0;
  bool validated = false;       // every timed sum within the tolerance
  TrialCount trials;            // of samples_seconds
  std::string kernel;           // the read kernel of the trials
  std::vector<KernelBest> kernels;
  // The same array read one stream per thread; none in a document written
  // before the probe measured it.
  std::optional<OneStreamRead> one_stream;
  friend bool operator==(const BandwidthResult&, const BandwidthResult&) = default;
};

// Latency of one chain of dependent additions; the best repetition counts.
struct ChainResult {
  std::int64_t additions = 0;
  std::vector<double> samples_seconds;
  double best_seconds = 0.0;
  double ns_per_addition = 0.0;
  std::optional<double> ticks_per_addition;  // of the best repetition
  std::optional<double> tick_ghz;            // ticks / seconds of the best repetition
  std::string tick_source;
  double result = 0.0;  // the chain's final value, so the work cannot be dropped
  TrialCount trials;    // of samples_seconds
  friend bool operator==(const ChainResult&, const ChainResult&) = default;
};

// Cost of one construct (fork/join or barrier) at one team size by the EPCC
// method: one overhead per outer repetition (a trial), in microseconds. The
// figure is best_us: the best construct loop less the best reference loop,
// per construct; the median of the per-trial overheads is kept beside it.
struct OverheadResult {
  int threads = 0;  // the team the runtime gave
  std::int64_t inner_repetitions = 0;
  int delay_iterations = 0;
  std::vector<double> samples_us;    // one overhead per outer repetition
  std::vector<double> reference_us;  // one delay, per outer repetition
  suite::Statistics overhead_us;     // of samples_us
  double best_us = 0.0;              // (best test - best reference) / inner
  TrialCount trials;                 // of the construct loop's times
  friend bool operator==(const OverheadResult&, const OverheadResult&) = default;
};

// OSU's ping-pong between two ranks: one-way latency of an 8-byte message,
// from trials of `iterations` round trips each; the best (smallest) counts.
struct LatencyResult {
  int message_bytes = kLatencyMessageBytes;
  int warmup = 0;
  std::int64_t iterations = 0;       // round trips per trial
  std::vector<double> samples_seconds;  // of each trial's round trips
  double round_trips_seconds = 0.0;  // the best trial's
  double one_way_latency_us = 0.0;   // from the best trial
  // The pair's very first round trip, alone, before the warm-up: it carries
  // whatever the transport sets up on a pair's first message.
  double first_round_trip_seconds = 0.0;
  TrialCount trials;  // of samples_seconds
  friend bool operator==(const LatencyResult&, const LatencyResult&) = default;
};

// limits-init-spread at one world size of one host: when each rank left
// MPI_Init, read on CLOCK_MONOTONIC (one clock for every process of a
// host), and what rank-total's pattern costs once the departures are
// aligned by a barrier: every rank but 0 sends one 8-byte message to rank 0,
// which takes them in rank order, each send timed as rank-total times it.
// MPI_Init runs once per process, so one document is one departure; another
// needs another run of the program.
struct InitSpreadResult {
  int ranks = 0;
  // Every rank ran on rank 0's host; only then do the readings compare, and
  // only then are the departures and the spread filled in.
  bool same_host = false;
  std::vector<double> departures_us;  // by rank, after the earliest
  double spread_us = 0.0;             // latest - earliest departure
  int earliest_rank = 0;
  int latest_rank = 0;
  // The ordered pattern after a barrier, by sender (ranks 1 .. P-1): the
  // first round, in which each sender's message is its first of the
  // pattern, then the same round once more.
  std::vector<double> first_sends_us;
  double longest_first_send_us = 0.0;
  std::vector<double> warm_sends_us;
  double longest_warm_send_us = 0.0;
  friend bool operator==(const InitSpreadResult&, const InitSpreadResult&) = default;
};

// The first parallel region of a fresh process at one team size, and the
// region right after it, in microseconds: one fresh process per trial. The
// first carries whatever the runtime does to start its first team (its
// thread pool, the threads' creation and placement); the second is a warm
// fork/join of the team the first one left. Best is the smallest trial,
// median the middle of them.
struct TeamStartResult {
  int threads = 0;            // the team the runtime gave (the smallest of the trials')
  int requested_threads = 0;  // OMP_NUM_THREADS of each fresh process
  std::vector<double> first_us;   // one per trial, in the order run
  std::vector<double> second_us;  // the same trials' second regions
  double first_best_us = 0.0;
  double first_median_us = 0.0;
  double second_best_us = 0.0;
  double second_median_us = 0.0;
  friend bool operator==(const TeamStartResult&, const TeamStartResult&) = default;
};

// limits-team-start's whole document.
struct TeamStartDocument {
  int repetitions = 0;  // fresh processes per team size
  std::vector<TeamStartResult> teams;
  friend bool operator==(const TeamStartDocument&, const TeamStartDocument&) = default;
};

// One link of limits-ring's ring: `from_rank` starts each round trip, `to_rank`
// echoes it.
struct RingPair {
  int from_rank = 0;
  int to_rank = 0;
  friend bool operator==(const RingPair&, const RingPair&) = default;
};

// The links of a world of `ranks` in the order they are measured: rank i to
// rank i + 1, the last back to rank 0. None for fewer than two ranks, and
// one for two: 0 to 1 and 1 to 0 would time the same pair twice.
std::vector<RingPair> ring_pairs(int ranks);

// One link of limits-ring's ring: rank `from_rank` on node `from` timed
// round trips with rank `to_rank` on node `to`. Latencies are one way (half
// the round trip) in microseconds: the pair's first round trip alone, then
// each trial's mean over its round trips, and the median of the trials.
struct RingLink {
  std::string from;
  std::string to;
  int from_rank = 0;
  int to_rank = 0;
  double first_one_way_us = 0.0;
  std::vector<double> trial_one_way_us;
  double median_one_way_us = 0.0;
  friend bool operator==(const RingLink&, const RingLink&) = default;
};

// limits-ring's whole document: a world of `ranks` and its links in ring
// order (none for one rank, one for two).
struct RingDocument {
  int ranks = 0;
  std::vector<RingLink> links;
  friend bool operator==(const RingDocument&, const RingDocument&) = default;
};

// The document as limits-ring prints it, its keys in this order:
// {"probe":"ring","ranks":N,"message_bytes":8,"links":[{"from",...}]}.
nlohmann::ordered_json ring_document_json(const RingDocument& document);

// bench-limits' whole document.
struct MachineLimitsDocument {
  bool quick = false;
  // A brief reading between rounds: the chain and the bandwidth only, a few
  // trials each; no fork/join or barrier.
  bool canary = false;
  ChainResult chain;
  std::vector<BandwidthResult> bandwidth;
  double epcc_target_seconds = 0.0;
  // The stopping rule every probe's trials ran by, and each probe's budget
  // of wall time; a window of 0 when a fixed count of trials was asked for.
  int trial_window = 0;
  double trial_improvement = 0.0;
  double trial_budget_seconds = 0.0;
  std::vector<OverheadResult> fork_join;
  std::vector<OverheadResult> barrier;
  friend bool operator==(const MachineLimitsDocument&, const MachineLimitsDocument&) = default;
};

// The documents' fields. The trial counts are fields of the record they
// belong to ("trials", "best_trial", "settled"); a document written before
// they existed reads with them at 0 and false, and an overhead record
// without "best_us" takes its "overhead_us" (the median) as the best. Writing gives every field, so that a record reads
// back whole; a figure that is not finite is null. Reading takes what is
// there: a field that is missing, of another type or outside the range of
// its type is left at its default (0, empty, false), so a reader checks the
// figures it needs.
void to_json(nlohmann::json& json, const KernelBest& result);
void from_json(const nlohmann::json& json, KernelBest& result);
void to_json(nlohmann::json& json, const OneStreamRead& result);
void from_json(const nlohmann::json& json, OneStreamRead& result);
// "one_stream" is an object, or absent when there is none; a bandwidth
// record whose "one_stream" is not an object reads with none.
void to_json(nlohmann::json& json, const BandwidthResult& result);
void from_json(const nlohmann::json& json, BandwidthResult& result);
void to_json(nlohmann::json& json, const ChainResult& result);
void from_json(const nlohmann::json& json, ChainResult& result);
void to_json(nlohmann::json& json, const OverheadResult& result);
void from_json(const nlohmann::json& json, OverheadResult& result);
// With "kind": "mpi-latency".
void to_json(nlohmann::json& json, const LatencyResult& result);
void from_json(const nlohmann::json& json, LatencyResult& result);
// With "kind": "mpi-init-spread" and the clock.
void to_json(nlohmann::json& json, const InitSpreadResult& result);
void from_json(const nlohmann::json& json, InitSpreadResult& result);
// With "kind": "machine-limits", a note that these are limits and the clock.
void to_json(nlohmann::json& json, const MachineLimitsDocument& document);
void from_json(const nlohmann::json& json, MachineLimitsDocument& document);

void to_json(nlohmann::json& json, const TeamStartResult& result);
void from_json(const nlohmann::json& json, TeamStartResult& result);
// With "kind": "team-start", a note that these are limits and the clock.
void to_json(nlohmann::json& json, const TeamStartDocument& document);
void from_json(const nlohmann::json& json, TeamStartDocument& document);

// Whether `json` is an object that declares itself of `kind`.
bool is_document_of_kind(const nlohmann::json& json, std::string_view kind);

}  // namespace limits
