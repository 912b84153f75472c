#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <vector>


namespace report {

// One measurement of a run as the history keeps it: its statistics as
// results.json wrote them and its values in the order of the repetitions.
struct RecordedMeasurement {
  std::string program;
  std::string quantity;  // "time", "barrier_longest", ...
  int threads_or_ranks = 1;
  double median_seconds = 0.0;
  std::optional<double> interval_low_seconds;  // the median's interval; none below 2 values
  std::optional<double> interval_high_seconds;
  std::vector<double> samples_seconds;
};

// One run as the history keeps it, every field taken from its results.json.
struct RecordedRun {
  // "<host>/<folder name>": the folder's name is the run's start stamp,
  // unique under one --out folder, and the host tells machines apart.
  std::string run_id;
  std::string folder;      // absolute, as it was when recorded
  std::string started_at;  // local time with its UTC offset, as written
  std::optional<long long> started_epoch_seconds;  // the same instant, for ordering
  std::string host;
  std::string node;  // the Slurm job's node list; "" outside an allocation
  std::string cpu_model;
  int cores = 0;
  std::string kernel;
  std::string compiler;
  std::string tool_version;
  std::string settings_json;
  std::string state;           // complete, interrupted, unfinished
  std::string timing_verdict;  // clean, disturbed, ...
  bool validated = false;
  long long checks_failed = 0;
  std::vector<RecordedMeasurement> measurements;
};

// "2026-12-24T20:31:17+0100" as seconds since the epoch; nullopt for any
// other text.
std::optional<long long> epoch_seconds_of(const std::string& started_at);

// The same stamp's wall clock where the run started, as seconds of a
// calendar read as UTC ("2026-12-24T20:31:17+0100" as 20:31:17 on that
// day): what a time axis shows as the run's local time.
std::optional<long long> local_clock_seconds_of(const std::string& started_at);

// The id a run is kept under: "<host>/<name of its folder>".
std::string run_id_of(const std::string& host, const std::filesystem::path& folder);

// The run in `folder` (or the results.json given), read through
// load_saved_run and the document it read; nullopt with the reason in
// `error` when it cannot be. `recorded_folder` is the folder's name to
// record when it is read through another path (the driver reads its own
// folder through its descriptor, which follows the folder if it is moved);
// empty: the folder read.
std::optional<RecordedRun> recorded_run_of(const std::filesystem::path& folder_or_file,
                                           std::string& error,
                                           const std::filesystem::path& recorded_folder = {});

}  // namespace report
