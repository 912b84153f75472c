#pragma once

// The run history: an SQLite database with one row per run and one per
// measurement and sample of it, each run written whole in one transaction.
// The run folders stay the source of truth; the history is a side record
// that `history import` can rebuild from them.

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "report/history/recorded_run.hpp"
#include "report/history/sqlite.hpp"

namespace report {

// The version of the database's tables, kept in PRAGMA user_version: 0 is
// a new, empty file; each migration brings a file one version up.
inline constexpr int kHistorySchemaVersion = 1;

// How long a writer waits for another to finish before giving up: longer
// than recording any run takes, so that two runs ending at once both land.
inline constexpr std::chrono::milliseconds kHistoryBusyTimeout{5000};

// Beside the run folders under --out.
inline constexpr const char* kHistoryFileName = "history.sqlite";

// One step of the schema: the SQL that brings a file from `version - 1`
// to `version`.
struct HistoryMigration {
  int version;
  std::string_view sql;
};
std::span<const HistoryMigration> history_migrations();

struct HistoryOptions {
  std::chrono::milliseconds busy_timeout = kHistoryBusyTimeout;
  bool create = true;  // false: only a file that exists
  // The statfs(2) f_type of the file system holding the file; read there
  // when not given.
  std::optional<long> file_system_type;
};

enum class JournalMode { write_ahead_log, rollback };

// A filter of the trend; empty fields let everything through. Dates are
// YYYY-MM-DD and compared with the local date a run started on, both ends
// included.
struct TrendFilter {
  std::string host;
  std::string program;
  std::optional<int> threads_or_ranks;
  std::string since;
  std::string until;
};

// One run and measurement of the history.
struct TrendRow {
  std::string run_id;
  std::string started_at;
  std::string host;
  std::string state;
  std::string program;
  std::string quantity;
  int threads_or_ranks = 1;
  double median_seconds = 0.0;
  std::optional<double> interval_low_seconds;
  std::optional<double> interval_high_seconds;
  int repetitions = 0;
};

// One measurement of a host's recorded runs, for setting a new run against
// them: each run's median and every run's values together.
struct HistoryBaseline {
  std::string program;
  std::string quantity;
  int threads_or_ranks = 1;
  std::vector<double> run_medians_seconds;  // one per run, oldest first
  std::vector<double> samples_seconds;      // of all those runs
};

class HistoryDb {
 public:
  // Opens (or creates) the history at `path` (a file name, or an SQLite
  // "file:" URI) and brings its tables to kHistorySchemaVersion. nullopt,
  // with one line in `error`, for a file that is no database, one of a
  // later version, one that stays locked past the busy time-out, or one
  // that cannot be written when it needs migrating.
  static std::optional<HistoryDb> open(const std::filesystem::path& path,
                                       const HistoryOptions& options, std::string& error);

  // Write-ahead logging, or the rollback journal on a network file system.
  JournalMode journal_mode() const { return journal_mode_; }
  // Why the rollback journal is used ("... is on nfs ..."), or "".
  const std::string& notice() const { return notice_; }

  // Adds the run, or replaces the one of the same run_id, in one
  // transaction: on any failure the database keeps what it held, and
  // `error` says why in one line.
  bool record(const RecordedRun& run, std::string& error);

  // The filtered rows, oldest run first, then by program, quantity and
  // size; nullopt with the reason when they cannot be read.
  std::optional<std::vector<TrendRow>> trend(const TrendFilter& filter, std::string& error);

  // Every measurement of the runs of `host` that completed and validated,
  // but the run `except_run_id` (the run set against them), by program,
  // quantity and size; empty when the host has none.
  std::optional<std::vector<HistoryBaseline>> baseline(const std::string& host,
                                                       const std::string& except_run_id,
                                                       std::string& error);

  // The run as recorded, for reading a run back whole; nullopt when there
  // is none of that id.
  std::optional<RecordedRun> run(const std::string& run_id, std::string& error);

 private:
  HistoryDb(SqliteConnection connection, JournalMode mode, std::string notice)
      : connection_(std::move(connection)), journal_mode_(mode), notice_(std::move(notice)) {}
  SqliteConnection connection_;
  JournalMode journal_mode_;
  std::string notice_;
};

// The history's default place: beside the run folders under `out_root`.
std::filesystem::path default_history_path(const std::filesystem::path& out_root);

// The driver's hook at the end of a run: records the run whose results.json
// is read in `read_from` as the run of `folder` in the history at
// `history`. A fault is one line on `err`; the run folder and the run's exit
// status do not depend on it.
void record_run_in_history(const std::filesystem::path& history,
                           const std::filesystem::path& read_from,
                           const std::filesystem::path& folder, std::FILE* err);

}  // namespace report
