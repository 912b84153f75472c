#include "report/compare/compare.hpp"

#include <fmt/format.h>

#include <fcntl.h>
#include <fmt/ranges.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cmath>
#include <cstring>
#include <stdexcept>

#include "unique-fd.hpp"

#include "report/analysis/mann_whitney.hpp"
#include "report/render/report_tables.hpp"
#include "report/render/tables.hpp"
#include "report/render/units.hpp"
#include "report/results/schema.hpp"

namespace report {

namespace {

std::string key_text(const MeasurementKey& key) {
  return fmt::format("{} {} {}", suite::program_name(key.program), quantity_name(key.quantity),
                     key.count);
}

std::string field_text(const Json& value) {
  return value.is_string() ? value.get<std::string>() : value.dump();
}

// "group: field old -> new" for every field of the two records' JSON that
// differs.
void add_differences(const char* group, const std::vector<const char*>& fields, const Json& a_all,
                     const Json& b_all, std::vector<std::string>& differences) {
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

namespace {

// The whole of a regular file, read without blocking on a FIFO or a device
// that would never end: anything but a regular file is refused.
std::optional<std::string> read_regular_file(const std::filesystem::path& file,
                                             std::string& error) {
  UniqueFd fd(::open(file.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC));
  struct stat status {};
  if (!fd.valid() || ::fstat(fd.get(), &status) != 0) {
    error = fmt::format("cannot read {}: {}", file.string(), std::strerror(errno));
    return std::nullopt;
  }
  if (!S_ISREG(status.st_mode)) {
    error = fmt::format("cannot read {}: not a regular file", file.string());
    return std::nullopt;
  }
  std::string text;
  char chunk[65536];
  for (;;) {
    const ssize_t got = ::read(fd.get(), chunk, sizeof chunk);
    if (got < 0 && errno == EINTR) {
      continue;
    }
    if (got < 0) {
      error = fmt::format("cannot read {}: {}", file.string(), std::strerror(errno));
      return std::nullopt;
    }
    if (got == 0) {
      return text;
    }
    text.append(chunk, static_cast<std::size_t>(got));
  }
}

// What a sample's time may be: a finite number of seconds above zero; a
// barrier wait may be zero (the thread that arrives last waits for nobody).
std::string time_fault(const Sample& sample) {
  if (!std::isfinite(sample.seconds) || sample.seconds < 0.0) {
    return "seconds must be a finite number of seconds, not negative";
  }
  if (sample.seconds == 0.0 && sample.quantity != Quantity::barrier_wait) {
    return "seconds must be above zero";
  }
  return "";
}

RunStatus status_of(const Json& document) {
  RunStatus status;
  read_field(document, "complete", status.complete);
  read_field(document, "interrupted", status.interrupted);
  read_field(document, "interrupt_signal", status.interrupt_signal);
  read_field(document, "state", status.state);
  read_field(document, "steps_done", status.steps_done);
  read_field(document, "steps_planned", status.steps_planned);
  if (const Json* validation = suite::field_of(document, "validation")) {
    read_field(*validation, "passed", status.validated);
  }
  return status;
}

}  // namespace

std::string status_fault(const RunStatus& status) {
  const std::string steps =
      fmt::format("{} of {} steps done", status.steps_done, status.steps_planned);
  if (!status.complete) {
    if (status.interrupt_signal != 0) {
      return fmt::format("interrupted by signal {}, {}", status.interrupt_signal, steps);
    }
    if (status.state == "unfinished") {
      return fmt::format("unfinished (still running, or killed before its end), {}", steps);
    }
    return fmt::format("not complete, {}", steps);
  }
  if (!status.validated) {
    return "did not validate (a run failed or its output was wrong)";
  }
  return "";
}

std::optional<SavedRun> load_saved_run(const std::filesystem::path& folder_or_file,
                                       std::string& error) {
  std::error_code fs_error;
  const std::filesystem::path file = std::filesystem::is_directory(folder_or_file, fs_error)
                                         ? folder_or_file / "results.json"
                                         : folder_or_file;
  const std::optional<std::string> text = read_regular_file(file, error);
  if (!text) {
    return std::nullopt;
  }
  Json document;
  try {
    document = Json::parse(*text);
  } catch (const Json::parse_error& parse_error) {
    // nlohmann's what() is "[json.exception.parse_error.101] parse error at
    // line L, column C: ...": the position is the part worth reading.
    std::string what = parse_error.what();
    const auto words = what.find("parse error");
    error = fmt::format("{}: not valid JSON: {}", file.string(),
                        words == std::string::npos ? what : what.substr(words));
    return std::nullopt;
  }
  const Json* samples = suite::field_of(document, "samples");
  if (samples == nullptr || !samples->is_array()) {
    error = fmt::format("{} is not a bench-report results.json (no \"samples\" list)",
                        file.string());
    return std::nullopt;
  }
  std::vector<Sample> read;
  for (const Json& entry : *samples) {
    Sample sample;
    try {
      sample = entry.get<Sample>();
    } catch (const std::invalid_argument&) {
      error = fmt::format("{}: a sample that is not a known program, an int setting, "
                          "repetition and index, a known quantity and seconds: {}",
                          file.string(), entry.dump());
      return std::nullopt;
    }
    if (const std::string fault = time_fault(sample); !fault.empty()) {
      error = fmt::format("{}: a sample whose {}: {}", file.string(), fault, entry.dump());
      return std::nullopt;
    }
    read.push_back(std::move(sample));
  }
  SavedRun run;
  run.file = file;
  run.measurements = measurements_from_samples(read);
  run.regimes = regimes_of(document);
  run.status = status_of(document);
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
  static const std::vector<std::pair<const char*, std::vector<const char*>>> groups = {
      {"machine",
       {"host", "cpu_model", "packages", "cores", "usable_cores", "hardware_threads", "numa_nodes",
        "caches", "memory_bytes", "kernel", "governor"}},
      {"build", {"compiler", "build_type", "cxx_flags", "openmp_version", "mpi_version"}},
      {"pinning", {"pinned", "omp_settings"}},
      {"huge pages", {"huge_pages", "glibc_tunables", "transparent_huge_pages"}},
  };
  std::vector<std::string> differences;
  const Json a(old_context);
  const Json b(new_context);
  for (const auto& [group, fields] : groups) {
    add_differences(group, fields, a, b, differences);
  }
  return differences;
}

MeasurementComparison compare_measurement(const MeasurementKey& key,
                                          const std::vector<double>& old_values,
                                          const std::vector<double>& new_values) {
  MeasurementComparison row;
  row.key = key;
  row.old_stats = suite::summarize(old_values);
  row.new_stats = suite::summarize(new_values);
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
    row.significant = row.old_stats.max < row.new_stats.min || row.new_stats.max < row.old_stats.min;
  }
  return row;
}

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

std::vector<std::string> only_in_lines(const std::vector<MeasurementKey>& keys,
                                       std::string_view side) {
  // Keys come sorted by program, then quantity, then count.
  std::vector<std::string> lines;
  for (std::size_t i = 0; i < keys.size();) {
    const Program program = keys[i].program;
    std::string parts;
    std::size_t in_program = 0;
    while (i < keys.size() && keys[i].program == program) {
      const Quantity quantity = keys[i].quantity;
      std::string counts;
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

std::vector<std::string> same_meanings(const std::vector<MeasurementComparison>& rows) {
  std::vector<std::pair<std::size_t, std::size_t>> seen;
  std::vector<std::string> lines;
  for (const auto& row : rows) {
    const std::pair counts{row.old_stats.count, row.new_stats.count};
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

bool is_regression(const MeasurementComparison& row, double percent) {
  return row.significant && row.ratio && *row.ratio > 1.0 + percent / 100.0;
}

std::string verdict(const MeasurementComparison& row) {
  if (!row.significant || !row.ratio || *row.ratio == 1.0) {
    return "same";
  }
  return *row.ratio > 1.0 ? "slower" : "faster";
}

namespace {

int compare_and_print(const std::filesystem::path& old_path, const std::filesystem::path& new_path,
                      std::optional<double> fail_on_regression_percent, std::FILE* out,
                      std::FILE* err) {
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
  fmt::print(out, "Comparing\n  old: {}\n  new: {}\n", old_run->file.string(),
             new_run->file.string());
  const auto differences = context_differences(old_run->context, new_run->context);
  if (differences.empty()) {
    fmt::print(out, "Same machine, build and pinning.\n");
  }
  for (const auto& difference : differences) {
    fmt::print(out, "DIFFERS {}\n", difference);
  }
  for (const auto& difference : settings_differences(old_run->settings, new_run->settings)) {
    fmt::print(out, "DIFFERS {}\n", difference);
  }
  // A run that broke off or failed its checks measured something else than
  // what it set out to: no verdict on regressions can rest on it.
  std::vector<std::string> unfit;
  for (const auto& [which, run] : {std::pair{"old", &*old_run}, std::pair{"new", &*new_run}}) {
    if (const std::string fault = status_fault(run->status); !fault.empty()) {
      fmt::print(out, "WARNING the {} run {}\n", which, fault);
      unfit.push_back(fmt::format("the {} run {}", which, fault));
    }
  }
  if (const auto reason = settings_reason(old_run->settings, new_run->settings)) {
    fmt::print(out, "{}\n", *reason);
  }
  fmt::print(out, "\n");

  const RunComparison comparison = compare_runs(old_run->measurements, new_run->measurements);
  Table table;
  table.title = "Per measurement: medians over the repetitions, new / old";
  table.columns = {{"program", Align::left}, {"quantity", Align::left}, {"t/P", Align::right},
                   {"n old", Align::right},  {"n new", Align::right},   {"old median s", Align::right},
                   {"new median s", Align::right}, {"new/old", Align::right},
                   {"test", Align::left},    {"p", Align::right},       {"verdict", Align::left}};
  std::vector<double> medians;
  for (const auto& row : comparison.rows) {
    medians.insert(medians.end(), {row.old_stats.median, row.new_stats.median});
  }
  const TimeColumn time = time_column(medians);
  table.columns[5].header = time.header("old median");
  table.columns[6].header = time.header("new median");
  std::vector<std::string> regressions;
  for (const auto& row : comparison.rows) {
    const char* test = row.test == NoiseTest::mann_whitney
                           ? (row.exact ? "U exact" : "U normal")
                           : (row.test == NoiseTest::ranges ? "ranges" : "too few");
    std::string judged = verdict(row);
    if (fail_on_regression_percent && is_regression(row, *fail_on_regression_percent)) {
      judged += " REGRESSION";
      regressions.push_back(key_text(row.key));
    }
    table.rows.push_back({std::string(suite::program_name(row.key.program)),
                          std::string(quantity_name(row.key.quantity)),
                          std::to_string(row.key.count), std::to_string(row.old_stats.count),
                          std::to_string(row.new_stats.count), time.cell(row.old_stats.median),
                          time.cell(row.new_stats.median), ratio_cell(row.ratio), test,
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
  fmt::print(out, "{}", render_text(table));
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
  if (fail_on_regression_percent && !unfit.empty()) {
    fmt::print(out, "\nNo verdict on regressions: {}.\n", fmt::join(unfit, "; "));
    return 1;
  }
  if (fail_on_regression_percent) {
    if (regressions.empty()) {
      fmt::print(out, "\nNo measurement slower by more than {}%.\n", *fail_on_regression_percent);
    } else {
      fmt::print(out, "\n{} measurement{} slower by more than {}%.\n", regressions.size(),
                 regressions.size() == 1 ? "" : "s", *fail_on_regression_percent);
      return 1;
    }
  }
  return 0;
}

}  // namespace

bool regression_margin_allowed(double percent) {
  return std::isfinite(percent) && percent >= 0.0 && percent <= kLargestRegressionMargin;
}

int run_compare(const std::filesystem::path& old_path, const std::filesystem::path& new_path,
                std::optional<double> fail_on_regression_percent, std::FILE* out, std::FILE* err) {
  int status = 2;
  try {
    status = compare_and_print(old_path, new_path, fail_on_regression_percent, out, err);
  } catch (const std::exception& failure) {
    // fmt throws when a write to `out` fails; nothing else here should.
    fmt::print(err, "bench-report compare: {}\n", failure.what());
    return 2;
  }
  // The comparison is only given when all of it reached its reader.
  if (std::fflush(out) != 0 || std::ferror(out) != 0) {
    fmt::print(err, "bench-report compare: cannot write the comparison: {}\n",
               std::strerror(errno));
    return 2;
  }
  return status;
}

}  // namespace report
