/*
 * Groups raw samples into runs, then reduces each run to the values that are compared across
 * repetitions. Pass times and execution times go through one by one, while barrier waits,
 * computation and communication times collapse to figures for the whole run. Both steps depend on
 * map order: the runs are visited by program, then repetition, then setting.
 */
#include <map>
#include <tuple>

#include "report/compare.hpp"

namespace report {

Measurements measurements_from_samples(const std::vector<Sample>& samples) {
  // One run is a program at a setting in one repetition; the runs in key
  // order keep every measurement's values in the order of the repetitions.
  using RunKey = std::tuple<Program, int, int>;
  // Holds pointers into samples, so the grouping copies no sample and is valid only while that
  // vector stays unchanged.
  std::map<RunKey, std::vector<const Sample*>> runs;
  for (const auto& sample : samples) {
    runs[RunKey{sample.program, sample.repetition, sample.setting}].push_back(&sample);
  }
  Measurements measurements;
  for (const auto& [run, lines] : runs) {
    const auto& [program, repetition, setting] = run;
    std::vector<double> waits;
    std::optional<double> computation;
    std::optional<double> communication;
    for (const Sample* s : lines) {
      if (s->quantity == "time") {
        // A time is filed under its own index rather than the run's setting, so one run can feed
        // several measurements.
        measurements[MeasurementKey{program, "time", s->index}].push_back(s->seconds);
      } else if (s->quantity == "execution") {
        measurements[MeasurementKey{program, "execution", setting}].push_back(s->seconds);
      } else if (s->quantity == "barrier_wait") {
        waits.push_back(s->seconds);
      } else if (s->quantity == "computation") {
        // value_or makes the first sample its own maximum, and a run without such samples leaves
        // the optional empty and adds no value.
        computation = std::max(computation.value_or(s->seconds), s->seconds);
      } else if (s->quantity == "communication") {
        communication = std::max(communication.value_or(s->seconds), s->seconds);
      }
    }
    // The guard keeps front() and the median away from an empty list. Waits of 1, 3 and 2 seconds
    // give a longest of 3.
    if (!waits.empty()) {
      double longest = waits.front();
      for (const double w : waits) {
        longest = std::max(longest, w);
      }
      measurements[MeasurementKey{program, "barrier_longest", setting}].push_back(longest);
      measurements[MeasurementKey{program, "barrier_median", setting}].push_back(median_of(waits));
    }
    if (computation) {
      measurements[MeasurementKey{program, "computation_longest", setting}].push_back(*computation);
    }
    if (communication) {
      measurements[MeasurementKey{program, "communication_longest", setting}].push_back(
          *communication);
    }
  }
  return measurements;
}

}  // namespace report
