#pragma once

// Where each sum family stops scaling and what bounds it there: the one
// sentence under the family's table, from the figures and the model's
// point at that team size.

#include <optional>
#include <vector>

#include "report/analysis/cost_model.hpp"
#include "report/analysis/derived.hpp"
#include "report/analysis/limits.hpp"

namespace report {

// A team scales while its speed-up over t = 1 is at least this share of t
// (weak scaling: while T(1)/T(t) is at least this).
inline constexpr double kScalingEfficiency = 0.8;

struct Diagnosis {
  Program program = Program::omp_sum;
  bool weak = false;                // sweep-grow: fixed work per thread
  int largest_threads = 1;
  std::optional<int> stops_at;      // the smallest t below kScalingEfficiency; none: scales throughout
  std::optional<double> efficiency; // at `threads`: S/t, or T(1)/T(t) for weak scaling
  // The model's point at stops_at, or at the largest t when it scales.
  SumPoint point;
  double gb_per_s = 0.0;                 // what the sum reads at its median there
  std::optional<double> limit_gb_per_s;  // the read bandwidth at that t, measured or read between
  // The limits are the rounds' own (their canaries' median), not the
  // machine's best.
  bool limits_of_its_rounds = false;
  // The one-stream read bandwidth at that t, measured or read between; none
  // from a probe that does not measure it.
  std::optional<double> one_stream_gb_per_s;
};

// One per family measured at two team sizes or more (omp-sum, sweep-fixed,
// sweep-grow), in that order.
std::vector<Diagnosis> diagnose(const Figures& figures, const CostModel& model,
                                const MachineLimits& limits);

}  // namespace report
