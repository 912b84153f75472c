/*
 * Compares benchmark runs and prints the result, either one saved run against another or a new run
 * against the recorded history of its host. Pure functions match measurements by key, summarize
 * their samples, pick a noise test by sample size and derive a ratio, a verdict and a regression
 * flag. The printing functions load the inputs, write a header, build the table while collecting
 * regressions, and turn those and the runs' fitness into an exit status. Both entry points go
 * through one wrapper that makes a failed write status 2, so 0 and 1 mean the whole report was
 * written.
 */
#include "report/compare/compare.hpp"

#include <fmt/format.h>

#include <fmt/ranges.h>

#include <cmath>

#include "report/analysis/mann_whitney.hpp"
#include "report/history/history_db.hpp"
#include "report/history/recorded_run.hpp"
#include "report/history/trend.hpp"
#include "report/render/report_tables.hpp"
#include "report/render/tables.hpp"
#include "report/render/units.hpp"
#include "report/results/schema.hpp"

namespace report {

namespace {

// Names a regressed measurement as program, quantity and count, separated by spaces. Both table
// builders push this text into their list of regressions.
std::string key_text(const MeasurementKey& key) {
  return fmt::format("{} {} {}", suite::program_name(key.program), quantity_name(key.quantity),
                     key.count);
}

// Strings are taken out of the JSON so they print without quotes; anything else, such as a number,
// boolean or array, prints as its JSON text.
std::string field_text(const Json& value) {
  return value.is_string() ? value.get<std::string>() : value.dump();
}

// "group: field old -> new" for every field of the two records' JSON that
// differs.
void add_differences(const char* group, const std::vector<const char*>& fields, const Json& a_all,
                     const Json& b_all, std::vector<std::string>& differences) {
  // Lines come out in the order of `fields`, not of the JSON. `at` throws for a name the record's
  // JSON does not have, so a field renamed in the serialization must be renamed in the lists
  // passed here too; during a comparison the exception ends in status 2.
  for (const char* field : fields) {
    const Json& a = a_all.at(field);
    const Json& b = b_all.at(field);
    if (a != b) {
      differences.push_back(
          fmt::format("{}: {} {} -> {}", group, field, field_text(a), field_text(b)));
    }
  }
}

}  // namespace

// Gives one line per differing setting, empty when the listed ones agree. The quick flag is not in
// the list; settings_reason looks at that one.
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
  // The order of the groups and of the names in them is the order of the printed lines, and the
  // group name starts each line. A context field missing from these lists can differ between two
  // runs without being reported.
  static const std::vector<std::pair<const char*, std::vector<const char*>>> groups = {
      {"machine",
       {"host", "cpu_model", "packages", "cores", "usable_cores", "hardware_threads", "numa_nodes",
        "caches", "memory_bytes", "kernel", "governor"}},
      {"build", {"compiler", "build_type", "cxx_flags", "openmp_version", "mpi_version"}},
      {"pinning", {"pinned", "omp_settings"}},
      {"huge pages", {"huge_pages", "glibc_tunables", "transparent_huge_pages"}},
  };
  std::vector<std::string> differences;
  // Each context is converted to JSON once and then read by all the groups.
  const Json a(old_context);
  const Json b(new_context);
  for (const auto& [group, fields] : groups) {
    add_differences(group, fields, a, b, differences);
  }
  return differences;
}

// Summarizes both samples, then lets the sample sizes alone choose the test: too few for any, the
// U test where it can reach the significance level, else a comparison of ranges. The values decide
// only whether the chosen test finds a difference. Both samples are expected to be non-empty;
// compare_runs and the history comparison skip empty ones before calling.
MeasurementComparison compare_measurement(const MeasurementKey& key,
                                          const std::vector<double>& old_values,
                                          const std::vector<double>& new_values) {
  MeasurementComparison row;
  row.key = key;
  row.old_stats = suite::summarize(old_values);
  row.new_stats = suite::summarize(new_values);
  // The ratio is new over old, so above 1 means slower: medians of 2.0 and 2.5 give 1.25. With an
  // old median of zero it stays unset, which later reads as "same" and never as a regression.
  if (row.old_stats.median > 0.0) {
    row.ratio = row.new_stats.median / row.old_stats.median;
  }
  const int m = static_cast<int>(old_values.size());
  const int n = static_cast<int>(new_values.size());
  // The sizes are checked before the U test is considered, so a single value on either side ends
  // here with `significant` left as it was initialized.
  if (m < 2 || n < 2) {
    row.test = NoiseTest::too_few;
  } else if (smallest_mann_whitney_p(m, n) < kCompareAlpha) {
    // Reached only when the most extreme ordering of m and n values could give a p below the
    // level. At 3 against 3 the least two-sided p is 2/20 = 0.1, while at 4 against 4 it is 2/70,
    // about 0.029. Testing without this check would make small samples read "same" whatever their
    // values.
    row.test = NoiseTest::mann_whitney;
    // Both sides hold at least two values here, and the dereferences below count on a result being
    // returned for such samples.
    const auto u = mann_whitney_u(old_values, new_values);
    row.p_value = u->p_value;
    row.exact = u->exact;
    row.significant = u->p_value < kCompareAlpha;
  } else {
    row.test = NoiseTest::ranges;
    // Significant when one range lies wholly beyond the other, in either direction. Old values
    // from 1.0 to 1.2 against new ones from 1.3 to 1.5 qualify, as 1.2 < 1.3; ranges that share an
    // end point count as overlapping because the comparison is strict.
    row.significant = row.old_stats.max < row.new_stats.min || row.new_stats.max < row.old_stats.min;
  }
  return row;
}

// Splits the keys of two runs into those both have, those only the old run has and those only the
// new one has. Rows follow the iteration order of the old run, and the two leftover lists that of
// their own run.
RunComparison compare_runs(const Measurements& old_run, const Measurements& new_run) {
  RunComparison comparison;
  for (const auto& [key, values] : old_run) {
    const auto other = new_run.find(key);
    if (other == new_run.end()) {
      comparison.only_in_old.push_back(key);
    } else if (!values.empty() && !other->second.empty()) {
      comparison.rows.push_back(compare_measurement(key, values, other->second));
    }
  }
  for (const auto& [key, values] : new_run) {
    if (old_run.find(key) == old_run.end()) {
      comparison.only_in_new.push_back(key);
    }
  }
  return comparison;
}

// Folds keys into one line per program. Keys of one program with quantity A at 1, 2 and 4 and
// quantity B at 8 become "A at t/P 1,2,4; B at t/P 8" followed by "(4)", the number of keys
// folded. Unsorted keys would yield several lines for one program.
std::vector<std::string> only_in_lines(const std::vector<MeasurementKey>& keys,
                                       std::string_view side) {
  // Keys come sorted by program, then quantity, then count.
  std::vector<std::string> lines;
  // There is no increment here because the innermost loop moves `i` for all three loops. Each pass
  // starts on a key that matches its own program and quantity, so at least one key is consumed and
  // the loops end.
  for (std::size_t i = 0; i < keys.size();) {
    const Program program = keys[i].program;
    std::string parts;
    std::size_t in_program = 0;
    while (i < keys.size() && keys[i].program == program) {
      const Quantity quantity = keys[i].quantity;
      std::string counts;
      // The program is compared again along with the quantity, because the next program may begin
      // with the same quantity and its counts must not join this group.
      for (; i < keys.size() && keys[i].program == program && keys[i].quantity == quantity; ++i) {
        counts += (counts.empty() ? "" : ",") + std::to_string(keys[i].count);
        ++in_program;
      }
      parts += fmt::format("{}{} at t/P {}", parts.empty() ? "" : "; ", quantity_name(quantity),
                           counts);
    }
    lines.push_back(fmt::format("only in {}: {} {} ({})", side, suite::program_name(program),
                                parts, in_program));
  }
  return lines;
}

// Explains what "same" means in the table, once for each distinct pair of sample counts and in
// order of first appearance. One row can stand for all others with its counts because
// compare_measurement chooses the test from the sizes alone.
std::vector<std::string> same_meanings(const std::vector<MeasurementComparison>& rows) {
  std::vector<std::pair<std::size_t, std::size_t>> seen;
  std::vector<std::string> lines;
  for (const auto& row : rows) {
    const std::pair counts{row.old_stats.count, row.new_stats.count};
    // A linear search is enough to drop repeats and keeps the first-seen order. The pair is
    // ordered, so 3 against 5 and 5 against 3 get a line each.
    if (std::ranges::find(seen, counts) != seen.end()) {
      continue;
    }
    seen.push_back(counts);
    const std::string prefix =
        fmt::format("\"same\" at {} against {} samples: ", counts.first, counts.second);
    switch (row.test) {
      case NoiseTest::too_few:
        lines.push_back(prefix + "not tested; one sample has no spread, so any ratio reads "
                                 "\"same\"");
        break;
      case NoiseTest::ranges:
        lines.push_back(prefix + "the min-max ranges overlap (too few samples for the U test)");
        break;
      case NoiseTest::mann_whitney:
        lines.push_back(prefix + fmt::format("Mann-Whitney U p >= {}", kCompareAlpha));
        break;
    }
  }
  return lines;
}

// Returns a note only when the quick flag or the repetitions differ. An old quick run with one
// repetition is described as "--quick, 1 repetition" and a full one with five as "5 repetitions".
std::optional<std::string> settings_reason(const SettingsRecord& old_settings,
                                           const SettingsRecord& new_settings) {
  if (old_settings.quick == new_settings.quick &&
      old_settings.repetitions == new_settings.repetitions) {
    return std::nullopt;
  }
  const auto describe = [](const SettingsRecord& s) {
    return fmt::format("{}{} repetition{}", s.quick ? "--quick, " : "", s.repetitions,
                       s.repetitions == 1 ? "" : "s");
  };
  return fmt::format("NOTE the runs differ in --quick or repetitions (old {}, new {}): the likely "
                     "reason for measurements in one run only and for verdicts without a test",
                     describe(old_settings), describe(new_settings));
}

namespace {

// The regression rule shared by both kinds of comparison: out of the noise, with a known ratio,
// and strictly above the margin. At 5 percent the limit is 1.05, so a ratio of 1.08 is a
// regression, while 1.04 is still called slower but does not count. A margin of 0 still needs a
// ratio above 1.
bool slower_beyond(bool significant, std::optional<double> ratio, double percent) {
  return significant && ratio && *ratio > 1.0 + percent / 100.0;
}

std::string verdict_of(bool significant, std::optional<double> ratio) {
  // A significant result can still have equal medians, as the tests look at more than the median.
  // Without the check for exactly 1.0 such a row would fall through to "faster".
  if (!significant || !ratio || *ratio == 1.0) {
    return "same";
  }
  return *ratio > 1.0 ? "slower" : "faster";
}

}  // namespace

bool is_regression(const MeasurementComparison& row, double percent) {
  return slower_beyond(row.significant, row.ratio, percent);
}

std::string verdict(const MeasurementComparison& row) { return verdict_of(row.significant, row.ratio); }

// Judges a new run by two means: the history rule on the medians of past runs, and a plain sample
// comparison against all past values pooled. Both outcomes are kept in the row, but only one of
// them sets `significant`.
HistoryComparison compare_with_history(const MeasurementKey& key,
                                       const std::vector<double>& run_medians,
                                       const std::vector<double>& history_samples,
                                       const std::vector<double>& new_values) {
  HistoryComparison row;
  row.key = key;
  row.new_stats = suite::summarize(new_values);
  row.history_runs = run_medians.size();
  if (!run_medians.empty()) {
    row.history_median_seconds = suite::median_of(run_medians);
  }
  // This guard covers a history median of zero; the ratio then stays unset and the verdict is
  // "same".
  if (row.history_median_seconds > 0.0) {
    row.ratio = row.new_stats.median / row.history_median_seconds;
  }
  // Computed even when the history rule will decide, because the table shows the test and its p
  // value in every row.
  row.samples = compare_measurement(key, history_samples, new_values);
  row.judged_by_rule = run_medians.size() >= kLeastHistoryRuns;
  // The rule is evaluated only with enough runs behind it; below that number `outside` is false
  // and means "not judged", which is why the table checks `judged_by_rule` first.
  row.outside = row.judged_by_rule && outside_history(row.new_stats.median, run_medians);
  // The two criteria replace each other and are not combined: once there are enough runs, a
  // significant sample test alone no longer makes a row slower or faster.
  row.significant = row.judged_by_rule ? row.outside : row.samples.significant;
  return row;
}

bool is_regression(const HistoryComparison& row, double percent) {
  return slower_beyond(row.significant, row.ratio, percent);
}

std::string verdict(const HistoryComparison& row) { return verdict_of(row.significant, row.ratio); }

namespace {

// The header of a comparison: the two files, what differs between their
// machines, builds and settings, and whether each run is fit for a verdict.
// Returns the reasons a run is unfit, for the regression verdict.
std::vector<std::string> print_runs_compared(const SavedRun& old_run, const SavedRun& new_run,
                                             std::FILE* out) {
  fmt::print(out, "Comparing\n  old: {}\n  new: {}\n", old_run.file.string(),
             new_run.file.string());
  const auto differences = context_differences(old_run.context, new_run.context);
  // Only the context is looked at here, so this line can be followed by DIFFERS lines about the
  // run settings.
  if (differences.empty()) {
    fmt::print(out, "Same machine, build and pinning.\n");
  }
  for (const auto& difference : differences) {
    fmt::print(out, "DIFFERS {}\n", difference);
  }
  for (const auto& difference : settings_differences(old_run.settings, new_run.settings)) {
    fmt::print(out, "DIFFERS {}\n", difference);
  }
  // A run that broke off or failed its checks measured something else than
  // what it set out to: no verdict on regressions can rest on it.
  std::vector<std::string> unfit;
  // The pairs hold pointers, so the runs are not copied into the list. An empty fault text means
  // the run is fit; otherwise the same text goes to the header now and into the final verdict
  // later.
  for (const auto& [which, run] : {std::pair{"old", &old_run}, std::pair{"new", &new_run}}) {
    if (const std::string fault = status_fault(run->status); !fault.empty()) {
      fmt::print(out, "WARNING the {} run {}\n", which, fault);
      unfit.push_back(fmt::format("the {} run {}", which, fault));
    }
  }
  for (const auto& [which, run] : {std::pair{"old", &old_run}, std::pair{"new", &new_run}}) {
    if (const auto& journal = run->journal) {
      fmt::print(out, "NOTE the {} run is read from its journal {}, which holds {} runs; its "
                      "results.json, a snapshot, holds {}\n",
                 which, journal->file.filename().string(), journal->journal_runs,
                 journal->snapshot_runs);
    }
  }
  if (const auto reason = settings_reason(old_run.settings, new_run.settings)) {
    fmt::print(out, "{}\n", *reason);
  }
  fmt::print(out, "\n");
  return unfit;
}

// Both tables use these labels. `exact` is read only for the U test, the one branch that sets it.
const char* test_name(const MeasurementComparison& row) {
  if (row.test == NoiseTest::mann_whitney) {
    return row.exact ? "U exact" : "U normal";
  }
  return row.test == NoiseTest::ranges ? "ranges" : "too few";
}

// The table of every measurement both runs have, new against old, with
// the test and its verdict; `regressions` gets each one slower than the
// margin (when one is given) and out of the noise.
Table comparison_table(const RunComparison& comparison,
                       std::optional<double> fail_on_regression_percent,
                       std::vector<std::string>& regressions) {
  Table table;
  table.title = "Per measurement: medians over the repetitions, new / old";
  table.columns = {{"program", Align::left}, {"quantity", Align::left}, {"t/P", Align::right},
                   {"n old", Align::right},  {"n new", Align::right},   {"old median s", Align::right},
                   {"new median s", Align::right}, {"new/old", Align::right},
                   {"test", Align::left},    {"p", Align::right},       {"verdict", Align::left}};
  // Old and new medians are gathered together so that one TimeColumn formats both columns and
  // their figures can be compared directly.
  std::vector<double> medians;
  for (const auto& row : comparison.rows) {
    medians.insert(medians.end(), {row.old_stats.median, row.new_stats.median});
  }
  const TimeColumn time = time_column(medians);
  // Columns are addressed by position: 5 and 6 are the two medians. Inserting a column before them
  // means moving these indices as well as the cells of each row below.
  table.columns[5].header = time.header("old median");
  table.columns[6].header = time.header("new median");
  for (const auto& row : comparison.rows) {
    std::string judged = verdict(row);
    // The mark is added to the verdict, giving "slower REGRESSION". Without a margin no row is
    // marked and `regressions` stays empty.
    if (fail_on_regression_percent && is_regression(row, *fail_on_regression_percent)) {
      judged += " REGRESSION";
      regressions.push_back(key_text(row.key));
    }
    table.rows.push_back({std::string(suite::program_name(row.key.program)),
                          std::string(quantity_name(row.key.quantity)),
                          std::to_string(row.key.count), std::to_string(row.old_stats.count),
                          std::to_string(row.new_stats.count), time.cell(row.old_stats.median),
                          time.cell(row.new_stats.median), ratio_cell(row.ratio),
                          test_name(row),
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
  for (const auto& line : same_meanings(comparison.rows)) {
    table.notes.push_back(line);
  }
  for (const auto& line : only_in_lines(comparison.only_in_old, "old")) {
    table.notes.push_back(line);
  }
  for (const auto& line : only_in_lines(comparison.only_in_new, "new")) {
    table.notes.push_back(line);
  }
  return table;
}

void print_regime_changes(const SavedRun& old_run, const SavedRun& new_run, std::FILE* out) {
  // A run without regime data prints nothing at all, which keeps it apart from the message below
  // that both runs were compared and agree.
  if (old_run.regimes.empty() || new_run.regimes.empty()) {
    return;
  }
  const auto changes = regime_changes(old_run.regimes, new_run.regimes);
  if (changes.empty()) {
    fmt::print(out, "\nNo point changed regime in the cost model.\n");
    return;
  }
  fmt::print(out, "\nChanged regime in the cost model (old -> new):\n");
  for (const auto& change : changes) {
    fmt::print(out, "  REGIME {}\n", change);
  }
}

// The verdict on regressions, when a margin was given: 1 when a run is
// unfit for one or a measurement regressed.
int print_regression_verdict(std::optional<double> fail_on_regression_percent,
                             const std::vector<std::string>& unfit,
                             const std::vector<std::string>& regressions, std::FILE* out) {
  // Without a margin the status is 0 even when a run is unfit; the warning in the header is then
  // the only sign.
  if (!fail_on_regression_percent) {
    return 0;
  }
  // Checked before the regressions, so an unfit run gives 1 whether or not any measurement was
  // slower. The table has already been printed by then.
  if (!unfit.empty()) {
    fmt::print(out, "\nNo verdict on regressions: {}.\n", fmt::join(unfit, "; "));
    return 1;
  }
  if (regressions.empty()) {
    fmt::print(out, "\nNo measurement slower by more than {}%.\n", *fail_on_regression_percent);
    return 0;
  }
  fmt::print(out, "\n{} measurement{} slower by more than {}%.\n", regressions.size(),
             regressions.size() == 1 ? "" : "s", *fail_on_regression_percent);
  return 1;
}

int compare_and_print(const std::filesystem::path& old_path, const std::filesystem::path& new_path,
                      std::optional<double> fail_on_regression_percent, std::FILE* out,
                      std::FILE* err) {
  // The margin is checked before any file is read, so a bad option yields status 2 with nothing
  // written to `out`.
  if (fail_on_regression_percent && !regression_margin_allowed(*fail_on_regression_percent)) {
    fmt::print(err, "bench-report compare: --fail-on-regression {} is not a percentage from 0 "
                    "to 10000\n",
               *fail_on_regression_percent);
    return 2;
  }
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
  const std::vector<std::string> unfit = print_runs_compared(*old_run, *new_run, out);
  std::vector<std::string> regressions;
  // Building the table also fills `regressions`, so this must come before the verdict, which would
  // otherwise count none.
  fmt::print(out, "{}",
             render_text(comparison_table(compare_runs(old_run->measurements,
                                                       new_run->measurements),
                                          fail_on_regression_percent, regressions)));
  print_regime_changes(*old_run, *new_run, out);
  return print_regression_verdict(fail_on_regression_percent, unfit, regressions, out);
}

// The table of every measurement of the new run that the history has,
// against the history's runs; `regressions` gets each one slower than the
// margin (when one is given) and standing out.
Table history_table(const std::vector<HistoryComparison>& rows,
                    const std::vector<MeasurementKey>& not_in_history,
                    std::optional<double> fail_on_regression_percent,
                    std::vector<std::string>& regressions) {
  Table table;
  table.title = "Per measurement: the new run's median against the history's median of its runs' "
                "medians";
  table.columns = {{"program", Align::left},        {"quantity", Align::left},
                   {"t/P", Align::right},           {"runs", Align::right},
                   {"n new", Align::right},         {"history median", Align::right},
                   {"new median", Align::right},    {"new/history", Align::right},
                   {"history rule", Align::left},   {"samples test", Align::left},
                   {"p", Align::right},             {"verdict", Align::left}};
  std::vector<double> medians;
  for (const auto& row : rows) {
    medians.insert(medians.end(), {row.history_median_seconds, row.new_stats.median});
  }
  const TimeColumn time = time_column(medians);
  table.columns[5].header = time.header("history median");
  table.columns[6].header = time.header("new median");
  for (const auto& row : rows) {
    std::string judged = verdict(row);
    if (fail_on_regression_percent && is_regression(row, *fail_on_regression_percent)) {
      judged += " REGRESSION";
      regressions.push_back(key_text(row.key));
    }
    // Too few runs takes precedence over the other two labels, since `outside` carries no
    // judgement in that case.
    const std::string rule = !row.judged_by_rule ? fmt::format("< {} runs", kLeastHistoryRuns)
                             : row.outside       ? "outside"
                                                 : "within";
    table.rows.push_back({std::string(suite::program_name(row.key.program)),
                          std::string(quantity_name(row.key.quantity)),
                          std::to_string(row.key.count), std::to_string(row.history_runs),
                          std::to_string(row.new_stats.count),
                          time.cell(row.history_median_seconds), time.cell(row.new_stats.median),
                          ratio_cell(row.ratio), rule, test_name(row.samples),
                          row.samples.p_value ? fmt::format("{:.4f}", *row.samples.p_value) : "-",
                          judged});
  }
  table.notes.push_back(fmt::format(
      "with {} runs or more the history rule decides: the new median stands out when it is more "
      "than {} median absolute deviations from the runs' medians' median and at least {} % off "
      "it; with fewer runs the samples test does, the new run's values against all the "
      "history's as compare sets two runs",
      kLeastHistoryRuns, kOutlierDeviations, 100.0 * kOutlierRelative));
  if (fail_on_regression_percent) {
    table.notes.push_back(fmt::format("REGRESSION: slower by more than {}% and standing out",
                                      *fail_on_regression_percent));
  }
  for (const auto& line : only_in_lines(not_in_history, "the new run")) {
    table.notes.push_back(line);
  }
  return table;
}

// Loads the new run, opens the history, fetches the baseline of the same host and compares key by
// key. A failure in any of these steps prints one line on `err` and returns 2 before anything is
// written to `out`.
int compare_with_history_and_print(const std::filesystem::path& new_path,
                                   const std::filesystem::path& history,
                                   std::optional<double> fail_on_regression_percent,
                                   std::FILE* out, std::FILE* err) {
  if (fail_on_regression_percent && !regression_margin_allowed(*fail_on_regression_percent)) {
    fmt::print(err, "bench-report compare: --fail-on-regression {} is not a percentage from 0 "
                    "to 10000\n",
               *fail_on_regression_percent);
    return 2;
  }
  std::string error;
  const auto new_run = load_saved_run(new_path, error);
  if (!new_run) {
    fmt::print(err, "bench-report compare: {}\n", error);
    return 2;
  }
  HistoryOptions options;
  // A comparison only reads past runs, so a mistyped path should give an error and not leave a
  // new, empty history behind.
  options.create = false;
  std::optional<HistoryDb> database = HistoryDb::open(history, options, error);
  if (!database) {
    fmt::print(err, "bench-report compare: {}\n", error);
    return 2;
  }
  const std::string host = new_run->context.host;
  std::error_code fs_error;
  // The id lets the baseline leave this run out; if it were already recorded, it would otherwise
  // be compared partly with itself. The folder is made absolute and normalized so that "out/./r1"
  // and "out/r1" give the same id. The overload with an error code reports failure without
  // throwing.
  const std::string run_id = run_id_of(
      host, std::filesystem::absolute(new_run->file.parent_path(), fs_error).lexically_normal());
  const auto baseline = database->baseline(host, run_id, error);
  if (!baseline) {
    fmt::print(err, "bench-report compare: {}: {}\n", history.string(), error);
    return 2;
  }
  // Having nothing to compare with is not an error: the status is 0 even when a margin was given,
  // and the new run's own status is not examined.
  if (baseline->empty()) {
    fmt::print(out, "The history {} holds no complete, validated run of host {} but this one: "
                    "nothing to compare with.\n",
               history.string(), host);
    return 0;
  }
  std::vector<HistoryComparison> rows;
  std::vector<MeasurementKey> not_in_history;
  std::size_t most_runs = 0;
  for (const auto& measured : new_run->measurements) {
    const MeasurementKey& key = measured.first;
    const std::vector<double>& values = measured.second;
    // The baseline stores program and quantity as text, so the key's names are compared with it,
    // along with the count.
    const auto recorded = std::ranges::find_if(*baseline, [&key](const HistoryBaseline& b) {
      return b.program == suite::program_name(key.program) &&
             b.quantity == quantity_name(key.quantity) && b.threads_or_ranks == key.count;
    });
    if (recorded == baseline->end()) {
      not_in_history.push_back(key);
    } else if (!values.empty()) {
      rows.push_back(compare_with_history(key, recorded->run_medians_seconds,
                                          recorded->samples_seconds, values));
      // Measurements can have different numbers of past runs. With 6 for one and 4 for another the
      // header says "up to 6", which is why this loop runs before the header is printed.
      most_runs = std::max(most_runs, recorded->run_medians_seconds.size());
    }
  }
  fmt::print(out, "Comparing\n  new: {}\n  against: the history {}, up to {} complete, validated "
                  "runs of host {}\n",
             new_run->file.string(), history.string(), most_runs, host);
  std::vector<std::string> unfit;
  if (const std::string fault = status_fault(new_run->status); !fault.empty()) {
    fmt::print(out, "WARNING the new run {}\n", fault);
    unfit.push_back(fmt::format("the new run {}", fault));
  }
  fmt::print(out, "\n");
  std::vector<std::string> regressions;
  fmt::print(out, "{}",
             render_text(history_table(rows, not_in_history, fail_on_regression_percent,
                                       regressions)));
  return print_regression_verdict(fail_on_regression_percent, unfit, regressions, out);
}

// Runs `compare`, turning a failed write into its status: the comparison is
// only given when all of it reached its reader.
template <typename Compare>
int compare_to_end(Compare compare, std::FILE* out, std::FILE* err) {
  // Starts as a failure; the value is replaced only when the comparison returns normally.
  int status = 2;
  try {
    status = compare();
  } catch (const std::exception& failure) {
    // fmt throws when a write to `out` fails; nothing else here should.
    fmt::print(err, "bench-report compare: {}\n", failure.what());
    return 2;
  }
  // Output may still sit in the stream's buffer, so a full disk can show up only at the flush;
  // ferror also catches an earlier failed write. Either one overrides a status of 0 or 1.
  if (std::fflush(out) != 0 || std::ferror(out) != 0) {
    fmt::print(err, "bench-report compare: cannot write the comparison: {}\n",
               std::strerror(errno));
    return 2;
  }
  return status;
}

}  // namespace

// Both ends are allowed. The finite check turns away NaN and infinity, which a number parsed from
// text can be.
bool regression_margin_allowed(double percent) {
  return std::isfinite(percent) && percent >= 0.0 && percent <= kLargestRegressionMargin;
}

int run_compare(const std::filesystem::path& old_path, const std::filesystem::path& new_path,
                std::optional<double> fail_on_regression_percent, std::FILE* out, std::FILE* err) {
  // The lambda captures by reference, which holds because compare_to_end calls it before
  // returning.
  return compare_to_end(
      [&] { return compare_and_print(old_path, new_path, fail_on_regression_percent, out, err); },
      out, err);
}

int run_compare_with_history(const std::filesystem::path& new_path,
                             const std::filesystem::path& history,
                             std::optional<double> fail_on_regression_percent, std::FILE* out,
                             std::FILE* err) {
  return compare_to_end(
      [&] {
        return compare_with_history_and_print(new_path, history, fail_on_regression_percent, out,
                                              err);
      },
      out, err);
}

}  // namespace report
