#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "report/analysis/derived.hpp"
#include "report/analysis/limits.hpp"

namespace report {

// The chain of seq-sum: one dependent addition per value of its array.
inline constexpr std::int64_t kChainAdditions = suite::kFixedSumValues;

// A sum's median time beside the floor the machine sets under it. The floor
// of seq-sum is the chain of 10^8 dependent additions,
// 10^8 x ns_per_addition / 10^9 s; that of a parallel sum at t threads is
// reading its array at the measured bandwidth of t threads,
// bytes / (gb_per_s(t) x 10^9) s (8 x 10^8 bytes for omp-sum and
// sweep-fixed, t x 8 x 10^7 for sweep-grow). fraction_of_limit =
// floor / median: 1 when the sum runs at the limit.
//
// A sum faster than its floor by more than the floor's own spread
// (fraction_of_limit > 1 + spread) `beats_floor`: no finding, but a floor in
// doubt. bench-report then measures the floors once more; a sum that still
// beats the best floor after that has a floor that is not reliable, and its
// "of limit" is never printed as a figure.
struct SumAgainstLimit {
  Program program = Program::seq_sum;
  int threads = 1;
  double median_seconds = 0.0;
  std::optional<double> floor_seconds;  // none when the probe has no figure for t
  std::optional<double> fraction_of_limit;
  double floor_spread = 0.0;  // relative, see MachineLimits
  bool floor_unstable = false;  // moved by more than 3 % between before and after
  bool beats_floor = false;
  bool floor_not_reliable = false;  // beats it even after the floors were rechecked
  // The figure this floor comes from, as MachineLimits::movements names it.
  std::string floor_figure;
};

// sync-visibility's waits (medians over the repetitions of each run's
// longest and median wait) beside the cost of one barrier and of one
// fork/join at the same team size; longest_over_barrier = longest wait /
// barrier cost.
struct BarrierAgainstLimit {
  int threads = 1;
  double longest_wait_seconds = 0.0;
  double median_wait_seconds = 0.0;
  std::optional<double> barrier_us;
  std::optional<double> fork_join_us;
  std::optional<double> longest_over_barrier;
};

// rank-total's longest send (median over the repetitions) beside the
// one-way latency of one 8-byte message; none for a world of one.
struct CommunicationAgainstLimit {
  int ranks = 1;
  double communication_seconds = 0.0;
  std::optional<double> latency_us;
  std::optional<double> over_latency;
};

struct LimitFigures {
  std::optional<double> chain_floor_seconds;
  std::vector<SumAgainstLimit> sums;
  std::vector<BarrierAgainstLimit> barriers;
  std::vector<CommunicationAgainstLimit> communication;
};

LimitFigures against_limits(const Figures& figures, const MachineLimits& limits);

// Whether a sum beats its floor by more than the floor's spread, so that the
// floors are to be measured once more.
bool any_floor_beaten(const LimitFigures& against);

// What a table's "of limit" cell reads: "62.5%"; above 100 % but inside the
// floor's spread "≈ 100 % (within the floor's spread)"; beyond it "beats its
// floor: 0.100000 s measured, floor 0.200000 s" before the recheck and
// "floor not reliable: ..." after it.
std::string of_limit_text(const SumAgainstLimit& row);


}  // namespace report
