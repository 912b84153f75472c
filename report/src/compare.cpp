/*
 * Compares two saved benchmark runs and reports which measurements became slower or faster beyond
 * the noise. run_compare drives it: load_saved_run turns each results.json into a SavedRun, the
 * context and settings are compared field by field through their JSON form, and compare_runs pairs
 * the measurements by key. compare_measurement picks a noise test by the number of samples, and
 * verdict and is_regression read its result. The exit code is 2 when a run cannot be loaded, 1
 * when a requested regression limit is exceeded, and 0 otherwise.
 */
#include "report/compare.hpp"

#include <fmt/format.h>

#include <fstream>
#include <stdexcept>
#include <sstream>

#include "report/mann_whitney.hpp"
#include "report/report_tables.hpp"
#include "report/tables.hpp"

namespace report {

namespace {

// Names a measurement in the regression list and the notes on unmatched keys, as program, quantity
// and count.
std::string key_text(const MeasurementKey& key) {
  return fmt::format("{} {} {}", suite::program_name(key.program), quantity_name(key.quantity),
                     key.count);
}

std::string field_text(const Json& value) {
  // Strings are shown without JSON quotes; numbers, lists and objects appear as their JSON text,
  // for example [1,2,4].
  return value.is_string() ? value.get<std::string>() : value.dump();
}

// "group: field old -> new" for every field of the two records' JSON that
// differs.
void add_differences(const char* group, const std::vector<const char*>& fields, const Json& a_all,
                     const Json& b_all, std::vector<std::string>& differences) {
  for (const char* field : fields) {
    // at() throws if the key is absent, so each listed field must be one that the record's to_json
    // writes, spelled the same way.
    const Json& a = a_all.at(field);
    const Json& b = b_all.at(field);
    if (a != b) {
      differences.push_back(
          fmt::format("{}: {} {} -> {}", group, field, field_text(a), field_text(b)));
    }
  }
}

}  // namespace

// Accepts either the run's folder or the JSON file itself. On failure it sets error and returns
// nothing; one bad sample rejects the whole file, so a comparison does not run on part of the
// data.
std::optional<SavedRun> load_saved_run(const std::filesystem::path& folder_or_file,
                                       std::string& error) {
  std::error_code fs_error;
  const std::filesystem::path file = std::filesystem::is_directory(folder_or_file, fs_error)
                                         ? folder_or_file / "results.json"
                                         : folder_or_file;
  std::ifstream stream(file);
  if (!stream) {
    error = fmt::format("cannot read {}", file.string());
    return std::nullopt;
  }
  std::stringstream text;
  text << stream.rdbuf();
  // The false turns exceptions off: malformed text gives a discarded value instead of a throw, and
  // the samples check below then decides.
  const Json document = Json::parse(text.str(), nullptr, false);
  const Json* samples = suite::field_of(document, "samples");
  if (samples == nullptr || !samples->is_array()) {
    error = fmt::format("{} is not a bench-report results.json (no \"samples\" list)",
                        file.string());
    return std::nullopt;
  }
  std::vector<Sample> read;
  for (const Json& entry : *samples) {
    try {
      read.push_back(entry.get<Sample>());
    } catch (const std::invalid_argument&) {
      error = fmt::format("{}: a sample that is not program, setting, repetition, quantity, "
                          "index, seconds: {}",
                          file.string(), entry.dump());
      return std::nullopt;
    }
  }
  SavedRun run;
  run.file = file;
  run.measurements = measurements_from_samples(read);
  run.regimes = regimes_of(document);
  // Context and settings are optional in the file. When one is missing, its record keeps its
  // default values, and the comparison then shows those as differences from a run that has it.
  if (const Json* context = suite::field_of(document, "context")) {
    run.context = context->get<Context>();
  }
  if (const Json* settings = suite::field_of(document, "settings")) {
    run.settings = settings->get<SettingsRecord>();
  }
  return run;
}

std::vector<std::string> settings_differences(const SettingsRecord& old_settings,
                                              const SettingsRecord& new_settings) {
  std::vector<std::string> differences;
  add_differences("run settings",
                  {"threads", "ranks", "repetitions", "programs", "sweep_fixed_max",
                   "sweep_grow_max", "launcher"},
                  Json(old_settings), Json(new_settings), differences);
  return differences;
}

std::vector<std::string> context_differences(const Context& old_context,
                                             const Context& new_context) {
  // The date, the warnings and the Slurm job are not in these groups, so a change in them does not
  // show as a difference. The group name becomes the prefix of the printed line, as in "machine:
  // cores 8 -> 16".
  static const std::vector<std::pair<const char*, std::vector<const char*>>> groups = {
      {"machine",
       {"host", "cpu_model", "packages", "cores", "hardware_threads", "numa_nodes", "caches",
        "memory_bytes", "kernel", "governor"}},
      {"build", {"compiler", "build_type", "cxx_flags", "openmp_version", "mpi_version"}},
      {"pinning", {"pinned", "omp_settings"}},
  };
  std::vector<std::string> differences;
  const Json a(old_context);
  const Json b(new_context);
  for (const auto& [group, fields] : groups) {
    add_differences(group, fields, a, b, differences);
  }
  return differences;
}

// Expects at least one value a side, which compare_runs ensures before it calls. The ratio is new
// median over old, so above 1 means slower: medians of 2.0 and 2.5 give 1.25.
MeasurementComparison compare_measurement(const MeasurementKey& key,
                                          const std::vector<double>& old_values,
                                          const std::vector<double>& new_values) {
  MeasurementComparison row;
  row.key = key;
  row.old_stats = suite::summarize(old_values);
  row.new_stats = suite::summarize(new_values);
  // A zero old median would divide by zero; the ratio then stays unset, and both verdict and
  // is_regression treat the row as no change.
  if (row.old_stats.median > 0.0) {
    row.ratio = row.new_stats.median / row.old_stats.median;
  }
  const int m = static_cast<int>(old_values.size());
  const int n = static_cast<int>(new_values.size());
  if (m < 2 || n < 2) {
    row.test = NoiseTest::too_few;
  } else if (smallest_mann_whitney_p(m, n) < kCompareAlpha) {
    row.test = NoiseTest::mann_whitney;
    const auto u = mann_whitney_u(old_values, new_values);
    row.p_value = u->p_value;
    row.exact = u->exact;
    row.significant = u->p_value < kCompareAlpha;
  } else {
    row.test = NoiseTest::ranges;
    // Old values from 1.0 to 1.2 and new ones from 1.3 to 1.5 are apart, since 1.2 < 1.3. Ranges
    // that merely touch, with one's maximum equal to the other's minimum, count as overlapping.
    row.significant = row.old_stats.max < row.new_stats.min || row.new_stats.max < row.old_stats.min;
  }
  return row;
}

RunComparison compare_runs(const Measurements& old_run, const Measurements& new_run) {
  RunComparison comparison;
  for (const auto& [key, values] : old_run) {
    const auto other = new_run.find(key);
    if (other == new_run.end()) {
      // Keys present in one run only are listed by name. A key that both runs have, but with no
      // values on one side, appears neither in the rows nor in these lists.
      comparison.only_in_old.push_back(key_text(key));
    } else if (!values.empty() && !other->second.empty()) {
      comparison.rows.push_back(compare_measurement(key, values, other->second));
    }
  }
  for (const auto& [key, values] : new_run) {
    if (old_run.find(key) == old_run.end()) {
      comparison.only_in_new.push_back(key_text(key));
    }
  }
  return comparison;
}

bool is_regression(const MeasurementComparison& row, double percent) {
  // The slowdown must both stand out of the noise and exceed the limit. With percent 5 the limit
  // is 1.05: a significant ratio of 1.08 counts, 1.03 does not.
  return row.significant && row.ratio && *row.ratio > 1.0 + percent / 100.0;
}

std::string verdict(const MeasurementComparison& row) {
  // "same" also covers a ratio that could not be computed and a significant test whose medians are
  // equal, where there is no direction to name.
  if (!row.significant || !row.ratio || *row.ratio == 1.0) {
    return "same";
  }
  return *row.ratio > 1.0 ? "slower" : "faster";
}

int run_compare(const std::filesystem::path& old_path, const std::filesystem::path& new_path,
                std::optional<double> fail_on_regression_percent, std::FILE* out, std::FILE* err) {
  std::string error;
  const auto old_run = load_saved_run(old_path, error);
  if (!old_run) {
    fmt::print(err, "bench-report compare: {}\n", error);
    return 2;
  }
  const auto new_run = load_saved_run(new_path, error);
  if (!new_run) {
    fmt::print(err, "bench-report compare: {}\n", error);
    return 2;
  }
  fmt::print(out, "Comparing\n  old: {}\n  new: {}\n", old_run->file.string(),
             new_run->file.string());
  const auto differences = context_differences(old_run->context, new_run->context);
  // This line speaks of the context only; differences in the run settings may still follow it.
  // Neither kind of difference changes the exit code or stops the comparison.
  if (differences.empty()) {
    fmt::print(out, "Same machine, build and pinning.\n");
  }
  for (const auto& difference : differences) {
    fmt::print(out, "DIFFERS {}\n", difference);
  }
  for (const auto& difference : settings_differences(old_run->settings, new_run->settings)) {
    fmt::print(out, "DIFFERS {}\n", difference);
  }
  fmt::print(out, "\n");

  const RunComparison comparison = compare_runs(old_run->measurements, new_run->measurements);
  Table table;
  table.title = "Per measurement: medians over the repetitions, new / old";
  table.columns = {{"program", Align::left}, {"quantity", Align::left}, {"t/P", Align::right},
                   {"n old", Align::right},  {"n new", Align::right},   {"old median s", Align::right},
                   {"new median s", Align::right}, {"new/old", Align::right},
                   {"test", Align::left},    {"p", Align::right},       {"verdict", Align::left}};
  std::vector<std::string> regressions;
  for (const auto& row : comparison.rows) {
    const char* test = row.test == NoiseTest::mann_whitney
                           ? (row.exact ? "U exact" : "U normal")
                           : (row.test == NoiseTest::ranges ? "ranges" : "too few");
    std::string judged = verdict(row);
    // Without a limit from the caller no row is marked, the regression list stays empty and the
    // function ends with 0 however slow the new run was.
    if (fail_on_regression_percent && is_regression(row, *fail_on_regression_percent)) {
      judged += " REGRESSION";
      regressions.push_back(key_text(row.key));
    }
    table.rows.push_back({std::string(suite::program_name(row.key.program)),
                          std::string(quantity_name(row.key.quantity)),
                          std::to_string(row.key.count), std::to_string(row.old_stats.count),
                          std::to_string(row.new_stats.count), seconds_cell(row.old_stats.median),
                          seconds_cell(row.new_stats.median), ratio_cell(row.ratio), test,
                          row.p_value ? fmt::format("{:.4f}", *row.p_value) : "-", judged});
  }
  table.notes.push_back(fmt::format(
      "a difference stands out of the noise when the two-sided Mann-Whitney U test gives "
      "p < {} (exact distribution without ties and up to {} samples a side, else the normal "
      "approximation with ties correction); with samples too few for the test to reach that "
      "level (3 against 3 or fewer), when the min-max ranges do not overlap; with one sample a "
      "side, never",
      kCompareAlpha, kExactMannWhitneyLimit));
  if (fail_on_regression_percent) {
    table.notes.push_back(fmt::format("REGRESSION: slower by more than {}% and standing out of "
                                      "the noise",
                                      *fail_on_regression_percent));
  }
  for (const auto& key : comparison.only_in_old) {
    table.notes.push_back("only in old: " + key);
  }
  for (const auto& key : comparison.only_in_new) {
    table.notes.push_back("only in new: " + key);
  }
  fmt::print(out, "{}", render_text(table));
  // Both files must carry regimes; otherwise the section is left out rather than claiming that
  // nothing changed.
  if (!old_run->regimes.empty() && !new_run->regimes.empty()) {
    const auto changes = regime_changes(old_run->regimes, new_run->regimes);
    if (changes.empty()) {
      fmt::print(out, "\nNo point changed regime in the cost model.\n");
    } else {
      fmt::print(out, "\nChanged regime in the cost model (old -> new):\n");
      for (const auto& change : changes) {
        fmt::print(out, "  REGIME {}\n", change);
      }
    }
  }
  if (fail_on_regression_percent) {
    if (regressions.empty()) {
      fmt::print(out, "\nNo measurement slower by more than {}%.\n", *fail_on_regression_percent);
    } else {
      // The failing exit comes last, so the full table and the regime changes have been printed by
      // then.
      fmt::print(out, "\n{} measurement{} slower by more than {}%.\n", regressions.size(),
                 regressions.size() == 1 ? "" : "s", *fail_on_regression_percent);
      return 1;
    }
  }
  return 0;
}

}  // namespace report
