#pragma once

#include <compare>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "report/machine/interference.hpp"
#include "report/records/program_output.hpp"

namespace report {

// What a time measures. The raw samples a program prints: the "time" of a
// line or pass, a thread's "barrier_wait", a run's "execution", a rank's
// "computation" and "communication". The measurements made of one run's
// samples: the longest and the median barrier wait, the longest computation
// and the longest send. In the order of their names, since results.json and
// compare list measurements in key order.
enum class Quantity {
  barrier_longest,
  barrier_median,
  barrier_wait,
  communication,
  communication_longest,
  computation,
  computation_longest,
  execution,
  time,
};

// "barrier_longest", ..., "time": the names in results.json, results.csv
// and the tables.
std::string_view quantity_name(Quantity quantity);
std::optional<Quantity> quantity_from_name(std::string_view name);

// One raw time as a program printed it, with where it came from: the run's
// setting (team or world size; 1 for seq-sum and solo-visibility), the
// repetition (from 1), what was timed and which pass, thread or rank it
// belongs to. `value` holds the printed sum of the same line, if any.
struct Sample {
  Program program = Program::seq_sum;
  int setting = 1;
  int repetition = 1;
  Quantity quantity = Quantity::time;
  int index = 0;  // pass t, tid or rank; the setting for single-line programs
  double seconds = 0.0;
  std::string value;
  // What else the machine did while the run that printed it ran; shared by
  // every sample of that run.
  std::optional<Interference> interference;
};

std::vector<Sample> samples_of(Program program, int setting, int repetition,
                               const ProgramOutput& output);

// One measurement: the same quantity of the same program at the same count,
// taken once per repetition. `count` is the thread count of a pass or team,
// or the world size.
struct MeasurementKey {
  Program program = Program::seq_sum;
  Quantity quantity = Quantity::time;
  int count = 1;
  auto operator<=>(const MeasurementKey&) const = default;
};

// The values of each measurement in the order of the repetitions.
using Measurements = std::map<MeasurementKey, std::vector<double>>;

// The measurements of the runs these samples come from, for a live run and
// a saved one alike. Per run:
//   seq-sum, omp-sum: "time" at the team size;
//   sweep-fixed, sweep-grow: "time" of every pass, at the pass's t;
//   sync-visibility: "barrier_longest" and "barrier_median" over the team's
//     threads, and "execution", at the team size;
//   solo-visibility: "execution";
//   rank-total: "computation_longest" over all ranks and, for worlds of two
//     or more, "communication_longest" over the senders, at the world size.
// The longest wait bounds the run, and the median is the typical thread.
Measurements measurements_from_samples(const std::vector<Sample>& samples);

}  // namespace report
