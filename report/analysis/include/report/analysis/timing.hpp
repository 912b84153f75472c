#pragma once

// Which measurements other processes disturbed, and the run's timing
// verdict in plain words.

#include <cstddef>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "report/analysis/ceilings.hpp"
#include "report/analysis/drift.hpp"
#include "report/analysis/limits.hpp"
#include "report/machine/interference.hpp"
#include "report/records/samples.hpp"
#include "report/records/suite_run.hpp"
#include "suite/statistics.hpp"

namespace report {

// The samples of the runs that were not disturbed. Every sample of a run
// shares its run's reading, so a run is kept or dropped whole and the
// measurements made of several samples of a run stay whole as well.
std::vector<Sample> undisturbed_samples(const std::vector<Sample>& samples);

// Per measurement, how many of its values come from disturbed runs.
std::map<MeasurementKey, std::size_t> disturbed_counts(const std::vector<Sample>& samples);

// The run's timing verdict, beside the validation and apart from it: clean,
// disturbed (other processes used the CPUs beside the runs), not steady
// (the rounds differ beyond their noise, or the memory ceiling moved between
// the rounds' canaries, while the CPU counters saw nothing that explains
// it), unknown (the counters could not be read and the rounds did not
// drift), or too short to judge (every run was shorter than the counters
// can see a disturbance of the threshold's size in).
enum class TimingKind { clean, disturbed, unknown, unsteady, too_short };
// "clean", "disturbed", "unknown", "not steady", "too short to judge"
std::string_view timing_kind_name(TimingKind kind);

// Whether a run's reading can tell the threshold's load from none: over its
// wall time the threshold's CPU time is at least the counters' resolution.
bool long_enough_to_judge(const Interference& reading, double threshold_cores);

struct TimingVerdict {
  TimingKind kind = TimingKind::unknown;
  double threshold_cores = kDisturbedThresholdCores;
  std::size_t runs = 0;            // runs with a reading of the counters
  std::size_t disturbed_runs = 0;
  // Runs with a reading too short to judge by it (long_enough_to_judge);
  // they count in `runs` but not in the means below.
  std::size_t short_runs = 0;
  double judged_from_seconds = 0.0;  // the shortest wall time a reading can judge
  // Over the runs with a reading: all others' CPU time over all wall time.
  std::optional<double> others_cores_mean;
  std::optional<double> steal_cores_mean;
  std::size_t measurements_with_cv = 0;  // two or more values
  std::size_t noisy_measurements = 0;    // CV above suite::kNoisyCoefficientOfVariation
  RoundDrift drift;                      // the rounds against each other
  // The canaries' ceilings over the rounds: the read bandwidth that moved
  // most and the addition chain; none without two canaries.
  std::optional<CeilingRange> memory_range;
  std::optional<CeilingRange> chain_range;
  bool memory_moved = false;  // by kCeilingMovedRatio or more
  std::string text;                      // "Timing: clean — ..."
};

// Clean when no run was disturbed, disturbed when one was, unknown when no
// run has a reading; not steady instead of clean or unknown when the rounds
// drifted. `readings` holds one per run that ran; `movements`, the limits
// that the probes measured before and after the suite, say whether the
// machine's limits moved with the rounds.
TimingVerdict timing_verdict(const std::vector<Interference>& readings,
                             const std::map<MeasurementKey, suite::Statistics>& statistics,
                             double threshold_cores, const RoundDrift& drift = {},
                             const std::vector<LimitMovement>& movements = {},
                             const RoundCeilings& ceilings = {});

// The timing verdict over the runs so far, by the settings' threshold, with
// the noisy measurements among `statistics`.
// The rounds compared are the planned repetitions.
TimingVerdict judge_timing(const SuiteRun& suite,
                           const std::map<MeasurementKey, suite::Statistics>& statistics,
                           const MachineLimits& limits = {},
                           const RoundCeilings& ceilings = {});

}  // namespace report
