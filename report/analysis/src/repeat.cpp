/*
 * Decides which steps run again when repetitions are chosen automatically. next_round plans one
 * repetition of the settings and keeps the steps whose measurements are still too uncertain and
 * whose run count and time are under their limits; an empty result means nothing is left to
 * repeat. short_of_target applies the same width test to all samples gathered, so it lists what is
 * still too wide whatever the limits say.
 */
#include "report/analysis/repeat.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <cmath>

namespace report {

std::optional<double> relative_half_width(const suite::Statistics& stats) {
  if (!stats.median_interval || !suite::at_full_confidence(*stats.median_interval) ||
      stats.median == 0.0) {
    return std::nullopt;
  }
  // The wider side counts, as the interval need not be centred: median 10 with an interval of 9.5
  // to 11 gives 0.1.
  const double below = stats.median - stats.median_interval->low;
  const double above = stats.median_interval->high - stats.median;
  return std::max(below, above) / std::abs(stats.median);
}

bool within_target(const suite::Statistics& stats, double target_width) {
  const auto width = relative_half_width(stats);
  // A width that could not be worked out counts as outside the target, so it asks for more runs.
  return width && *width <= target_width;
}

namespace {

bool same_run(const Step& a, const Step& b) { return a.program == b.program && a.setting == b.setting; }

// Whether the step's program and setting still need repetitions: any of the
// measurements its runs gave is outside the target (or there is none yet,
// every run having failed), and the runs so far are within the budget.
bool needs_more(const Step& step, const AutoRepetitions& rule, const SuiteRun& suite) {
  int runs = 0;
  double seconds = 0.0;
  for (const auto& run : suite.runs) {
    if (same_run(run.step, step)) {
      ++runs;
      seconds += run.wall_seconds;
    }
  }
  // Failed runs count too, so a step that keeps failing still ends. The time is compared before
  // another run is planned, so the last run may overshoot the budget.
  if (runs >= rule.max_repetitions || seconds >= static_cast<double>(rule.budget.count())) {
    return false;
  }
  std::vector<Sample> own;
  for (const auto& sample : suite.samples) {
    if (sample.program == step.program && sample.setting == step.setting) {
      own.push_back(sample);
    }
  }
  const Measurements measurements = measurements_from_samples(own);
  if (measurements.empty()) {
    return true;
  }
  // One wide measurement is enough to repeat the whole step.
  return std::ranges::any_of(measurements, [&rule](const auto& entry) {
    return !within_target(suite::summarize(entry.second), rule.target_width);
  });
}

}  // namespace

std::vector<Step> next_round(const Settings& settings, const AutoRepetitions& rule,
                             const SuiteRun& suite, int repetition) {
  Settings one_round = settings;
  // One repetition per plan, as the number of rounds is decided by the measurements; the caller's
  // round number is stamped on the kept steps below.
  one_round.repetitions = 1;
  std::vector<Step> steps;
  for (Step step : plan_steps(one_round)) {
    if (needs_more(step, rule, suite)) {
      step.repetition = repetition;
      steps.push_back(step);
    }
  }
  return steps;
}

std::vector<ShortOfTarget> short_of_target(const AutoRepetitions& rule, const SuiteRun& suite) {
  std::vector<ShortOfTarget> short_ones;
  for (const auto& [key, values] : measurements_from_samples(suite.samples)) {
    const suite::Statistics stats = suite::summarize(values);
    if (!within_target(stats, rule.target_width)) {
      short_ones.push_back(ShortOfTarget{key, relative_half_width(stats)});
    }
  }
  return short_ones;
}

std::string auto_repetitions_text(const AutoRepetitions& rule) {
  return fmt::format("repetitions auto: from {} until the median's 95 % interval is within "
                     "+-{:g} % or {} repetitions or {} s per measurement",
                     rule.start, rule.target_width * 100.0, rule.max_repetitions,
                     rule.budget.count());
}

}  // namespace report
