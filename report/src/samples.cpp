/*
 * Converts the parsed output of one run into two forms. samples_of keeps each timed line as a
 * separate record, with the printed sum where there is one, while add_measurements reduces the run
 * to the values that statistics are made from. The second form is keyed by program, quantity and
 * count and grows over repeated calls, so the repetitions of one setting gather in one list. Both
 * test the output variant by type, and a new output type needs a branch in each.
 */
#include "report/samples.hpp"

#include <algorithm>

#include "report/statistics.hpp"

namespace report {

namespace {

// Holds the three fields that are the same for all samples of a run, so a call to add gives only
// what differs. It refers to the caller's vector, which must outlive it.
struct SampleSink {
  Program program;
  int setting;
  int repetition;
  std::vector<Sample>& samples;

  void add(std::string quantity, int index, double seconds, std::string value = {}) {
    samples.push_back(
        Sample{program, setting, repetition, std::move(quantity), index, seconds, std::move(value)});
  }
};

template <class Line>
double longest_seconds(const std::vector<Line>& lines) {
  // An empty list gives 0.0, which looks like a real time; add_measurements therefore tests for
  // empty lists first.
  double longest = 0.0;
  for (const auto& line : lines) {
    longest = std::max(longest, line.seconds);
  }
  return longest;
}

template <class Line>
double median_seconds(const std::vector<Line>& lines) {
  std::vector<double> values;
  values.reserve(lines.size());
  for (const auto& line : lines) {
    values.push_back(line.seconds);
  }
  return median_of(std::move(values));
}

}  // namespace

// The index of a sample depends on its quantity: the setting for a sum or a whole execution, the
// thread count for a sweep pass, the thread id for a barrier wait and the rank for the distributed
// times.
std::vector<Sample> samples_of(Program program, int setting, int repetition,
                               const ProgramOutput& output) {
  std::vector<Sample> samples;
  SampleSink sink{program, setting, repetition, samples};
  if (const auto* seq = std::get_if<SeqSumOutput>(&output)) {
    sink.add("time", setting, seq->line.seconds, seq->line.sum_text);
  } else if (const auto* omp = std::get_if<OmpSumOutput>(&output)) {
    sink.add("time", setting, omp->line.seconds, omp->line.sum_text);
  } else if (const auto* fixed = std::get_if<SweepFixedOutput>(&output)) {
    for (const auto& pass : fixed->passes) {
      sink.add("time", pass.threads, pass.seconds, pass.sum_text);
    }
  } else if (const auto* grow = std::get_if<SweepGrowOutput>(&output)) {
    for (const auto& pass : grow->passes) {
      sink.add("time", pass.threads, pass.seconds, pass.result_text);
    }
  } else if (const auto* sync = std::get_if<SyncVisibilityOutput>(&output)) {
    for (const auto& barrier : sync->barriers) {
      sink.add("barrier_wait", barrier.tid, barrier.seconds);
    }
    sink.add("execution", setting, sync->execution_seconds);
  } else if (const auto* solo = std::get_if<SoloVisibilityOutput>(&output)) {
    sink.add("execution", setting, solo->execution_seconds);
  } else if (const auto* ranks = std::get_if<RankTotalOutput>(&output)) {
    for (const auto& line : ranks->computation) {
      sink.add("computation", line.rank, line.seconds);
    }
    for (const auto& line : ranks->communication) {
      sink.add("communication", line.rank, line.seconds);
    }
  }
  return samples;
}

void add_measurements(Measurements& measurements, Program program, int setting,
                      const ProgramOutput& output) {
  // Appends to the list under its key and creates that list on first use. Calling this twice for
  // the same run would count its values twice.
  const auto add = [&](const char* quantity, int count, double seconds) {
    measurements[MeasurementKey{program, quantity, count}].push_back(seconds);
  };
  if (const auto* seq = std::get_if<SeqSumOutput>(&output)) {
    add("time", setting, seq->line.seconds);
  } else if (const auto* omp = std::get_if<OmpSumOutput>(&output)) {
    add("time", setting, omp->line.seconds);
  } else if (const auto* fixed = std::get_if<SweepFixedOutput>(&output)) {
    // A sweep is filed under the thread count of each pass, not under its setting, so one run adds
    // a value to several lists.
    for (const auto& pass : fixed->passes) {
      add("time", pass.threads, pass.seconds);
    }
  } else if (const auto* grow = std::get_if<SweepGrowOutput>(&output)) {
    for (const auto& pass : grow->passes) {
      add("time", pass.threads, pass.seconds);
    }
  } else if (const auto* sync = std::get_if<SyncVisibilityOutput>(&output)) {
    // Waits of 0.1, 0.4 and 0.2 s add 0.4 as the longest and 0.2 as the median. Without lines
    // nothing is added, since a 0.0 would pull the statistics down.
    if (!sync->barriers.empty()) {
      add("barrier_longest", setting, longest_seconds(sync->barriers));
      add("barrier_median", setting, median_seconds(sync->barriers));
    }
    add("execution", setting, sync->execution_seconds);
  } else if (const auto* solo = std::get_if<SoloVisibilityOutput>(&output)) {
    add("execution", setting, solo->execution_seconds);
  } else if (const auto* ranks = std::get_if<RankTotalOutput>(&output)) {
    if (!ranks->computation.empty()) {
      add("computation_longest", setting, longest_seconds(ranks->computation));
    }
    // With a single rank no communication is expected, so its key is simply never created.
    if (!ranks->communication.empty()) {
      add("communication_longest", setting, longest_seconds(ranks->communication));
    }
  }
}

}  // namespace report
