/*
 * Judges whether the machine was quiet enough for the timings to be trusted, and words that
 * judgement. judge_timing collects the runs' interference readings and the drift between rounds,
 * and timing_verdict totals them, picks a kind and then calls verdict_text, which reads the filled
 * verdict and joins its findings into one line. Two kinds of evidence meet here: CPU counters,
 * which show other processes, and figures that moved between rounds or probes, which show changes
 * the counters miss. Separately, undisturbed_samples and disturbed_counts split samples by the
 * same per-sample flag.
 */
#include "report/analysis/timing.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <cmath>

namespace report {

namespace {

// A sample without a reading counts as undisturbed, so missing counters do not cause samples to be
// dropped.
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

// "round 3 ran 1.42× slower than round 1 over 12 measurements (Friedman p =
// 0.0004)".
std::string drift_text(const RoundDrift& drift) {
  // Dereferences drift.test, so callers must first check that it is set; verdict_text does so
  // through `drifted`.
  return fmt::format("round {} ran {:.2f}× slower than round {} over {} measurements of the "
                     "sums (Friedman p = {:.2g})",
                     drift.slowest_round, drift.spread, drift.fastest_round, drift.measurements,
                     drift.test->p_value);
}

// How far the probes' limits moved between before and after the suite: the
// read bandwidth's largest move and the addition chain's, when both phases
// measured them. "" when nothing moved by more than the limits' own noise.
std::string movements_text(const std::vector<LimitMovement>& movements) {
  const LimitMovement* bandwidth = nullptr;
  const LimitMovement* chain = nullptr;
  for (const auto& m : movements) {
    // Several bandwidth figures may be present; the one with the largest change is kept, whether
    // or not it is marked unstable.
    if (m.figure.starts_with("gb_per_s") && (!bandwidth || m.change > bandwidth->change)) {
      bandwidth = &m;
    } else if (m.figure == "ns_per_addition") {
      chain = &m;
    }
  }
  // The bandwidth alone decides whether there is text: a chain that moved while the bandwidth held
  // steady yields "".
  if (!bandwidth || !bandwidth->unstable) {
    return "";
  }
  std::string text = fmt::format(
      "the read bandwidth moved {:.1f} → {:.1f} GB/s ({}) between the probes before and after "
      "the suite",
      bandwidth->before, bandwidth->after, bandwidth->figure.substr(std::string_view("gb_per_s ").size()));
  if (chain) {
    text += fmt::format(" while the addition chain moved {:.0f} %", chain->change * 100.0);
  }
  return text;
}

// "the memory ceiling moved 86–202 GB/s (t=8) between the rounds' canaries
// while the addition chain stayed within 3 %".
std::string ceilings_text(const TimingVerdict& v) {
  // memory_range must be set here; the callers go by memory_moved.
  const CeilingRange& memory = *v.memory_range;
  std::string text = fmt::format(
      "the memory ceiling moved {:.0f}–{:.0f} GB/s ({}, rounds {} and {}) between the rounds' "
      "canaries",
      memory.lowest, memory.highest, memory.figure.substr(std::string_view("gb_per_s ").size()),
      memory.lowest_round, memory.highest_round);
  if (v.chain_range) {
    // The ratio becomes a percentage: 1.021 gives 2.1. Below the limit it is rounded up to 3, so
    // that "within 3 %" stays true, while a chain that did move is rounded to the nearest whole
    // number.
    const double change = (v.chain_range->ratio() - 1.0) * 100.0;
    text += v.chain_range->ratio() < kCeilingMovedRatio
                ? fmt::format(" while the addition chain stayed within {:.0f} %", std::ceil(change))
                : fmt::format(" and the addition chain moved {:.0f} % too", change);
  }
  return text;
}

// What the counters cannot see, named by what moved.
std::string unseen_cause_text(const TimingVerdict& v) {
  // A chain that was not measured counts as steady, so a moved memory ceiling alone still points
  // to outside traffic.
  const bool chain_steady = !v.chain_range || v.chain_range->ratio() < kCeilingMovedRatio;
  if (v.memory_moved && chain_steady) {
    return "memory traffic from outside this system (another guest on this host?), which the "
           "CPU counters cannot see";
  }
  // A moved chain takes precedence over a moved memory ceiling, since a clock change can slow
  // both. The last text is left for rounds that drifted while neither ceiling moved.
  if (v.chain_range && !chain_steady) {
    return "the cores' clock changed (the addition chain moved), which the CPU counters cannot "
           "see";
  }
  return "something they cannot see changed the machine, such as memory traffic of another "
         "guest on this host or a clock that dropped";
}

std::string short_runs_text(const TimingVerdict& v) {
  return fmt::format("{} too short for the CPU counters to judge alone (under {:.2f} s)",
                     share_text(v.short_runs, v.runs, "run", "runs"), v.judged_from_seconds);
}

std::string verdict_text(const TimingVerdict& v, const std::vector<LimitMovement>& movements) {
  // Both conditions are needed, as drift_text reads the test's p-value.
  const bool drifted = v.drift.drifted && v.drift.test;
  // These two kinds return early because their sentences stand alone; the other kinds build a list
  // of parts, whose order is the order of the printed line.
  if (v.kind == TimingKind::unknown) {
    return "Timing: unknown — the machine's CPU counters (/proc/stat) could not be read, so "
           "what else ran beside the measurements is not known";
  }
  if (v.kind == TimingKind::too_short) {
    return fmt::format("Timing: too short to judge — each of the {} runs was shorter than the "
                       "{:.2f} s the CPU counters (/proc/stat) need to see {} of other work "
                       "beside it, so whether the machine was quiet is not known",
                       v.runs, v.judged_from_seconds, threshold_text(v.threshold_cores));
  }
  std::vector<std::string> parts;
  if (v.kind == TimingKind::unsteady) {
    if (drifted) {
      parts.push_back("the rounds differ beyond their noise: " + drift_text(v.drift));
    }
    // The ceilings measured between rounds are preferred; the probes before and after the suite
    // are quoted when those did not move.
    if (v.memory_moved) {
      parts.push_back(ceilings_text(v));
    } else if (const std::string moved = movements_text(movements); !moved.empty()) {
      parts.push_back(moved);
    }
  }
  // An unsteady verdict can rest on drift or ceilings alone, with no usable counter reading, so an
  // average of other processes' use would have no basis.
  if (v.kind == TimingKind::unsteady && v.runs == 0) {
    parts.push_back("the machine's CPU counters (/proc/stat) could not be read");
  } else {
    parts.push_back(fmt::format("other processes used {} on average during the measurements",
                                cores_text(v.others_cores_mean.value_or(0.0))));
  }
  // Anything smaller would be printed as "0.0 cores" with one decimal.
  if (v.steal_cores_mean && *v.steal_cores_mean >= 0.05) {
    parts.push_back(fmt::format("the hypervisor gave {} to other guests (steal)",
                                cores_text(*v.steal_cores_mean)));
  }
  parts.push_back(fmt::format("{} disturbed (more than {} beside them)",
                              share_text(v.disturbed_runs, v.runs, "run", "runs"),
                              threshold_text(v.threshold_cores)));
  if (v.short_runs > 0) {
    parts.push_back(short_runs_text(v));
  }
  if (v.measurements_with_cv > 0) {
    parts.push_back(fmt::format(
        "{} noisy (CV > {:g} %)",
        share_text(v.noisy_measurements, v.measurements_with_cv, "measurement", "measurements"),
        suite::kNoisyCoefficientOfVariation * 100.0));
  }
  // For a disturbed suite the other processes come first and drift is secondary; for an unsteady
  // one the drift or ceilings open the list above.
  if (v.kind == TimingKind::disturbed) {
    if (drifted) {
      parts.push_back("the rounds also differ: " + drift_text(v.drift));
    }
    if (v.memory_moved) {
      parts.push_back("apart from that, " + ceilings_text(v));
    }
    parts.push_back("the figures above are upper bounds");
    parts.push_back("re-run on a quiet machine");
  }
  if (v.kind == TimingKind::unsteady) {
    if (v.runs > 0) {
      parts.push_back("the CPU counters saw no other process that explains it: " +
                      unseen_cause_text(v));
    }
    // Independent of memory_moved: the range can be present although the ceilings stayed put.
    if (v.memory_range) {
      parts.push_back("each round's sums are set against the ceilings of their own round's "
                      "canary");
    }
    if (drifted) {
      parts.push_back(fmt::format("the sums' figures vary with the round, by up to {:.2f}×",
                                  v.drift.spread));
    }
  }
  std::string text = fmt::format("Timing: {} — ", timing_kind_name(v.kind));
  for (std::size_t i = 0; i < parts.size(); ++i) {
    // The separator goes before each part but the first, so none trails at the end.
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
    // Disturbed is the difference between all values and the kept ones: 5 values with 3 kept gives
    // 2. A key absent from `quiet` lost all its values, so its full count stands. Undisturbed
    // measurements get an entry of 0.
    counts[key] = values.size() - (kept == quiet.end() ? 0 : kept->second.size());
  }
  return counts;
}

std::string_view timing_kind_name(TimingKind kind) {
  switch (kind) {
    case TimingKind::clean: return "clean";
    case TimingKind::disturbed: return "disturbed";
    case TimingKind::unknown: return "unknown";
    case TimingKind::unsteady: return "not steady";
    case TimingKind::too_short: return "too short to judge";
  }
  // Reached when the value matches no enumerator, which a cast integer can cause.
  return "unknown";
}

TimingVerdict timing_verdict(const std::vector<Interference>& readings,
                             const std::map<MeasurementKey, suite::Statistics>& statistics,
                             double threshold_cores, const RoundDrift& drift,
                             const std::vector<LimitMovement>& movements,
                             const RoundCeilings& ceilings) {
  TimingVerdict verdict;
  verdict.threshold_cores = threshold_cores;
  verdict.drift = drift;
  verdict.memory_range = ceilings.widest_bandwidth();
  verdict.chain_range = ceilings.chain();
  verdict.memory_moved = ceilings.memory_moved();
  double others_seconds = 0.0;
  double steal_seconds = 0.0;
  double wall_seconds = 0.0;
  bool steal_read = false;
  for (const auto& reading : readings) {
    // Such a reading says nothing about other processes, so it is left out of `runs` and of every
    // share quoted from it.
    if (!reading.others_cpu_seconds) {
      continue;
    }
    ++verdict.runs;
    // Counted before the length check, so a short run already flagged as disturbed still makes the
    // suite disturbed.
    verdict.disturbed_runs += reading.disturbed ? 1 : 0;
    if (threshold_cores > 0.0) {
      // The shortest run the counters can judge: a resolution of 0.02 s with a threshold of 0.5
      // cores needs 0.04 s. The largest value over the readings is kept, and a zero threshold is
      // skipped to avoid dividing by it.
      verdict.judged_from_seconds =
          std::max(verdict.judged_from_seconds, reading.resolution_seconds / threshold_cores);
    }
    // Short runs stay out of the averages, where the counters' coarse steps would weigh more than
    // the work they measure.
    if (!long_enough_to_judge(reading, threshold_cores)) {
      ++verdict.short_runs;
      continue;
    }
    others_seconds += *reading.others_cpu_seconds;
    wall_seconds += reading.wall_seconds;
    if (reading.steal_seconds) {
      // Tells a steal of zero from one that was never read; the latter leaves the mean empty and
      // out of the text.
      steal_read = true;
      steal_seconds += *reading.steal_seconds;
    }
  }
  if (wall_seconds > 0.0) {
    // Totals are divided, so long runs weigh more: 2 CPU seconds in 10 s and 1 in 2 s give 3 / 12
    // = 0.25 cores, not the 0.35 of averaging 0.2 and 0.5.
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
    // One disturbed run outweighs any number of quiet ones, whereas too_short needs all counted
    // runs to be short. With no counted run the kind keeps its initial value.
    verdict.kind = verdict.disturbed_runs > 0            ? TimingKind::disturbed
                   : verdict.short_runs == verdict.runs ? TimingKind::too_short
                                                        : TimingKind::clean;
  }
  const bool unsteady = (drift.drifted && drift.test) || verdict.memory_moved;
  // Movement overrides a clean or too-short verdict, and applies even without counter readings,
  // but a disturbed one stays because other processes already explain the change.
  if (unsteady && verdict.kind != TimingKind::disturbed) {
    verdict.kind = TimingKind::unsteady;
  }
  // Must come last, since the text is built from the kind and totals set above.
  verdict.text = verdict_text(verdict, movements);
  return verdict;
}

bool long_enough_to_judge(const Interference& reading, double threshold_cores) {
  // The same limit as judged_from_seconds, multiplied out so that a zero threshold needs no
  // division: 0.5 cores over 0.04 s just reaches a resolution of 0.02 s.
  return reading.others_cpu_seconds &&
         threshold_cores * reading.wall_seconds >= reading.resolution_seconds;
}

TimingVerdict judge_timing(const SuiteRun& suite,
                           const std::map<MeasurementKey, suite::Statistics>& statistics,
                           const MachineLimits& limits, const RoundCeilings& ceilings) {
  std::vector<Interference> readings;
  for (const auto& run : suite.runs) {
    // Runs without a reading are dropped here, so the verdict's shares are of the runs that were
    // measured, not of all runs in the suite.
    if (run.interference) {
      readings.push_back(*run.interference);
    }
  }
  return timing_verdict(readings, statistics, suite.settings.disturbed_threshold_cores,
                        round_drift(suite.samples, suite.settings.repetitions), limits.movements,
                        ceilings);
}

}  // namespace report
