#pragma once

#include <string>
#include <vector>

#include "report/records/program_output.hpp"
#include "report/records/team_sums.hpp"

namespace report {

// One thing that must hold of the results, in the manner of STREAM's
// "Solution Validates": what was checked and, when it fails, what was found.
struct Check {
  std::string name;
  bool passed = true;
  std::string detail;
};

// Relative distance within which a sum of other blocks must agree with the
// one-thread sum: rounding alone moves the last few of 16 digits.
inline constexpr double kSumRelativeTolerance = 1e-9;
// Distance of a sweep's sum from half its element count, relative to that
// half: uniform values in [0, 1] average 0.5, and 10^7 of them land within
// a few 10^-4 of it.
inline constexpr double kHalfSizeRelativeTolerance = 1e-3;

// What must hold of one run of `program` at `setting` (the team size asked
// for, the sweeps' maximum, or the world size):
//   sweep-fixed: the size line says 100000000, one pass per t = 1..setting
//     in order, every Sum within 0.1 % of half the size;
//   sweep-grow: the header says 10000000, one pass per t = 1..setting in
//     order, each Size t x 10000000 and each Result within 0.1 % of half it;
//   sync-visibility: one before, barrier and after line for every tid
//     0..setting-1, thread 0's before value 22, the others' 22 or 999, every
//     after value 999, and a total no shorter than the longest barrier time;
//   solo-visibility: tid 0 sees 22, then 999;
//   rank-total: 2P lines, a computation line for every rank, a communication
//     line for every rank but 0, one total of (P 10^6)(P 10^6 - 1) / 2.
// seq-sum and omp-sum are checked across runs (sums_agree).
std::vector<Check> validate_run(Program program, int setting, int repetition,
                                const ProgramOutput& output);

// Every sum the run printed is, digit for digit, one that its team size
// gives (team_sums.hpp): seq-sum's that of one thread, omp-sum's that of
// `setting` threads, each pass of sweep-fixed that of its t over the fixed
// array and each pass of sweep-grow that of its t over its own array. A team
// that really ran smaller than asked (nesting switched off, a thread limit)
// prints another team's digits; the detail names the first such sum, what
// its team gives and, where it is one, the smaller team whose sum it is.
// Passes whose t lies outside 1..setting are left to the pass checks. Empty
// for the programs that print no sum.
std::vector<Check> validate_sums(Program program, int setting, int repetition,
                                 const ProgramOutput& output, ExpectedSums& expected);

// A printed sum of the fixed 100,000,000-value array, by the thread count
// whose blocks produced it (1 for seq-sum).
struct SumReading {
  std::string label;  // e.g. "omp-sum t=4 rep 2"
  int threads = 1;
  std::string text;
  double value = 0.0;
};

std::vector<SumReading> sum_readings(Program program, int setting, int repetition,
                                     const ProgramOutput& output);

// The one-thread sums (seq-sum, omp-sum at t = 1, sweep-fixed's t = 1 pass)
// are the same left-to-right chain of additions, so they print the same
// digits; every other sum is within kSumRelativeTolerance of them.
std::vector<Check> sums_agree(const std::vector<SumReading>& readings);

}  // namespace report
