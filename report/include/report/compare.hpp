#pragma once

#include <cstdio>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "report/context.hpp"
#include "report/cost_model.hpp"
#include "report/figures.hpp"
#include "report/samples.hpp"
#include "report/settings.hpp"

namespace report {

// One earlier bench-report run, read from its folder or its results.json:
// its context and settings, and the measurements of its raw samples.
struct SavedRun {
  std::filesystem::path file;
  Context context;
  SettingsRecord settings;
  Measurements measurements;
  std::map<RegimeKey, std::string> regimes;  // the cost model's, where it predicted
};

// nullopt, with the reason in `error`, when the file cannot be read or is
// not bench-report's.
std::optional<SavedRun> load_saved_run(const std::filesystem::path& folder_or_file,
                                       std::string& error);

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
  std::vector<std::string> only_in_old;
  std::vector<std::string> only_in_new;
};

RunComparison compare_runs(const Measurements& old_run, const Measurements& new_run);

// A measurement that got slower by more than `percent` (its median ratio
// above 1 + percent/100) and whose difference stands out of the noise.
bool is_regression(const MeasurementComparison& row, double percent);

// "slower", "faster" or "same" (no difference beyond the noise).
std::string verdict(const MeasurementComparison& row);

// `bench-report compare OLD NEW`: prints the differences of machine and
// build, then one row per measurement. Returns 0; 1 when
// `fail_on_regression_percent` is given and a measurement regressed by more;
// 2 when a run cannot be read.
int run_compare(const std::filesystem::path& old_path, const std::filesystem::path& new_path,
                std::optional<double> fail_on_regression_percent, std::FILE* out, std::FILE* err);

}  // namespace report
