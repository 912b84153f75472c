#pragma once

#include <cstdio>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "report/analysis/cost_model.hpp"
#include "report/results/saved_run.hpp"
#include "report/analysis/derived.hpp"
#include "report/machine/context.hpp"
#include "report/records/samples.hpp"
#include "report/records/settings.hpp"

namespace report {

// Machine and build fields that differ between two runs' contexts, as
// "machine: cores 15 -> 8", "build: compiler GNU 12.2.0 -> Clang 14.0.6",
// "pinning: pinned true -> false".
std::vector<std::string> context_differences(const Context& old_context,
                                             const Context& new_context);

// The run settings that differ ("run settings: sweep_grow_max 8 -> 15"): what
// was measured and how often, which explains a measurement in one run only.
std::vector<std::string> settings_differences(const SettingsRecord& old_settings,
                                              const SettingsRecord& new_settings);

// Significance level of the comparison.
inline constexpr double kCompareAlpha = 0.05;

// How a difference was judged:
//   mann_whitney: both runs have samples enough for the two-sided U test to
//     reach kCompareAlpha at all (2 / C(m + n, m) < 0.05, e.g. 4 against 4);
//   ranges: two or more samples each but too few for that (3 against 3):
//     the difference stands out when the min-max ranges do not overlap;
//   too_few: a run with one sample has no spread to compare against.
enum class NoiseTest { mann_whitney, ranges, too_few };

struct MeasurementComparison {
  MeasurementKey key;
  Statistics old_stats;
  Statistics new_stats;
  std::optional<double> ratio;  // new median / old median; none when the old is 0
  NoiseTest test = NoiseTest::too_few;
  std::optional<double> p_value;  // of the U test
  bool exact = false;             // the U test's p from the exact distribution
  bool significant = false;
};

MeasurementComparison compare_measurement(const MeasurementKey& key,
                                          const std::vector<double>& old_values,
                                          const std::vector<double>& new_values);

// Every measurement both runs have, in key order; those in only one are
// listed by `only_in`.
struct RunComparison {
  std::vector<MeasurementComparison> rows;
  std::vector<MeasurementKey> only_in_old;
  std::vector<MeasurementKey> only_in_new;
};

// One line per program for measurements found in one run only, `side` being
// "old" or "new": "only in old: sweep-fixed time at t/P 9,10,11 (3)".
std::vector<std::string> only_in_lines(const std::vector<MeasurementKey>& keys,
                                       std::string_view side);

// One line per sample count of the rows (old against new) saying what the
// verdict "same" means there: not tested with one sample a side, ranges that
// overlap with too few for the U test, else p >= kCompareAlpha.
std::vector<std::string> same_meanings(const std::vector<MeasurementComparison>& rows);

// When the runs were taken with different --quick or repetition settings,
// the line that names it as the likely reason for measurements in one run
// only and for verdicts without a test; nullopt when they match.
std::optional<std::string> settings_reason(const SettingsRecord& old_settings,
                                           const SettingsRecord& new_settings);

RunComparison compare_runs(const Measurements& old_run, const Measurements& new_run);

// A measurement that got slower by more than `percent` (its median ratio
// above 1 + percent/100) and whose difference stands out of the noise.
bool is_regression(const MeasurementComparison& row, double percent);

// "slower", "faster" or "same" (no difference beyond the noise).
std::string verdict(const MeasurementComparison& row);

// The margins --fail-on-regression takes: a finite percentage from 0 to
// this (NaN would switch the gate off, since no ratio exceeds it).
inline constexpr double kLargestRegressionMargin = 10000.0;
bool regression_margin_allowed(double percent);

// A new run's measurement against the same measurement of its host's
// recorded runs. With kLeastHistoryRuns runs or more the history's rule
// (outside_history: far from the median of the runs' medians in MADs and in
// percent) decides whether it stands out; with fewer, the rank test of its
// values against all the history's values does, as between two runs.
struct HistoryComparison {
  MeasurementKey key;
  Statistics new_stats;
  std::size_t history_runs = 0;
  double history_median_seconds = 0.0;  // the median of the runs' medians
  std::optional<double> ratio;          // new median / history median; none when that is 0
  bool judged_by_rule = false;
  bool outside = false;            // by the rule, when judged by it
  MeasurementComparison samples;   // the history's values as old, the new run's as new
  bool significant = false;
};

HistoryComparison compare_with_history(const MeasurementKey& key,
                                       const std::vector<double>& run_medians,
                                       const std::vector<double>& history_samples,
                                       const std::vector<double>& new_values);

bool is_regression(const HistoryComparison& row, double percent);
std::string verdict(const HistoryComparison& row);

// `bench-report compare --baseline history NEW`: the run NEW against the
// complete, validated runs of its host in the history at `history` (NEW's
// own record left out), one row per measurement. A host the history holds
// no such run of is said in one line, and 0 returned. Otherwise returns as
// run_compare does.
int run_compare_with_history(const std::filesystem::path& new_path,
                             const std::filesystem::path& history,
                             std::optional<double> fail_on_regression_percent, std::FILE* out,
                             std::FILE* err);

// `bench-report compare OLD NEW`: prints the differences of machine and
// build, a warning for a run that is not complete or did not validate, a
// note for a run read from its journal, then one row per measurement. Returns 0; 1 when `fail_on_regression_percent` is
// given and a measurement regressed by more, or either run is not complete
// and validated; 2 when a run cannot be read, the margin is not allowed or
// the comparison cannot be written to `out`.
int run_compare(const std::filesystem::path& old_path, const std::filesystem::path& new_path,
                std::optional<double> fail_on_regression_percent, std::FILE* out, std::FILE* err);

}  // namespace report
