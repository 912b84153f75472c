#include "report/analysis/timing.hpp"

#include <fmt/format.h>

#include <algorithm>

namespace report {

namespace {

bool disturbed(const Sample& sample) {
  return sample.interference && sample.interference->disturbed;
}

// "1 of 1 run", "3 of 4 runs": the noun agrees with the total.
std::string share_text(std::size_t some, std::size_t whole, std::string_view one,
                       std::string_view many) {
  return fmt::format("{} of {} {}", some, whole, whole == 1 ? one : many);
}

std::string cores_text(double cores) { return fmt::format("{:.1f} cores", cores); }

// "0.5 core", "2 cores": a threshold of at most one core is a share of one.
std::string threshold_text(double cores) {
  return fmt::format("{:g} {}", cores, cores <= 1.0 ? "core" : "cores");
}

std::string verdict_text(const TimingVerdict& v) {
  if (v.kind == TimingKind::unknown) {
    return "Timing: unknown — the machine's CPU counters (/proc/stat) could not be read, so "
           "what else ran beside the measurements is not known";
  }
  std::vector<std::string> parts;
  parts.push_back(fmt::format("other processes used {} on average during the measurements",
                              cores_text(v.others_cores_mean.value_or(0.0))));
  if (v.steal_cores_mean && *v.steal_cores_mean >= 0.05) {
    parts.push_back(fmt::format("the hypervisor gave {} to other guests (steal)",
                                cores_text(*v.steal_cores_mean)));
  }
  parts.push_back(fmt::format("{} disturbed (more than {} beside them)",
                              share_text(v.disturbed_runs, v.runs, "run", "runs"),
                              threshold_text(v.threshold_cores)));
  if (v.measurements_with_cv > 0) {
    parts.push_back(fmt::format(
        "{} noisy (CV > {:g} %)",
        share_text(v.noisy_measurements, v.measurements_with_cv, "measurement", "measurements"),
        suite::kNoisyCoefficientOfVariation * 100.0));
  }
  if (v.kind == TimingKind::disturbed) {
    parts.push_back("the figures above are upper bounds");
    parts.push_back("re-run on a quiet machine");
  }
  std::string text = fmt::format("Timing: {} — ", timing_kind_name(v.kind));
  for (std::size_t i = 0; i < parts.size(); ++i) {
    text += (i == 0 ? "" : "; ") + parts[i];
  }
  return text;
}

}  // namespace

std::vector<Sample> undisturbed_samples(const std::vector<Sample>& samples) {
  std::vector<Sample> kept;
  std::ranges::copy_if(samples, std::back_inserter(kept),
                       [](const Sample& sample) { return !disturbed(sample); });
  return kept;
}

std::map<MeasurementKey, std::size_t> disturbed_counts(const std::vector<Sample>& samples) {
  const Measurements all = measurements_from_samples(samples);
  const Measurements quiet = measurements_from_samples(undisturbed_samples(samples));
  std::map<MeasurementKey, std::size_t> counts;
  for (const auto& [key, values] : all) {
    const auto kept = quiet.find(key);
    counts[key] = values.size() - (kept == quiet.end() ? 0 : kept->second.size());
  }
  return counts;
}

std::string_view timing_kind_name(TimingKind kind) {
  switch (kind) {
    case TimingKind::clean: return "clean";
    case TimingKind::disturbed: return "disturbed";
    case TimingKind::unknown: return "unknown";
  }
  return "unknown";
}

TimingVerdict timing_verdict(const std::vector<Interference>& readings,
                             const std::map<MeasurementKey, suite::Statistics>& statistics,
                             double threshold_cores) {
  TimingVerdict verdict;
  verdict.threshold_cores = threshold_cores;
  double others_seconds = 0.0;
  double steal_seconds = 0.0;
  double wall_seconds = 0.0;
  bool steal_read = false;
  for (const auto& reading : readings) {
    if (!reading.others_cpu_seconds) {
      continue;
    }
    ++verdict.runs;
    verdict.disturbed_runs += reading.disturbed ? 1 : 0;
    others_seconds += *reading.others_cpu_seconds;
    wall_seconds += reading.wall_seconds;
    if (reading.steal_seconds) {
      steal_read = true;
      steal_seconds += *reading.steal_seconds;
    }
  }
  if (wall_seconds > 0.0) {
    verdict.others_cores_mean = others_seconds / wall_seconds;
    if (steal_read) {
      verdict.steal_cores_mean = steal_seconds / wall_seconds;
    }
  }
  for (const auto& [key, stats] : statistics) {
    if (stats.cv) {
      ++verdict.measurements_with_cv;
      verdict.noisy_measurements += stats.noisy ? 1 : 0;
    }
  }
  if (verdict.runs > 0) {
    verdict.kind = verdict.disturbed_runs > 0 ? TimingKind::disturbed : TimingKind::clean;
  }
  verdict.text = verdict_text(verdict);
  return verdict;
}

TimingVerdict judge_timing(const SuiteRun& suite,
                           const std::map<MeasurementKey, suite::Statistics>& statistics) {
  std::vector<Interference> readings;
  for (const auto& run : suite.runs) {
    if (run.interference) {
      readings.push_back(*run.interference);
    }
  }
  return timing_verdict(readings, statistics, suite.settings.disturbed_threshold_cores);
}

}  // namespace report
