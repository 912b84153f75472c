/*
 * Stores runs, their measurements and single values in a SQLite file and reads them back as trend
 * rows, baselines or whole runs. HistoryDb::open settles the schema version, the journal mode and
 * the tables before it hands out an object, so the other methods can count on the tables being
 * there. Inside, a failing SQLite step throws SqliteError; the public methods catch it and turn it
 * into `error` text with an empty or false result. record_run_in_history puts reading, opening and
 * recording together for one run and prints whatever went wrong.
 */
#include "report/history/history_db.hpp"

#include <fmt/format.h>

#include <chrono>
#include <thread>

#include <array>
#include <cerrno>

#include "report/history/file_system.hpp"
#include "statement.hpp"

namespace report {

namespace {

// Version 1: a run's facts, its measurements and their values. Every table
// is keyed by the run's id, so that a run recorded again replaces itself.
constexpr std::string_view kVersion1 = R"sql(
CREATE TABLE runs (
  run_id TEXT PRIMARY KEY,
  folder TEXT NOT NULL,
  started_at TEXT NOT NULL,
  started_epoch_seconds INTEGER,
  host TEXT NOT NULL,
  node TEXT NOT NULL,
  cpu_model TEXT NOT NULL,
  cores INTEGER NOT NULL,
  kernel TEXT NOT NULL,
  compiler TEXT NOT NULL,
  tool_version TEXT NOT NULL,
  settings TEXT NOT NULL,
  state TEXT NOT NULL,
  timing_verdict TEXT NOT NULL,
  validated INTEGER NOT NULL,
  checks_failed INTEGER NOT NULL
);
CREATE TABLE measurements (
  run_id TEXT NOT NULL REFERENCES runs(run_id),
  program TEXT NOT NULL,
  quantity TEXT NOT NULL,
  threads_or_ranks INTEGER NOT NULL,
  median_seconds REAL NOT NULL,
  interval_low_seconds REAL,
  interval_high_seconds REAL,
  repetitions INTEGER NOT NULL,
  PRIMARY KEY (run_id, program, quantity, threads_or_ranks)
);
CREATE TABLE samples (
  run_id TEXT NOT NULL,
  program TEXT NOT NULL,
  quantity TEXT NOT NULL,
  threads_or_ranks INTEGER NOT NULL,
  repetition INTEGER NOT NULL,
  seconds REAL NOT NULL,
  PRIMARY KEY (run_id, program, quantity, threads_or_ranks, repetition),
  FOREIGN KEY (run_id, program, quantity, threads_or_ranks)
    REFERENCES measurements(run_id, program, quantity, threads_or_ranks)
);
CREATE INDEX runs_by_host ON runs(host, started_epoch_seconds);
)sql";

// Must stay in rising order of version: migrate() applies the entries as they stand, and the
// assertion below looks at the last one only. A schema change is a new entry at the end, with
// kHistorySchemaVersion raised to match; editing an old entry would not reach files that already
// have its version, as they skip it.
constexpr std::array<HistoryMigration, 1> kMigrations{{{1, kVersion1}}};
static_assert(kMigrations.back().version == kHistorySchemaVersion);

// Between two tries of a step SQLite answered "busy" without waiting.
constexpr std::chrono::milliseconds kBusyRetryPause{20};

// SQLite keeps this number in the database's header and gives 0 for a new file, which therefore
// gets every migration.
int user_version(sqlite3* connection) {
  Statement query(connection, "PRAGMA user_version");
  return query.step() ? static_cast<int>(query.integer(0)) : 0;
}

// Brings the file up to kHistorySchemaVersion in one transaction, read
// again inside it: another process may have migrated it meanwhile.
void migrate(sqlite3* connection) {
  // The tables and the version number are written under one transaction, so no other connection
  // can see the number raised without the tables it promises.
  WriteTransaction transaction(connection);
  const int found = user_version(connection);
  for (const HistoryMigration& migration : kMigrations) {
    // A new file has `found` 0, so version 1 is applied; when another process got there first,
    // `found` is 1, nothing matches and the commit changes nothing.
    if (migration.version > found) {
      execute_sql(connection, migration.sql);
      // A PRAGMA takes no bound parameter; the number is this table's
      // constant, never a value read from outside.
      execute_sql(connection, fmt::format("PRAGMA user_version = {}", migration.version));
    }
  }
  transaction.commit();
}

// Write-ahead logging lets a reader and a writer work at once and keeps a
// killed writer's pages out of the database; on a network file system its
// shared-memory index is not shared between hosts, so the rollback journal
// is used there.
JournalMode choose_journal(sqlite3* connection, std::optional<std::string_view> network) {
  // SQLite cannot switch to or from write-ahead logging inside a transaction, so this has to run
  // before migrate() begins one. Write-ahead logging is remembered in the file, so the network
  // case asks for DELETE outright to turn back a file that was used with it before.
  Statement pragma(connection, network ? "PRAGMA journal_mode = DELETE" : "PRAGMA journal_mode = WAL");
  pragma.run();
  return network ? JournalMode::rollback : JournalMode::write_ahead_log;
}

std::string refused_version_text(const std::filesystem::path& path, int found) {
  return fmt::format("{} has history schema version {}, newer than the {} this bench-report "
                     "knows; use a newer bench-report or another --history",
                     path.string(), found, kHistorySchemaVersion);
}

// Needs a write transaction opened by the caller: it deletes the run's old rows before it inserts
// the new ones, and a failure in between would otherwise leave the run missing or half written.
void insert_run(sqlite3* connection, const RecordedRun& run) {
  // Children go before their parents: samples refer to measurements and measurements to runs, and
  // with foreign keys on SQLite refuses to delete a row that others still refer to. The inserts
  // below take the opposite order for the same reason.
  for (const char* table : {"samples", "measurements", "runs"}) {
    // The table names are this list's constants; the id is bound.
    Statement remove(connection, fmt::format("DELETE FROM {} WHERE run_id = ?1", table));
    remove.bind(1, run.run_id).run();
  }
  Statement insert(connection,
                   "INSERT INTO runs (run_id, folder, started_at, started_epoch_seconds, host, "
                   "node, cpu_model, cores, kernel, compiler, tool_version, settings, state, "
                   "timing_verdict, validated, checks_failed) VALUES (?1, ?2, ?3, ?4, ?5, ?6, ?7, "
                   "?8, ?9, ?10, ?11, ?12, ?13, ?14, ?15, ?16)");
  insert.bind(1, run.run_id).bind(2, run.folder).bind(3, run.started_at);
  // A start stamp that could not be read is kept as NULL. SQLite sorts NULL before every number,
  // so such a run comes ahead of the dated ones wherever rows are ordered by this column.
  if (run.started_epoch_seconds) {
    insert.bind(4, *run.started_epoch_seconds);
  } else {
    insert.bind_null(4);
  }
  insert.bind(5, run.host).bind(6, run.node).bind(7, run.cpu_model)
      .bind(8, static_cast<long long>(run.cores)).bind(9, run.kernel).bind(10, run.compiler)
      .bind(11, run.tool_version).bind(12, run.settings_json).bind(13, run.state)
      .bind(14, run.timing_verdict).bind(15, static_cast<long long>(run.validated ? 1 : 0))
      .bind(16, run.checks_failed);
  insert.run();
  // This statement and the next are prepared once and bound anew for each row, which saves parsing
  // the SQL for every value.
  Statement measurement(connection,
                        "INSERT INTO measurements (run_id, program, quantity, threads_or_ranks, "
                        "median_seconds, interval_low_seconds, interval_high_seconds, "
                        "repetitions) VALUES (?1, ?2, ?3, ?4, ?5, ?6, ?7, ?8)");
  Statement sample(connection,
                   "INSERT INTO samples (run_id, program, quantity, threads_or_ranks, "
                   "repetition, seconds) VALUES (?1, ?2, ?3, ?4, ?5, ?6)");
  for (const RecordedMeasurement& m : run.measurements) {
    const auto count = static_cast<long long>(m.threads_or_ranks);
    // The number of repetitions is taken from the values themselves, so that trend() can report it
    // without reading the samples table.
    measurement.bind(1, run.run_id).bind(2, m.program).bind(3, m.quantity).bind(4, count)
        .bind(5, m.median_seconds).bind(6, m.interval_low_seconds)
        .bind(7, m.interval_high_seconds)
        .bind(8, static_cast<long long>(m.samples_seconds.size()));
    // The measurement has to exist before its samples can refer to it. Two measurements with the
    // same program, quantity and size in one run would break the primary key here and fail the
    // whole recording.
    measurement.run();
    for (std::size_t i = 0; i < m.samples_seconds.size(); ++i) {
      // Repetitions count from 1: the values 0.5 and 0.7 become repetitions 1 and 2. The number is
      // part of the key and is what lets run() return the values in their first order.
      sample.bind(1, run.run_id).bind(2, m.program).bind(3, m.quantity).bind(4, count)
          .bind(5, static_cast<long long>(i + 1)).bind(6, m.samples_seconds[i]);
      sample.run();
    }
  }
}

}  // namespace

// The span refers to a constant with static lifetime, so callers may keep it.
std::span<const HistoryMigration> history_migrations() { return kMigrations; }

std::optional<HistoryDb> HistoryDb::open(const std::filesystem::path& path,
                                         const HistoryOptions& options, std::string& error) {
  const std::string name = path.string();
  const bool uri = name.starts_with("file:");
  std::error_code fs_error;
  // The overload with an error code does not throw; a path that cannot be examined counts as
  // missing here. A URI skips the check because its text is not a file system path.
  if (!options.create && !uri && !std::filesystem::exists(path, fs_error)) {
    error = fmt::format("no history at {}", name);
    return std::nullopt;
  }
  sqlite3* opened = nullptr;
  // Without the create flag SQLite itself refuses a missing file, which also covers a URI and a
  // file removed since the check above.
  const int flags = SQLITE_OPEN_READWRITE | SQLITE_OPEN_URI | (options.create ? SQLITE_OPEN_CREATE : 0);
  const int status = sqlite3_open_v2(name.c_str(), &opened, flags, nullptr);
  // Owned before the status is looked at, because SQLite usually returns a handle even when
  // opening fails, and that handle must be closed too. It also carries the detailed message; it is
  // null only when no memory could be had for it, and then the text comes from the status alone.
  SqliteConnection connection(opened);
  if (status != SQLITE_OK) {
    error = fmt::format("cannot open {}: {}", name,
                        opened == nullptr ? sqlite3_errstr(status) : sqlite3_errmsg(opened));
    return std::nullopt;
  }
  try {
    check_sqlite(connection.get(), sqlite3_extended_result_codes(connection.get(), 1));
    // Set before the first query, so that ordinary waits for another process's lock happen inside
    // SQLite. The loop below handles the busy answers that this does not cover.
    check_sqlite(connection.get(), sqlite3_busy_timeout(
                                       connection.get(), static_cast<int>(options.busy_timeout.count())));
    // Two runs that open a new file at once race to switch it to
    // write-ahead logging and to create its tables: SQLite answers the
    // loser "busy" at once for a journal change or a read that would have
    // to become a write, without its busy handler. Such a step is tried
    // again until the busy time-out, as a lock would be waited for.
    const auto deadline = std::chrono::steady_clock::now() + options.busy_timeout;
    JournalMode mode = JournalMode::write_ahead_log;
    std::optional<std::string_view> network;
    // Each try starts again from the version, since the process that won the race may have created
    // the tables meanwhile: `found` can be 0 on the first pass and 1 on the second, which then
    // skips migrate().
    for (;;) {
      try {
        const int found = user_version(connection.get());
        // Refused before the journal mode or the tables are touched, so a file of a newer schema
        // is left as it was.
        if (found > kHistorySchemaVersion) {
          error = refused_version_text(path, found);
          return std::nullopt;
        }
        // A type given in the options takes the place of asking the system. With none given, a URI
        // or a folder whose type cannot be read counts as local and gets write-ahead logging.
        const std::optional<long> type =
            options.file_system_type ? options.file_system_type
                                     : (uri ? std::nullopt : file_system_type_of(path));
        network = type ? network_file_system_name(*type) : std::nullopt;
        mode = choose_journal(connection.get(), network);
        execute_sql(connection.get(), "PRAGMA foreign_keys = ON");
        if (found < kHistorySchemaVersion) {
          migrate(connection.get());
        }
        break;
      } catch (const SqliteError& failure) {
        // An error other than busy would not go away by waiting, so it leaves at once for the
        // outer handler. The deadline is looked at only after a failed try, so even a time-out of
        // zero gives the steps one chance.
        if (!failure.busy() || std::chrono::steady_clock::now() >= deadline) {
          throw;
        }
        std::this_thread::sleep_for(kBusyRetryPause);
      }
    }
    std::string notice;
    if (network) {
      notice = fmt::format("the history {} is on {}, where write-ahead logging is not safe: it "
                           "is kept with a rollback journal",
                           name, *network);
    }
    return HistoryDb(std::move(connection), mode, std::move(notice));
  } catch (const SqliteError& failure) {
    error = fmt::format("{}: {}", name, failure.what());
    return std::nullopt;
  }
}

bool HistoryDb::record(const RecordedRun& run, std::string& error) {
  try {
    // Removing the old rows and inserting the new ones is one transaction, so a query from another
    // process sees the run as it was or as it is now, not a mixture.
    WriteTransaction transaction(connection_.get());
    insert_run(connection_.get(), run);
    transaction.commit();
    return true;
  } catch (const SqliteError& failure) {
    error = failure.what();
    return false;
  }
}

std::optional<std::vector<TrendRow>> HistoryDb::trend(const TrendFilter& filter,
                                                      std::string& error) {
  try {
    // An empty filter field (or a null size) matches every row; the dates
    // compare with the first ten characters of started_at, its local date.
    Statement query(connection_.get(),
                    "SELECT r.run_id, r.started_at, r.host, r.state, m.program, m.quantity, "
                    "m.threads_or_ranks, m.median_seconds, m.interval_low_seconds, "
                    "m.interval_high_seconds, m.repetitions "
                    "FROM runs r JOIN measurements m ON m.run_id = r.run_id "
                    "WHERE (?1 = '' OR r.host = ?1) AND (?2 = '' OR m.program = ?2) "
                    "AND (?3 IS NULL OR m.threads_or_ranks = ?3) "
                    "AND (?4 = '' OR substr(r.started_at, 1, 10) >= ?4) "
                    "AND (?5 = '' OR substr(r.started_at, 1, 10) <= ?5) "
                    "ORDER BY r.started_epoch_seconds, r.run_id, m.program, m.quantity, "
                    "m.threads_or_ranks");
    query.bind(1, filter.host).bind(2, filter.program);
    if (filter.threads_or_ranks) {
      query.bind(3, static_cast<long long>(*filter.threads_or_ranks));
    } else {
      query.bind_null(3);
    }
    // Both ends are included, and dates written year first compare as text in calendar order: with
    // `until` "2026-12-24", a run started at "2026-12-24T20:31:17+0100" is cut to "2026-12-24" and
    // stays in.
    query.bind(4, filter.since).bind(5, filter.until);
    std::vector<TrendRow> rows;
    while (query.step()) {
      // The fields are filled by position, so the order of the SELECT's columns and of TrendRow's
      // members must change together. The rows leave oldest first, which judge_latest_runs and
      // plan_history_plots require.
      rows.push_back(TrendRow{query.text(0), query.text(1), query.text(2), query.text(3),
                              query.text(4), query.text(5), static_cast<int>(query.integer(6)),
                              query.real(7), query.optional_real(8), query.optional_real(9),
                              static_cast<int>(query.integer(10))});
    }
    return rows;
  } catch (const SqliteError& failure) {
    error = failure.what();
    return std::nullopt;
  }
}

// Gathers for each measurement one median per run and all single values of those runs, with two
// queries that share one condition and one order. `except_run_id` keeps a run that is itself being
// compared out of its own baseline. A host without usable runs gives an empty list, not an error.
std::optional<std::vector<HistoryBaseline>> HistoryDb::baseline(const std::string& host,
                                                                const std::string& except_run_id,
                                                                std::string& error) {
  // The runs a baseline rests on: a run that broke off or failed its checks
  // measured something else than what it set out to.
  constexpr std::string_view kBaselineRuns =
      "r.host = ?1 AND r.run_id <> ?2 AND r.state = 'complete' AND r.validated = 1";
  try {
    Statement medians(connection_.get(),
                      fmt::format("SELECT m.program, m.quantity, m.threads_or_ranks, "
                                  "m.median_seconds FROM runs r JOIN measurements m ON "
                                  "m.run_id = r.run_id WHERE {} ORDER BY m.program, m.quantity, "
                                  "m.threads_or_ranks, r.started_epoch_seconds, r.run_id",
                                  kBaselineRuns));
    medians.bind(1, host).bind(2, except_run_id);
    std::vector<HistoryBaseline> measurements;
    const auto same = [](const HistoryBaseline& b, const Statement& row) {
      return b.program == row.text(0) && b.quantity == row.text(1) &&
             b.threads_or_ranks == static_cast<int>(row.integer(2));
    };
    while (medians.step()) {
      // The order puts the rows of one measurement next to each other, so comparing with the last
      // entry is enough. Sizes 1, 1 and 2 of one program and quantity give two entries, the first
      // with two medians and the second with one.
      if (measurements.empty() || !same(measurements.back(), medians)) {
        measurements.push_back(HistoryBaseline{medians.text(0), medians.text(1),
                                               static_cast<int>(medians.integer(2)), {}, {}});
      }
      measurements.back().run_medians_seconds.push_back(medians.real(3));
    }
    Statement samples(connection_.get(),
                      fmt::format("SELECT s.program, s.quantity, s.threads_or_ranks, s.seconds "
                                  "FROM runs r JOIN samples s ON s.run_id = r.run_id WHERE {} "
                                  "ORDER BY s.program, s.quantity, s.threads_or_ranks, "
                                  "r.started_epoch_seconds, r.run_id, s.repetition",
                                  kBaselineRuns));
    samples.bind(1, host).bind(2, except_run_id);
    // The samples are matched in one forward pass: `at` never goes back, which works only while
    // both queries sort by program, quantity and size first. A measurement without samples is
    // stepped over and keeps an empty list.
    auto at = measurements.begin();
    while (samples.step()) {
      while (at != measurements.end() && !same(*at, samples)) {
        ++at;
      }
      if (at == measurements.end()) {
        break;  // both are in one order: a sample has its measurement
      }
      at->samples_seconds.push_back(samples.real(3));
    }
    return measurements;
  } catch (const SqliteError& failure) {
    error = failure.what();
    return std::nullopt;
  }
}

// An unknown id gives nullopt and leaves `error` as it was, while a failed query gives nullopt and
// sets it; a caller that must tell the two apart has to pass in an empty `error`.
std::optional<RecordedRun> HistoryDb::run(const std::string& run_id, std::string& error) {
  try {
    Statement query(connection_.get(),
                    "SELECT folder, started_at, started_epoch_seconds, host, node, cpu_model, "
                    "cores, kernel, compiler, tool_version, settings, state, timing_verdict, "
                    "validated, checks_failed FROM runs WHERE run_id = ?1");
    query.bind(1, run_id);
    if (!query.step()) {
      return std::nullopt;
    }
    RecordedRun run;
    run.run_id = run_id;
    run.folder = query.text(0);
    run.started_at = query.text(1);
    // Read as an optional only to find out whether the column is NULL; the value itself is taken
    // as an integer.
    if (query.optional_real(2)) {
      run.started_epoch_seconds = query.integer(2);
    }
    run.host = query.text(3);
    run.node = query.text(4);
    run.cpu_model = query.text(5);
    run.cores = static_cast<int>(query.integer(6));
    run.kernel = query.text(7);
    run.compiler = query.text(8);
    run.tool_version = query.text(9);
    run.settings_json = query.text(10);
    run.state = query.text(11);
    run.timing_verdict = query.text(12);
    run.validated = query.integer(13) != 0;
    run.checks_failed = query.integer(14);
    Statement measurements(connection_.get(),
                           "SELECT program, quantity, threads_or_ranks, median_seconds, "
                           "interval_low_seconds, interval_high_seconds FROM measurements "
                           "WHERE run_id = ?1 ORDER BY program, quantity, threads_or_ranks");
    // Prepared outside the loop and used again for each measurement, with the whole key bound
    // every time.
    Statement samples(connection_.get(),
                      "SELECT seconds FROM samples WHERE run_id = ?1 AND program = ?2 AND "
                      "quantity = ?3 AND threads_or_ranks = ?4 ORDER BY repetition");
    measurements.bind(1, run_id);
    while (measurements.step()) {
      RecordedMeasurement m{measurements.text(0), measurements.text(1),
                            static_cast<int>(measurements.integer(2)), measurements.real(3),
                            measurements.optional_real(4), measurements.optional_real(5), {}};
      samples.bind(1, run_id).bind(2, m.program).bind(3, m.quantity)
          .bind(4, static_cast<long long>(m.threads_or_ranks));
      while (samples.step()) {
        m.samples_seconds.push_back(samples.real(0));
      }
      // SQLite rejects new bindings on a statement that was stepped and not reset, so without this
      // the second measurement would fail.
      samples.reset();
      run.measurements.push_back(std::move(m));
    }
    return run;
  } catch (const SqliteError& failure) {
    error = failure.what();
    return std::nullopt;
  }
}

std::filesystem::path default_history_path(const std::filesystem::path& out_root) {
  return out_root / kHistoryFileName;
}

// Returns nothing, since a run that cannot be recorded is only reported on `err` and the caller
// carries on. The run is read through `read_from` but recorded under `folder`.
void record_run_in_history(const std::filesystem::path& history,
                           const std::filesystem::path& read_from,
                           const std::filesystem::path& folder, std::FILE* err) {
  std::string error;
  const auto say_not_recorded = [&] {
    // The folder by its own name, not by the descriptor's path it was read
    // through.
    const std::string through = read_from.string();
    // An empty `through` would match at every position, so it is ruled out. With "/fd/5" read for
    // "/out/r1", the text "/fd/5/x: bad" becomes "/out/r1/x: bad" and the search goes on at
    // position 7, behind the inserted name; otherwise a folder whose name contains `through` would
    // be replaced without end.
    for (auto at = error.find(through); !through.empty() && at != std::string::npos;
         at = error.find(through, at)) {
      error.replace(at, through.size(), folder.string());
      at += folder.string().size();
    }
    fmt::print(err, "bench-report: the run was not recorded in the history: {}\n", error);
  };
  const std::optional<RecordedRun> run = recorded_run_of(read_from, error, folder);
  if (!run) {
    say_not_recorded();
    return;
  }
  std::optional<HistoryDb> database = HistoryDb::open(history, HistoryOptions{}, error);
  if (!database) {
    say_not_recorded();
    return;
  }
  if (!database->notice().empty()) {
    fmt::print(err, "bench-report: {}\n", database->notice());
  }
  if (!database->record(*run, error)) {
    // record() reports SQLite's text alone, so the database's path is put in front here; the
    // errors of HistoryDb::open already name it.
    error = fmt::format("{}: {}", history.string(), error);
    say_not_recorded();
  }
}

}  // namespace report
