/*
 * Turns one saved run on disk into the record that the history keeps of it. recorded_run_of loads
 * the run through load_saved_run, parses the same file again as plain JSON for the fields it reads
 * straight from the document, and adds one measurement per entry of the loaded run. Start stamps
 * go through one parser, which serves both the UTC instant and the local clock reading. A run that
 * cannot be loaded or parsed gives nullopt, while a section the document lacks leaves its fields
 * at their defaults.
 */
#include "report/history/recorded_run.hpp"

#include <fmt/format.h>

#include <cstdio>
#include <ctime>
#include <fstream>
#include <sstream>

#include "report/records/samples.hpp"
#include "report/results/json.hpp"
#include "report/results/saved_run.hpp"
#include "suite/statistics.hpp"

namespace report {

namespace {

// The statistics results.json wrote for one measurement; nullopt when the
// document has none for it (then they are worked out from its values as
// the writer does).
const Json* written_statistics(const Json& document, const MeasurementKey& key) {
  const Json* all = suite::field_of(document, "statistics");
  if (all == nullptr || !all->is_array()) {
    return nullptr;
  }
  for (const Json& entry : *all) {
    // Declared inside the loop so that nothing read from the previous entry can take part in this
    // entry's match.
    std::string program;
    std::string quantity;
    int count = 0;
    read_field(entry, "program", program);
    read_field(entry, "quantity", quantity);
    read_field(entry, "threads_or_ranks", count);
    if (program == suite::program_name(key.program) && quantity == quantity_name(key.quantity) &&
        count == key.count) {
      // Each entry of the outer "statistics" array holds its figures in an object of the same
      // name.
      return suite::field_of(entry, "statistics");
    }
  }
  return nullptr;
}

// The samples are copied either way. Statistics found in the document win as a whole: if they hold
// no median interval, the bounds stay empty and are not worked out from the values.
RecordedMeasurement measurement_of(const Json& document, const MeasurementKey& key,
                                   const std::vector<double>& values) {
  RecordedMeasurement measurement;
  measurement.program = std::string(suite::program_name(key.program));
  measurement.quantity = std::string(quantity_name(key.quantity));
  measurement.threads_or_ranks = key.count;
  measurement.samples_seconds = values;
  if (const Json* written = written_statistics(document, key)) {
    read_field(*written, "median", measurement.median_seconds);
    if (const Json* interval = suite::field_of(*written, "median_interval")) {
      measurement.interval_low_seconds = suite::number_field(*interval, "low");
      measurement.interval_high_seconds = suite::number_field(*interval, "high");
    }
    return measurement;
  }
  const suite::Statistics computed = suite::summarize(values);
  measurement.median_seconds = computed.median;
  if (computed.median_interval) {
    measurement.interval_low_seconds = computed.median_interval->low;
    measurement.interval_high_seconds = computed.median_interval->high;
  }
  return measurement;
}

// A file that cannot be opened reads as empty text, which the parser rejects, so that case also
// ends in nullopt with `error` set.
std::optional<Json> parsed_document(const std::filesystem::path& file, std::string& error) {
  std::ifstream stream(file, std::ios::binary);
  std::stringstream text;
  text << stream.rdbuf();
  try {
    return Json::parse(text.str());
  } catch (const Json::exception& parse_error) {
    error = fmt::format("{}: {}", file.string(), parse_error.what());
    return std::nullopt;
  }
}

}  // namespace

namespace {

// A start stamp's local clock fields read as if they were UTC, and its
// offset from UTC in seconds; nullopt for any text but the stamp's form.
struct StampParts {
  long long local_clock_seconds = 0;
  long long offset_seconds = 0;
};

std::optional<StampParts> stamp_parts_of(const std::string& started_at) {
  std::tm fields{};
  char sign = 0;
  int offset_hours = 0;
  int offset_minutes = 0;
  int consumed = 0;
  // The %n is not counted among the nine conversions. It stores how much text was used, and
  // comparing that with the whole length rejects anything after the offset. When fewer than nine
  // match, the first test already decides.
  if (std::sscanf(started_at.c_str(), "%4d-%2d-%2dT%2d:%2d:%2d%c%2d%2d%n", &fields.tm_year,
                  &fields.tm_mon, &fields.tm_mday, &fields.tm_hour, &fields.tm_min,
                  &fields.tm_sec, &sign, &offset_hours, &offset_minutes, &consumed) != 9 ||
      static_cast<std::size_t>(consumed) != started_at.size() || (sign != '+' && sign != '-')) {
    return std::nullopt;
  }
  // std::tm counts years from 1900 and months from 0, so March, read as 3, becomes 2.
  fields.tm_year -= 1900;
  fields.tm_mon -= 1;
  // The sign covers the minutes as well as the hours: -0330 gives -(10800 + 1800) = -12600
  // seconds.
  const long long offset_seconds = (offset_hours * 3600LL + offset_minutes * 60LL) *
                                   (sign == '-' ? -1 : 1);
  // timegm reads the fields as UTC.
  return StampParts{static_cast<long long>(::timegm(&fields)), offset_seconds};
}

}  // namespace

// Stamps from different time zones become comparable here: 14:00:00+0200 and 12:00:00+0000 on the
// same day give the same number.
std::optional<long long> epoch_seconds_of(const std::string& started_at) {
  const std::optional<StampParts> parts = stamp_parts_of(started_at);
  if (!parts) {
    return std::nullopt;
  }
  // The local time is the offset ahead of UTC.
  return parts->local_clock_seconds - parts->offset_seconds;
}

// Leaves the offset out, so 14:00:00 gives the same number in any zone. That suits an axis of
// local times, but the difference between two hosts' values is not elapsed time.
std::optional<long long> local_clock_seconds_of(const std::string& started_at) {
  const std::optional<StampParts> parts = stamp_parts_of(started_at);
  return parts ? std::optional<long long>(parts->local_clock_seconds) : std::nullopt;
}

// Only the last component of the folder enters the id: host n1 with /runs/a7 gives n1/a7, and it
// stays the same when the parent folder is renamed.
std::string run_id_of(const std::string& host, const std::filesystem::path& folder) {
  return fmt::format("{}/{}", host, folder.filename().string());
}

// The contents come from `folder_or_file`; a `recorded_folder` that is not empty replaces the
// file's own folder in the record, and therefore in the run id too.
std::optional<RecordedRun> recorded_run_of(const std::filesystem::path& folder_or_file,
                                           std::string& error,
                                           const std::filesystem::path& recorded_folder) {
  const std::optional<SavedRun> saved = load_saved_run(folder_or_file, error);
  if (!saved) {
    return std::nullopt;
  }
  const std::optional<Json> document = parsed_document(saved->file, error);
  if (!document) {
    return std::nullopt;
  }
  std::error_code fs_error;
  // Made absolute and cleared of dot segments before the id is taken from it: under /d, a/../b
  // becomes /d/b and the id ends in b.
  const std::filesystem::path folder =
      std::filesystem::absolute(recorded_folder.empty() ? saved->file.parent_path() : recorded_folder,
                                fs_error)
          .lexically_normal();
  RecordedRun run;
  run.folder = folder.string();
  run.host = saved->context.host;
  run.run_id = run_id_of(run.host, folder);
  read_field(*document, "started_at", run.started_at);
  // A stamp in another form leaves this empty; the run is still recorded, with the text as it was
  // read.
  run.started_epoch_seconds = epoch_seconds_of(run.started_at);
  if (saved->context.slurm) {
    run.node = saved->context.slurm->node_list;
  }
  run.cpu_model = saved->context.topology.cpu_model;
  run.cores = saved->context.topology.cores;
  run.kernel = saved->context.kernel;
  run.compiler = saved->context.compiler;
  read_field(*document, "tool_version", run.tool_version);
  if (const Json* settings = suite::field_of(*document, "settings")) {
    // An indent of -1 keeps the settings on one line, and the replace handler substitutes invalid
    // UTF-8 where dump would otherwise throw.
    run.settings_json = settings->dump(-1, ' ', false, Json::error_handler_t::replace);
  }
  run.state = saved->status.state;
  if (const Json* timing = suite::field_of(*document, "timing")) {
    read_field(*timing, "verdict", run.timing_verdict);
  }
  run.validated = saved->status.validated;
  if (const Json* validation = suite::field_of(*document, "validation")) {
    read_field(*validation, "failed", run.checks_failed);
  }
  for (const auto& [key, values] : saved->measurements) {
    run.measurements.push_back(measurement_of(*document, key, values));
  }
  return run;
}

}  // namespace report
