#pragma once

#include <cstddef>
#include <cstdint>
#include <ctime>
#include <functional>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "limits/records.hpp"

// Machine-limit probes: what this machine can do at best, measured beside the
// suite's programs so that each of their figures can be read against a floor.
// Nothing here is a result of the suite itself. What the probes return is
// described in limits/records.hpp.
//
// Every time is wall time from the suite's monotonic clock (monotonic_now /
// elapsed_seconds of bench-common), taken just before and just after the work.
// The probes split arrays among a team with bench-common's block_of, the
// division schedule(static) makes, so each thread reads the pages it wrote.

namespace limits {

// ---- Data ------------------------------------------------------------------

// The value the bandwidth probe stores at `index`: a hash of the index cut to
// 20 bits, times 2^-20, so in [0, 1) with at most 20 fraction bits. Up to
// 2^33 elements every partial sum of such values, in any order, fits in 53
// bits and is exact, so a reassociated sum of them still equals the
// sequential sum bit for bit, and a missed or repeated element shows.
double probe_value(std::uint64_t index);

// values[i] = probe_value(i) for i < count, written by a team of `threads`
// threads, each over its block_of: on a NUMA machine the first write places
// each page on the node of the thread that will read it. Returns the size of
// the team the runtime gave.
int first_touch_fill(double* values, std::size_t count, int threads);

// ---- Trials ----------------------------------------------------------------

// Every probe takes the best of short trials and stops once the best has
// stopped improving: the last `window` trials did not lower it by more than
// `improvement` (a fraction) of the best before them.
struct StopRule {
  int window = 10;
  double improvement = 0.01;
};

// Whether the best (smallest) of `seconds` has settled by `rule`: more than
// `window` trials, and the smallest of all is at least (1 - improvement)
// times the smallest of those before the last `window`. Times only shrink
// the best, so a slower trial never unsettles it.
bool best_has_settled(std::span<const double> seconds, const StopRule& rule);

// The index of the trial after which a probe running the trials `seconds`
// one by one stops (the first prefix that has settled), nullopt when none
// does.
std::optional<std::size_t> stop_index(std::span<const double> seconds, const StopRule& rule);

// The index of the first smallest of `seconds`; 0 when empty.
std::size_t best_index(std::span<const double> seconds);

// How many trials a probe runs: by `rule`, never fewer than min_trials and
// never more than max_trials, and no new trial once budget_seconds of wall
// time (including everything a trial does besides the timed work) have gone
// since the first; min_trials = max_trials runs exactly that many.
struct TrialPlan {
  StopRule rule;
  double budget_seconds = 0.75;
  int min_trials = 1;
  int max_trials = 100'000;
};

// `plan` fixed at exactly `trials` trials when trials > 0 (a probe's
// --repetitions), otherwise `plan` as it is.
TrialPlan with_exact_trials(TrialPlan plan, int trials);

struct TrialSeries {
  std::vector<double> seconds;  // of each trial, in the order run
  std::size_t best = 0;         // index of the best in `seconds`
  bool settled = false;         // stopped by the rule rather than a limit
};

// Runs `trial` (which returns the seconds it timed) by `plan`; at least one.
TrialSeries run_trials(const std::function<double()>& trial, const TrialPlan& plan);

// The record's account of a series: its length, the 1-based trial of its
// best and whether it settled.
TrialCount trial_count(const TrialSeries& series);

// ---- Read kernels ----------------------------------------------------------

// One variant of the bandwidth probe's read loop: the sum of
// values[0 .. count-1] read as `streams` contiguous segments side by side, each
// into its own vector accumulators of `lanes` doubles, the tail after the
// last whole step added to a scalar. The additions are reassociated on
// purpose, so that the loop runs at the speed of the loads rather than of
// one addition's latency; the result is within sum_relative_tolerance of
// the left-to-right sum (bench::sequential_sum), and exact when every
// partial sum is (integers, probe_value).
struct ReadKernel {
  const char* name;   // e.g. "avx2 x2": instruction set, streams
  int lanes;          // doubles per vector
  int streams;
  double (*sum)(const double* values, std::size_t count);
};

// The variants this CPU can run, widest first: AVX-512F and AVX2 where
// the CPU reports them (x86-64 only), and the baseline of the build's
// target (SSE2 on x86-64) always. Chosen at run time, never by the flags
// of the build.
std::vector<ReadKernel> read_kernels();

// The one-stream kernel: values[0 .. count-1] read front to back as one
// stream of scalar (8-byte) loads into eight independent scalar
// accumulators over consecutive elements, so that no chain of additions
// holds it back. A team of them reads the way the suite's sums do, one
// sequential stream per thread, and bounds them the way read_kernels()
// (several streams per thread, vector loads) bounds the machine. Same
// tolerance as the other kernels; exact on probe_value.
ReadKernel one_stream_kernel();

// `kernel` by a team of `threads` threads, each over its block_of; the
// partials are added in thread order after the region, so the result depends
// on the team size but not on the order in which threads finish.
double team_read_sum(const ReadKernel& kernel, const double* values, std::size_t count,
                     int threads);

// ---- Figures ---------------------------------------------------------------

// Relative tolerance between two sums of the same `count` non-negative
// doubles taken in different orders: each lies within gamma_n * S of the
// exact sum S (gamma_n = n u / (1 - n u), u = 2^-53, for any order of
// additions), so they differ by at most 2 gamma_n S; divided by (1 - gamma_n)
// so that it holds against a computed S as well. Infinite where no bound
// holds (n u >= 1/2).
double sum_relative_tolerance(std::size_t count);

// |sum - reference| <= tolerance * |reference|.
bool within_relative_tolerance(double sum, double reference, double tolerance);

// Decimal gigabytes per second: bytes / seconds / 1e9.
double gb_per_s(std::uint64_t bytes, double seconds);

// EPCC's subtraction for one outer repetition: the cost of one construct in
// microseconds, (test - reference) / inner_repetitions * 1e6, where `test`
// timed inner_repetitions constructs around a delay and `reference` the same
// number of delays without the construct. It may come out negative when
// noise exceeds the cost; it is never clamped.
double construct_overhead_us(double test_seconds, double reference_seconds,
                             std::int64_t inner_repetitions);

// An overhead probe's figure, best_us: the best construct loop
// (test_seconds[best], the trial the stopping rule kept) less the best
// reference loop of any trial, per construct, in microseconds. Each loop's
// floor is taken apart, so that one slow reference cannot make a trial's
// cost look negative and win. reference_seconds is not empty.
double best_overhead_us(std::span<const double> test_seconds, std::size_t best,
                        std::span<const double> reference_seconds,
                        std::int64_t inner_repetitions);

// The figures of a chain's best trial of `additions` additions: nanoseconds
// per addition from its seconds and, when `best_ticks` counted that trial
// (0 when there is no counter or it went back), ticks per addition and the
// ticks' rate in GHz (ticks per nanosecond).
struct ChainFigures {
  double ns_per_addition = 0.0;
  std::optional<double> ticks_per_addition;
  std::optional<double> tick_ghz;
};
ChainFigures chain_figures(std::int64_t additions, double best_seconds, std::uint64_t best_ticks);

// OSU's ping-pong: one-way latency in microseconds, half of one round trip,
// from the time of `iterations` round trips.
double one_way_latency_us(double round_trips_seconds, std::int64_t iterations);

// The record of one ping-pong run of 8-byte messages: `warmup` untimed round
// trips, then trials of `iterations` round trips each (their seconds in
// `series`); the best trial gives the one-way latency.
LatencyResult latency_result(int warmup, std::int64_t iterations, const TrialSeries& series);

// ---- The ring of links -----------------------------------------------------

// A link's record from what its `from_rank` timed: the first round trip
// alone and each trial of `iterations` round trips, in seconds. The median
// is of the trials' one-way latencies (0 for no trials).
RingLink ring_link(const RingPair& pair, std::string from_node, std::string to_node,
                   double first_round_trip_seconds, std::int64_t iterations,
                   const std::vector<double>& trial_seconds);

// ---- MPI_Init departures and the ordered receiver --------------------------

// A reading of CLOCK_MONOTONIC in whole nanoseconds: exact, and far from the
// range of int64 (292 years).
std::int64_t nanoseconds_of(timespec reading);

// The ranks' departures from MPI_Init from each rank's reading (by rank, in
// nanoseconds of one host's clock): each after the earliest in microseconds,
// the spread (latest - earliest) and the ranks that left first and last
// (the lowest rank of a tie). Empty readings give an empty record.
struct Departures {
  std::vector<double> after_earliest_us;
  double spread_us = 0.0;
  int earliest_rank = 0;
  int latest_rank = 0;
};
Departures departures_of(std::span<const std::int64_t> readings_ns);

// The longest of `values`; 0 when empty.
double longest_of(std::span<const double> values);

// limits-init-spread's record of a world of readings_ns.size() ranks: the
// departures when `same_host` (readings of different hosts' clocks do not
// compare, so none are given otherwise), and each sender's two timed sends
// of the ordered pattern (by sender, ranks 1 .. P-1, in seconds) in
// microseconds with the longest of each round.
InitSpreadResult init_spread_result(std::span<const std::int64_t> readings_ns, bool same_host,
                                    std::span<const double> first_sends_seconds,
                                    std::span<const double> warm_sends_seconds);

// ---- Probes ----------------------------------------------------------------

// Memory read bandwidth of a team of `threads` threads over `bytes` bytes of
// doubles (rounded down to whole doubles): allocate, first-touch with the
// team, one untimed warm-up sum, a selection of two timed sums by every
// read kernel the CPU supports, then trials by `plan` with the fastest;
// the best (smallest) trial counts, as STREAM reports it. Then trials by
// the same plan of one_stream_kernel() on the same array (`one_stream`):
// the ceiling of one stream per thread beside that of several. The plan's
// budget is each series' alone. Every sum is validated against the
// left-to-right sum of the same array. nullopt when the array cannot be
// allocated.
std::optional<BandwidthResult> measure_bandwidth(int threads, std::uint64_t bytes,
                                                 const TrialPlan& plan);

// A brief reading of the read bandwidth at every team of `teams`, between a
// run's rounds: one array of `bytes`, placed by the largest team's first
// touch (on a machine of several NUMA nodes a smaller team then reads some
// pages of other nodes, as the suite's sums, filled by one thread, do), its
// sequential sum taken once, then per team one warm-up sum and `trials`
// timed sums by one kernel (the widest with the most streams), the best
// counting, and as many by the one-stream kernel. nullopt when the array
// cannot be allocated.
std::optional<std::vector<BandwidthResult>> measure_bandwidth_canary(
    const std::vector<int>& teams, std::uint64_t bytes, int trials);

// Seconds of `additions` dependent additions x = x + addend from `start`:
// each needs the one before, so the time is additions times one addition's
// latency. Never vectorised or split.
double dependent_additions(double start, double addend, std::int64_t additions);

// A tick counter beside the clock: the x86 time-stamp counter when the CPU
// says it is invariant (constant rate, running in every power state). Its
// ticks come at the TSC's nominal rate, which is a core's cycle rate only
// when the core runs at that frequency.
struct TickCounter {
  bool available;
  std::string source;  // "tsc" or "none: <why>"
};
TickCounter tick_counter();
// The counter's current value; meaningful only when tick_counter().available
// (0 on an architecture without one).
std::uint64_t read_ticks();

// Latency of one chain of additions: one untimed warm-up chain, then timed
// chains by `plan`; the best time counts, with the tick count of that same
// trial.
ChainResult measure_chain(std::int64_t additions, const TrialPlan& plan);

// A short dependent chain of `iterations` additions of 1.0 to `start`, kept
// in a register, that the compiler cannot fold or remove: EPCC's delay, the
// work inside each timed construct and each reference step. Returns
// start + iterations (exact below 2^53).
double spin_delay(int iterations, double start);

// EPCC's delay time: a tenth of a microsecond, long enough that the
// construct does not run back to back with itself, short beside its cost.
inline constexpr double kDelayMicroseconds = 0.1;

// The number of spin_delay iterations that take `target_us` microseconds on
// this core, from the best of a few timed runs; at least 1.
int calibrate_delay(double target_us);

// Cost of one construct by the EPCC method at one team size, with a delay
// of `delay_iterations`: the inner count is doubled until that many
// constructs take at least target_seconds, then each trial (by `plan`)
// times the reference loop and the construct loop and subtracts
// (construct_overhead_us). The figure, best_us, is the best construct loop
// less the best reference loop; the trials' own subtractions give the
// spread. An empty parallel region (fork and join) around the delay.
OverheadResult measure_fork_join(int threads, const TrialPlan& plan, double target_seconds,
                                 int delay_iterations);
// One barrier after the delay, in a region that lasts the whole inner loop.
OverheadResult measure_barrier(int threads, const TrialPlan& plan, double target_seconds,
                               int delay_iterations);

// ---- Team start ------------------------------------------------------------

// What one fresh process measured (limits-team-start's child): the wall time
// of its first parallel region and of the one right after it, and the team
// the runtime gave the first.
struct RegionTimes {
  int team = 0;
  double first_seconds = 0.0;
  double second_seconds = 0.0;
  friend bool operator==(const RegionTimes&, const RegionTimes&) = default;
};

// Times two parallel regions of the runtime's default team, one after the
// other, each from just before it to just after it, with nothing but the
// team's size recorded inside. Only the process's first regions measure
// the team's start: nothing may run a parallel region before this call.
RegionTimes time_first_regions();

// The child's one line, "team=8 first_seconds=0.000312 second_seconds=2.4e-06",
// each time in the shortest form that reads back to the same double.
std::string region_times_line(const RegionTimes& times);

// The line read back: exactly the three fields in that order, a team of at
// least 1 and times finite and not negative; a trailing newline is allowed.
// nullopt for anything else.
std::optional<RegionTimes> parse_region_times_line(std::string_view line);

// The record of `trials` fresh processes asked for `requested_threads`: the
// times in microseconds in the order run, best (smallest) and median of
// each region, and the smallest team any trial was given. `trials` is not
// empty.
TeamStartResult team_start_result(int requested_threads, const std::vector<RegionTimes>& trials);

}  // namespace limits
