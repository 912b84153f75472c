#pragma once

#include <compare>
#include <map>
#include <string>
#include <vector>

#include "report/programs.hpp"
#include "report/records.hpp"

namespace report {

// One raw time as a program printed it, with where it came from: the run's
// setting (team or world size; 1 for seq-sum and solo-visibility), the
// repetition (from 1), what was timed and which pass, thread or rank it
// belongs to. `value` holds the printed sum of the same line, if any.
struct Sample {
  Program program = Program::seq_sum;
  int setting = 1;
  int repetition = 1;
  std::string quantity;  // "time", "barrier_wait", "execution", "computation", "communication"
  int index = 0;         // pass t, tid or rank; the setting for single-line programs
  double seconds = 0.0;
  std::string value;
};

std::vector<Sample> samples_of(Program program, int setting, int repetition,
                               const ProgramOutput& output);

// One measurement: the same quantity of the same program at the same count,
// taken once per repetition. `count` is the thread count of a pass or team,
// or the world size.
struct MeasurementKey {
  Program program = Program::seq_sum;
  std::string quantity;
  int count = 1;
  auto operator<=>(const MeasurementKey&) const = default;
};

// The values of each measurement in the order of the repetitions.
using Measurements = std::map<MeasurementKey, std::vector<double>>;

// Adds one run's values. Per run the suite measures:
//   seq-sum, omp-sum: "time" at the team size;
//   sweep-fixed, sweep-grow: "time" of every pass, at the pass's t;
//   sync-visibility: "barrier_longest" and "barrier_median" over the team's
//     threads, and "execution", at the team size;
//   solo-visibility: "execution";
//   rank-total: "computation_longest" over all ranks and, for worlds of two
//     or more, "communication_longest" over the senders, at the world size.
// The longest wait bounds the run, and the median is the typical thread.
void add_measurements(Measurements& measurements, Program program, int setting,
                      const ProgramOutput& output);

}  // namespace report
