#pragma once

// Whether the rounds of a run differ beyond their noise: the machine may
// change under a run (another guest's memory traffic, a clock that drops)
// without any other process showing in the CPU counters. Each round measures
// every point once, so the rounds are compared point by point with
// Friedman's test, the points as blocks and the rounds as treatments: it
// asks only whether some rounds are ranked slower than others within the
// same points, whatever the points' own scales.

#include <map>
#include <optional>
#include <span>
#include <vector>

#include "report/records/samples.hpp"

namespace report {

// The upper tail of the chi-square distribution with `degrees` degrees of
// freedom at x >= 0: P(X >= x).
double chi_square_survival(double x, int degrees);

// Each measurement's time per round: key -> (repetition -> seconds), of the
// sums' times (seq-sum, omp-sum, sweep-fixed's and sweep-grow's passes).
using RoundTimes = std::map<MeasurementKey, std::map<int, double>>;
RoundTimes sum_times_by_round(const std::vector<Sample>& samples);

struct Friedman {
  int blocks = 0;
  int treatments = 0;
  double statistic = 0.0;  // tie-corrected; chi-square with treatments - 1 degrees of freedom
  double p_value = 1.0;
};

// `blocks[b][j]` is block b's value under treatment j; every block has the
// same number of treatments, at least two, and there are at least two
// blocks (nullopt otherwise). Ties share their average rank; a block of
// equal values says nothing and leaves the statistic 0 when all are such.
std::optional<Friedman> friedman_test(const std::vector<std::vector<double>>& blocks);

// Rounds whose difference is this unlikely under noise alone, and at least
// this far apart (the slowest round's typical time over the fastest's), have
// drifted.
inline constexpr double kDriftAlpha = 0.01;
inline constexpr double kDriftMinimumEffect = 1.10;

struct RoundDrift {
  int rounds = 0;        // the rounds compared: repetitions 1 .. rounds
  int measurements = 0;  // the sums' times measured once in each of them
  std::optional<Friedman> test;
  // Per round, the median over the measurements of its time over the
  // measurement's own median across the rounds: 1.3 is a round 30 % slow.
  std::vector<double> round_factors;
  int slowest_round = 0;  // from 1; 0 without a test
  int fastest_round = 0;
  double spread = 1.0;    // slowest round's factor over the fastest's
  bool drifted = false;   // p < kDriftAlpha and spread >= kDriftMinimumEffect
};

// The drift of the sums' times (seq-sum, omp-sum, sweep-fixed's and
// sweep-grow's passes) over the first `rounds` repetitions, from the
// measurements timed once in each of them. No test with fewer than two
// rounds or two such measurements.
RoundDrift round_drift(const std::vector<Sample>& samples, int rounds);

}  // namespace report
