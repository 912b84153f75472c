#pragma once

// Which measurements other processes disturbed, and the run's timing
// verdict in plain words.

#include <cstddef>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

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
// (the rounds differ beyond their noise while the CPU counters saw nothing
// that explains it), or unknown (the counters could not be read and the
// rounds did not drift).
enum class TimingKind { clean, disturbed, unknown, unsteady };
// "clean", "disturbed", "unknown", "not steady"
std::string_view timing_kind_name(TimingKind kind);

struct TimingVerdict {
  TimingKind kind = TimingKind::unknown;
  double threshold_cores = kDisturbedThresholdCores;
  std::size_t runs = 0;            // runs with a reading of the counters
  std::size_t disturbed_runs = 0;
  // Over the runs with a reading: all others' CPU time over all wall time.
  std::optional<double> others_cores_mean;
  std::optional<double> steal_cores_mean;
  std::size_t measurements_with_cv = 0;  // two or more values
  std::size_t noisy_measurements = 0;    // CV above suite::kNoisyCoefficientOfVariation
  RoundDrift drift;                      // the rounds against each other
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
                             const std::vector<LimitMovement>& movements = {});

// The timing verdict over the runs so far, by the settings' threshold, with
// the noisy measurements among `statistics`.
// The rounds compared are the planned repetitions.
TimingVerdict judge_timing(const SuiteRun& suite,
                           const std::map<MeasurementKey, suite::Statistics>& statistics,
                           const MachineLimits& limits = {});

}  // namespace report
