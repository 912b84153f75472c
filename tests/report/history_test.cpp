// The run history: runs written by the results writer, recorded and read
// back; import; the trend and the rule that names a latest run outside its
// host's history; the database's schema, journal and faults (a corrupt,
// read-only, locked or full file, two writers, a killed one); and one run
// of bench-report with a stand-in program.

#include <fmt/format.h>
#include <gtest/gtest.h>

#include <signal.h>
#include <sqlite3.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <csignal>
#include <cstdio>
#include <fstream>
#include <thread>

#include "child-process.hpp"
#include "fed_run.hpp"
#include "program_output.hpp"
#include "report/analysis/report_data.hpp"
#include "report/cli/history_options.hpp"
#include "report/history/file_system.hpp"
#include "plot_check.hpp"
#include "report/compare/compare.hpp"
#include "report/history/history_command.hpp"
#include "report/history/history_plot.hpp"
#include "report/history/history_db.hpp"
#include "report/history/trend.hpp"
#include "report/records/suite_run.hpp"
#include "report/results/write_json.hpp"

namespace {

using namespace report;
namespace fs = std::filesystem;

// ---- Fixtures ---------------------------------------------------------------

// A run as the driver writes it: omp-sum at a team of 2 and seq-sum, one
// run of each per repetition, written by the results writer.
struct FedRun {
  // The host is the first half of a run's id, so two FedRuns with different hosts are two runs
  // even when their folders share a name.
  std::string host = "node-a";
  std::string started_at = "2026-12-20T10:00:00+0100";
  // One value per repetition: the length of this list sets how many times both programs run. The
  // default's median is 0.055, which is neither the first nor the mid-placed value, so a reader
  // that mixed up order and rank would show.
  std::vector<double> omp_seconds = {0.05, 0.06, 0.055};
  // The same value is written for each repetition, so seq-sum has a median of 0.1 and no spread
  // whatever the omp values are.
  double seq_seconds = 0.1;
  std::string node_list;  // a Slurm job's nodes, "" for none
};

// Sets what most tests vary and leaves seq_seconds at 0.1 and the node list empty. The stamp is
// passed separately from the folder name given to write_run_folder: the tests must keep the two in
// step themselves if they want them to agree.
FedRun fed_at(std::string started_at, std::string host = "node-a",
              std::vector<double> omp_seconds = {0.05, 0.06, 0.055}) {
  FedRun fed;
  fed.started_at = std::move(started_at);
  fed.host = std::move(host);
  fed.omp_seconds = std::move(omp_seconds);
  return fed;
}

// An empty string or an empty optional puts no limit on that field, so a filter of empty arguments
// selects the whole history. The two dates are inclusive: since and until both at 2026-12-22
// select that day's rows.
TrendFilter filter_of(std::string host, std::string program, std::optional<int> threads,
                      std::string since, std::string until) {
  TrendFilter filter;
  filter.host = std::move(host);
  filter.program = std::move(program);
  filter.threads_or_ranks = threads;
  filter.since = std::move(since);
  filter.until = std::move(until);
  return filter;
}

// Six decimals carry a time down to one microsecond; a test value finer than that would be rounded
// here and read back changed. 0.055 becomes 0.055000 and survives.
std::string omp_line(double seconds) {
  return fmt::format("Parallel sum: 50001084.285745, Time: {:.6f} seconds\n", seconds);
}

// Builds the suite in memory and passes it through the same analysis and writer as a real run, so
// the tests read a real document and not a hand-made imitation. The state handed to the writer is
// complete whatever the values are; a test that needs another state has to change it afterwards.
Json results_document(const FedRun& fed) {
  SuiteRun suite;
  suite.started_at = fed.started_at;
  suite.context.host = fed.host;
  suite.context.kernel = "Linux 6.1.0-28-amd64 x86_64";
  suite.context.compiler = "GNU 12.2.0";
  suite.context.topology.cpu_model = "Test CPU 9000";
  suite.context.topology.cores = 8;
  // The Slurm context is set only for a non-empty list. With it the recorded node is the job's
  // node list, here n[1-2], while the host stays the machine's own name.
  if (!fed.node_list.empty()) {
    suite.context.slurm = SlurmJob{"42", "batch", fed.node_list, 2, std::nullopt, 8, {}};
  }
  suite.settings.repetitions = static_cast<int>(fed.omp_seconds.size());
  for (std::size_t i = 0; i < fed.omp_seconds.size(); ++i) {
    const int repetition = static_cast<int>(i) + 1;
    // A repetition adds seq-sum before omp-sum, so three omp values give six runs. Reading the
    // record back yields omp-sum first, so tests must not take this order for the order of the
    // measurements.
    add_run(suite, fed_run(Program::seq_sum, 1, repetition,
                           fmt::format("Sequential sum: 50001084.285723, Time: {:.6f} seconds\n",
                                       fed.seq_seconds)));
    add_run(suite, fed_run(Program::omp_sum, 2, repetition, omp_line(fed.omp_seconds[i])));
  }
  // Planned and performed steps are made equal, in keeping with the complete state given to the
  // writer below. It has to come after the loop, when the number of runs is known.
  suite.planned_steps = suite.runs.size();
  const LimitProbes probes;
  return results_json(suite, probes, analyse(suite, probes), RunState::complete);
}

// The run's folder `name` under `root`, holding its results.json.
fs::path write_run_folder(const fs::path& root, const std::string& name, const FedRun& fed) {
  // Calling this again with the same name replaces the document: the folder may exist already and
  // the stream truncates the file. The stream is a temporary, so the file is flushed and closed
  // before the path is returned and can be read at once.
  const fs::path folder = root / name;
  fs::create_directories(folder);
  std::ofstream(folder / "results.json") << results_document(fed).dump(2);
  return folder;
}

// An unreadable folder is reported as a non-fatal failure, since a fatal assertion cannot be used
// in a function that returns a value. The caller then goes on with an empty record, and the test
// fails in any case.
RecordedRun recorded(const fs::path& folder) {
  std::string error;
  std::optional<RecordedRun> run = recorded_run_of(folder, error);
  EXPECT_TRUE(run) << error;
  return run.value_or(RecordedRun{});
}

// Failure to open is thrown, because there is no database to return. In a test body GoogleTest
// turns the exception into a failure; code on another thread must catch it, as the writers in
// TwoWritersAtOnceBothLandEveryRun do.
HistoryDb opened(const fs::path& path, HistoryOptions options = {}) {
  std::string error;
  std::optional<HistoryDb> database = HistoryDb::open(path, options, error);
  if (!database) {
    throw std::runtime_error("cannot open the history: " + error);
  }
  return std::move(*database);
}

// A connection of the test's own, beside the library's.
struct RawConnection {
  // Opens with SQLite's defaults, which create a missing file and apply no schema. Some tests
  // depend on that to prepare a database by hand; a test about a missing file must not build one
  // of these on its path.
  explicit RawConnection(const fs::path& path) {
    sqlite3* opened = nullptr;
    sqlite3_open(path.c_str(), &opened);
    connection.reset(opened);
    // A statement that meets another connection's lock waits up to five seconds before it gives
    // up, so a short overlap with the library's connection does not fail a test.
    sqlite3_busy_timeout(opened, 5000);
  }
  // The first column of the first row of `sql`, as text ("" for none).
  std::string value(const std::string& sql) const {
    // SQL that does not compile comes back as text beginning with "error: ", so a misspelt query
    // shows its reason in the failed comparison. No row and a NULL both give an empty string, and
    // so does a step that fails.
    sqlite3_stmt* prepared = nullptr;
    if (sqlite3_prepare_v2(connection.get(), sql.c_str(), -1, &prepared, nullptr) != SQLITE_OK) {
      return "error: " + std::string(sqlite3_errmsg(connection.get()));
    }
    // Takes over the prepared statement so that it is finalized on each way out. The column's text
    // belongs to the statement and dies with it; the returned string is built from it before this
    // object is destroyed.
    const SqliteStatement statement(prepared);
    if (sqlite3_step(prepared) != SQLITE_ROW) {
      return "";
    }
    const unsigned char* text = sqlite3_column_text(prepared, 0);
    return text == nullptr ? "" : reinterpret_cast<const char*>(text);
  }
  // Runs several statements separated by semicolons and stops at the first that fails, returning
  // that one's result code. The lock test uses this to begin a transaction and delete within it in
  // one call.
  int execute(const std::string& sql) const {
    return sqlite3_exec(connection.get(), sql.c_str(), nullptr, nullptr, nullptr);
  }
  SqliteConnection connection;
};

// What a function wrote to a FILE*, read back.
struct CapturedStream {
  // The temporary file has no name and disappears when it is closed, so nothing needs to be
  // removed after the test.
  CapturedStream() : file(std::tmpfile()) {}
  ~CapturedStream() { std::fclose(file); }
  std::string text() const {
    // C requires a flush or a reposition between writing to a stream and reading from it. The
    // rewind below also makes repeated calls return the whole text again, which the tests need
    // when they print it as a failure message.
    std::fflush(file);
    std::rewind(file);
    std::string all;
    char chunk[4096];
    // Reads in blocks until fread returns zero, so the text may be longer than the buffer and may
    // hold zero bytes.
    for (std::size_t got; (got = std::fread(chunk, 1, sizeof chunk, file)) > 0;) {
      all.append(chunk, got);
    }
    return all;
  }
  std::FILE* file;
};

// True for exactly one newline, at the very end. "a\n" passes; "", "a" and "a\nb\n" do not: in the
// last the first newline is at 1 while the text ends at 3.
bool one_line(const std::string& text) {
  return !text.empty() && text.back() == '\n' && text.find('\n') == text.size() - 1;
}

// Each test gets its own fixture object and so its own scratch folder. The database path is only a
// name until something opens it, which lets a test put an empty, foreign or damaged file there
// first.
class History : public ::testing::Test {
 protected:
  fs::path database() const { return scratch_.path() / "history.sqlite"; }
  fs::path run_folder(const std::string& name, const FedRun& fed = {}) const {
    return write_run_folder(scratch_.path() / "runs", name, fed);
  }
  // The run ids in the database, oldest first.
  std::vector<std::string> run_ids() const {
    // The trend has one row per measurement, so a run with omp-sum and seq-sum appears twice in
    // succession. Comparing with the last id collapses such neighbours; the result therefore also
    // shows that the rows of a run are not interleaved with another's. The database is opened as
    // the library opens it, which creates a missing one.
    std::vector<std::string> ids;
    std::string error;
    HistoryDb db = opened(database());
    const auto rows = db.trend(TrendFilter{}, error);
    EXPECT_TRUE(rows) << error;
    for (const TrendRow& row : rows.value_or(std::vector<TrendRow>{})) {
      if (ids.empty() || ids.back() != row.run_id) {
        ids.push_back(row.run_id);
      }
    }
    return ids;
  }
  ScratchDir scratch_;
};

// ---- Recording and reading back ---------------------------------------------

TEST_F(History, RecordsEveryFieldOfTheResultsDocumentAndReadsItBack) {
  FedRun fed;
  // Makes the recorded node differ from the host, so that a swap of the two columns cannot pass.
  fed.node_list = "n[1-2]";
  const fs::path folder = run_folder("2026-12-20T10-00-00", fed);
  // Fields the test did not choose, such as the tool version and the settings, are compared with
  // the document itself, so the test need not be edited when the writer changes them.
  const Json document = Json::parse(read_text_file(folder / "results.json"));
  HistoryDb db = opened(database());
  std::string error;
  ASSERT_TRUE(db.record(recorded(folder), error)) << error;

  // The id joins the host and the folder's name. The stamp is a separate field and plays no part
  // in the lookup.
  const auto back = db.run("node-a/2026-12-20T10-00-00", error);
  ASSERT_TRUE(back) << error;
  EXPECT_EQ(back->folder, fs::absolute(folder).lexically_normal().string());
  EXPECT_EQ(back->started_at, "2026-12-20T10:00:00+0100");
  // The stamp reads 10:00 at an offset of one hour, so the wall clock's 1797760800 seconds lose
  // 3600.
  EXPECT_EQ(back->started_epoch_seconds, 1797757200);  // 09:00 UTC
  EXPECT_EQ(back->host, "node-a");
  EXPECT_EQ(back->node, "n[1-2]");
  EXPECT_EQ(back->cpu_model, "Test CPU 9000");
  EXPECT_EQ(back->cores, 8);
  EXPECT_EQ(back->kernel, "Linux 6.1.0-28-amd64 x86_64");
  EXPECT_EQ(back->compiler, "GNU 12.2.0");
  EXPECT_EQ(back->tool_version, document["tool_version"]);
  EXPECT_EQ(Json::parse(back->settings_json), document["settings"]);
  EXPECT_EQ(back->state, "complete");
  EXPECT_EQ(back->timing_verdict, document["timing"]["verdict"]);
  EXPECT_TRUE(back->validated);
  EXPECT_EQ(back->checks_failed, 0);

  // Six runs become two measurements: the repetitions of one program at one thread count are
  // gathered as samples of a single record.
  ASSERT_EQ(back->measurements.size(), 2u);
  const RecordedMeasurement& omp = back->measurements[0];
  EXPECT_EQ(omp.program, "omp-sum");
  EXPECT_EQ(omp.quantity, "time");
  EXPECT_EQ(omp.threads_or_ranks, 2);
  // The values in the order of the repetitions, the statistics as written.
  EXPECT_EQ(omp.samples_seconds, (std::vector<double>{0.05, 0.06, 0.055}));
  // Points into the parsed document, which outlives it and is not changed below. If no entry is
  // for omp-sum it stays null and the assertion stops the test before it is followed.
  const Json* written = nullptr;
  for (const Json& entry : document["statistics"]) {
    if (entry["program"] == "omp-sum") written = &entry["statistics"];
  }
  ASSERT_NE(written, nullptr);
  EXPECT_EQ(omp.median_seconds, (*written)["median"].get<double>());
  // Checks the figure by hand besides comparing it with the document, which would agree with a
  // wrong median too. Sorted, the values are 0.05, 0.055 and 0.06, so the middle one is 0.055.
  EXPECT_EQ(omp.median_seconds, 0.055);
  EXPECT_EQ(omp.interval_low_seconds, (*written)["median_interval"]["low"].get<double>());
  EXPECT_EQ(omp.interval_high_seconds, (*written)["median_interval"]["high"].get<double>());
  EXPECT_EQ(back->measurements[1].program, "seq-sum");
  EXPECT_EQ(back->measurements[1].samples_seconds, (std::vector<double>{0.1, 0.1, 0.1}));

  // Write-ahead logging is a lasting property of the file, so a second connection that did not ask
  // for it still reports wal. The schema version is kept in the file as well.
  const RawConnection raw(database());
  EXPECT_EQ(raw.value("PRAGMA user_version"), std::to_string(kHistorySchemaVersion));
  EXPECT_EQ(raw.value("PRAGMA journal_mode"), "wal");
}

// The offset is taken from the wall clock to reach the instant: 10:00 at -0630 is 16:30 UTC, 23400
// seconds after 10:00 UTC. A stamp without an offset names no instant, and text after a valid
// stamp makes the whole of it invalid.
TEST(EpochSecondsOf, ReadsTheOffsetAndRefusesAnythingElse) {
  const std::vector<std::pair<std::string, std::optional<long long>>> cases = {
      {"2026-12-20T10:00:00+0100", 1797757200},
      {"2026-12-20T09:00:00+0000", 1797757200},
      {"2026-12-20T10:00:00-0630", 1797784200},
      {"2026-12-20T10:00:00", std::nullopt},
      {"2026-12-20 10:00:00+0000", std::nullopt},
      {"2026-12-20T10:00:00+0000 and more", std::nullopt},
      {"", std::nullopt},
  };
  for (const auto& [text, expected] : cases) {
    EXPECT_EQ(epoch_seconds_of(text), expected) << text;
  }
}

// The time axis shows each run at its own wall clock: the stamp's fields,
// the offset not applied.
TEST(LocalClockSecondsOf, KeepsTheWallClockWhateverTheOffset) {
  // The first three differ only in offset and give one value, where epoch_seconds_of gives three.
  // The offset must still be present: the stamp without one yields nothing, although its fields
  // would be enough for the answer.
  const std::vector<std::pair<std::string, std::optional<long long>>> cases = {
      {"2026-12-20T10:00:00+0100", 1797760800},
      {"2026-12-20T10:00:00-0630", 1797760800},
      {"2026-12-20T10:00:00+0000", 1797760800},
      {"2026-12-20T10:00:01+0000", 1797760801},
      {"2026-12-20T10:00:00", std::nullopt},
      {"", std::nullopt},
  };
  for (const auto& [text, expected] : cases) {
    EXPECT_EQ(local_clock_seconds_of(text), expected) << text;
  }
}

// The id is the key, so importing a folder again replaces its record. The second pass of the loop
// expects the same exit status and the same first line as the first, since a replacement is not
// reported as a fault.
TEST_F(History, ImportTwiceKeepsOneRecordOfEachRunAndTheLatestDocument) {
  const fs::path first = run_folder("2026-12-20T10-00-00");
  const fs::path second = run_folder("2026-12-21T10-00-00", fed_at("2026-12-21T10:00:00+0100"));
  for (int time = 0; time < 2; ++time) {
    const CapturedStream out;
    const CapturedStream err;
    EXPECT_EQ(run_history_import(database(), {first, second}, out.file, err.file), 0) << err.text();
    EXPECT_EQ(err.text(), "");
    EXPECT_EQ(split_lines(out.text()).front(),
              "imported node-a/2026-12-20T10-00-00 (2 measurements) from " +
                  fs::absolute(first).lexically_normal().string());
  }
  EXPECT_EQ(run_ids(), (std::vector<std::string>{"node-a/2026-12-20T10-00-00",
                                                 "node-a/2026-12-21T10-00-00"}));
  const RawConnection raw(database());
  // Two runs of two programs give 4 measurements, and three values for each give 12 samples. A
  // second import that added instead of replacing would show 8 and 24.
  EXPECT_EQ(raw.value("SELECT count(*) FROM measurements"), "4");
  EXPECT_EQ(raw.value("SELECT count(*) FROM samples"), "12");

  // The folder rewritten (a run imported again after it was redone): its
  // record follows the document, with no value of the old one left.
  write_run_folder(scratch_.path() / "runs", "2026-12-20T10-00-00",
                   fed_at("2026-12-20T10:00:00+0100", "node-a", {0.07, 0.08}));
  const CapturedStream out;
  ASSERT_EQ(run_history_import(database(), {first}, out.file, stderr), 0);
  // The inner query sorts and the outer one joins, because group_concat on its own promises no
  // order. The column holds the seconds as written, with nothing left of the third repetition.
  EXPECT_EQ(raw.value("SELECT group_concat(seconds, ',') FROM (SELECT seconds FROM samples "
                      "WHERE run_id = 'node-a/2026-12-20T10-00-00' AND program = 'omp-sum' "
                      "ORDER BY repetition)"),
            "0.07,0.08");
  // The rewritten run has two repetitions, so it holds 4 samples where it held 6: the total falls
  // from 12 to 10. The same raw connection sees this because each statement reads what has been
  // committed by then.
  EXPECT_EQ(raw.value("SELECT count(*) FROM samples"), "10");
}

// The unusable folder is given first, so the good one is imported only if the command goes on
// after a failure. The exit status is 1 although something was imported, so a script can tell that
// not everything was.
TEST_F(History, ImportNamesAFolderThatIsNoRunAndImportsTheOthers) {
  const fs::path good = run_folder("2026-12-20T10-00-00");
  const fs::path empty = scratch_.path() / "not-a-run";
  fs::create_directories(empty);
  const CapturedStream out;
  const CapturedStream err;
  EXPECT_EQ(run_history_import(database(), {empty, good}, out.file, err.file), 1);
  EXPECT_TRUE(one_line(err.text())) << err.text();
  EXPECT_TRUE(err.text().starts_with("bench-report history import: not imported: cannot read " +
                                     (empty / "results.json").string()))
      << err.text();
  EXPECT_EQ(run_ids(), std::vector<std::string>{"node-a/2026-12-20T10-00-00"});
}

// ---- The command line --------------------------------------------------------

TEST(HistoryOptions, TheRunIsRecordedWhereTheOptionsSay) {
  // With no option the history lies in the results folder. A path given by the user is taken as it
  // stands and is not placed under that folder, and the switch for none gives no path at all.
  const std::vector<std::tuple<RunHistoryOptions, std::optional<fs::path>>> cases = {
      {RunHistoryOptions{}, fs::path("results/history.sqlite")},
      {RunHistoryOptions{"shared/all.sqlite", false}, fs::path("shared/all.sqlite")},
      {RunHistoryOptions{"", true}, std::nullopt},
  };
  for (const auto& [options, expected] : cases) {
    EXPECT_EQ(history_of(options, "results"), expected) << options.path << options.none;
  }
}

// A date must have the right shape and exist in the calendar: 29 February passes for 2024, a leap
// year, and fails for 2025.
TEST(HistoryOptions, DatesAreCalendarDatesAsYearMonthDay) {
  for (const char* date : {"2026-12-24", "2024-02-29", "1999-01-01"}) {
    EXPECT_EQ(date_fault(date), "") << date;
  }
  // "+026-12-24" and "2026-1 -24" have the right length and dashes in the right places, but a sign
  // and a space where digits belong. A lenient number parser would accept them. Shorter and longer
  // texts and other separators are refused with the same message.
  for (const char* text : {"2026-13-01", "2025-02-29", "2026-12-1", "26-12-24", "2026/12/24",
                           "2026-12-24T10", "+026-12-24", "2026-1 -24", "yesterday", ""}) {
    EXPECT_EQ(date_fault(text), "'" + std::string(text) + "' is not a date; give it as YYYY-MM-DD")
        << text;
  }
}

// ---- The trend and the latest run against its history ----------------------

struct HistoryCase {
  // Also becomes the test's name, so it may hold letters, digits and underscores and must be
  // unique within the suite.
  const char* name;
  std::vector<double> earlier;  // the host's earlier medians, oldest first
  double latest;
  LatestVerdict verdict;
  // Compared as a prefix, which leaves out the medians and spread that follow; those are checked
  // in full by the test of the command's output.
  const char* line_start;  // the host's line, up to the figures
};

void PrintTo(const HistoryCase& c, std::ostream* os) { *os << c.name; }

class LatestRunJudgement : public ::testing::TestWithParam<HistoryCase> {};

// The run number is also the day in December, so it must lie between 1 and 31, and a larger number
// is a later run. The interval is left at its default.
TrendRow trend_row(const std::string& host, int run, double median) {
  TrendRow row;
  row.run_id = fmt::format("{}/run-{}", host, run);
  row.started_at = fmt::format("2026-12-{:02}T10:00:00+0000", run);
  row.host = host;
  row.state = "complete";
  row.program = "omp-sum";
  row.quantity = "time";
  row.threads_or_ranks = 2;
  row.median_seconds = median;
  row.repetitions = 5;
  return row;
}

// With n earlier runs the latest is number 2n + 1, since the other host takes every second number:
// four earlier runs put it on 2026-12-09, three on 2026-12-07. The dates in the expected lines
// follow from this and change when a case gains or loses a run.
TEST_P(LatestRunJudgement, NamesOnlyALatestRunOutsideItsOwnHostsHistory) {
  const HistoryCase& c = GetParam();
  // Another host's runs in between, ten times slower: a history pooled
  // across hosts would judge every case otherwise.
  std::vector<TrendRow> rows;
  int run = 1;
  for (const double median : c.earlier) {
    rows.push_back(trend_row("h", run++, median));
    rows.push_back(trend_row("g", run++, 10.0 * median));
  }
  rows.push_back(trend_row("h", run, c.latest));
  const std::vector<LatestJudgement> judged = judge_latest_runs(rows);
  // Searches by the host member, as the judgements hold one for g too wherever there were earlier
  // runs.
  const auto h = std::ranges::find(judged, std::string("h"), &LatestJudgement::host);
  ASSERT_NE(h, judged.end());
  EXPECT_EQ(h->run_id, fmt::format("h/run-{}", run));
  EXPECT_EQ(h->earlier_runs, c.earlier.size());
  EXPECT_EQ(h->verdict, c.verdict);
  // The bare rule must agree with the judgement made from the rows. With too few earlier runs it
  // must answer false, since a run that cannot be judged is not called outside.
  EXPECT_EQ(outside_history(c.latest, c.earlier), c.verdict == LatestVerdict::outside);
  // The line for h is expected first although g would sort before it.
  const std::vector<std::string> lines = judgement_lines(judged);
  ASSERT_FALSE(lines.empty());
  EXPECT_TRUE(lines.front().starts_with(c.line_start)) << lines.front();
}

const std::string kLatestStarted = "the latest run (2026-12-";

INSTANTIATE_TEST_SUITE_P(
    Histories, LatestRunJudgement,
    ::testing::Values(
        HistoryCase{"SlowerByHalfOfAQuietHistory", {1.0, 1.01, 0.99, 1.0}, 1.5,
                    LatestVerdict::outside, "h: the latest run (2026-12-09T10:00:00+0000) is "
                                            "outside its history for omp-sum time at 2: median "},
        HistoryCase{"FasterByHalfOfAQuietHistory", {1.0, 1.01, 0.99}, 0.5, LatestVerdict::outside,
                    "h: the latest run (2026-12-07T10:00:00+0000) is outside its history"},
        // 25 % off but within 3 MADs of a noisy history (MAD 0.1 s).
        HistoryCase{"WithinTheNoiseOfANoisyHistory", {1.0, 1.3, 0.8, 1.1, 0.9}, 1.25,
                    LatestVerdict::within,
                    "h: the latest run (2026-12-11T10:00:00+0000) is within its history"},
        // Beyond 3 MADs of a history with no spread, but only 10 % off.
        HistoryCase{"TenPercentOffAHistoryWithoutSpread", {1.0, 1.0, 1.0, 1.0}, 1.1,
                    LatestVerdict::within,
                    "h: the latest run (2026-12-09T10:00:00+0000) is within its history"},
        HistoryCase{"TwoEarlierRunsAreTooFew", {1.0, 1.0}, 5.0, LatestVerdict::too_little_history,
                    "h: too little history to judge any measurement of the latest run "
                    "(2026-12-05T10:00:00+0000): fewer than 3 earlier runs"},
        HistoryCase{"NoEarlierRun", {}, 1.0, LatestVerdict::too_little_history,
                    "h: too little history to judge any measurement"}),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(History, TrendIsOldestFirstByTheInstantAndFilteredAsAsked) {
  // Recorded out of order; B starts at 09:30 UTC, after A's 10:00+0100
  // (09:00 UTC), though its text sorts first.
  struct Fed {
    const char* folder;
    FedRun run;
  };
  // Each stamp is paired with a folder name by hand. The expected order swaps the two node-a runs
  // of 20 December relative to their names, so sorting by folder, id or stamp text would fail.
  const std::vector<Fed> runs = {
      {"2026-12-22T08-00-00", fed_at("2026-12-22T08:00:00+0000", "node-b")},
      {"2026-12-20T09-30-00", fed_at("2026-12-20T09:30:00+0000")},
      {"2026-12-20T10-00-00", fed_at("2026-12-20T10:00:00+0100")},
      {"2026-12-23T08-00-00", fed_at("2026-12-23T08:00:00+0000")},
  };
  std::vector<fs::path> folders;
  for (const Fed& fed : runs) {
    folders.push_back(run_folder(fed.folder, fed.run));
  }
  const CapturedStream ignored;
  ASSERT_EQ(run_history_import(database(), folders, ignored.file, stderr), 0);
  EXPECT_EQ(run_ids(), (std::vector<std::string>{
                           "node-a/2026-12-20T10-00-00", "node-a/2026-12-20T09-30-00",
                           "node-b/2026-12-22T08-00-00", "node-a/2026-12-23T08-00-00"}));

  struct Filtered {
    TrendFilter filter;
    std::vector<std::string> started;  // of the rows, in order
  };
  // A run without a program or thread limit yields two rows, which is why node-b's single run
  // gives its stamp twice. Limiting the threads to 2 leaves omp-sum alone, as seq-sum is recorded
  // at 1. A host with no runs gives an empty list and not an error.
  const std::vector<Filtered> filters = {
      {filter_of("node-b", "", {}, "", ""),
       {"2026-12-22T08:00:00+0000", "2026-12-22T08:00:00+0000"}},
      {filter_of("", "omp-sum", {}, "2026-12-21", ""),
       {"2026-12-22T08:00:00+0000", "2026-12-23T08:00:00+0000"}},
      {filter_of("node-a", "", 2, "", "2026-12-20"),
       {"2026-12-20T10:00:00+0100", "2026-12-20T09:30:00+0000"}},
      {filter_of("", "", {}, "2026-12-22", "2026-12-22"),
       {"2026-12-22T08:00:00+0000", "2026-12-22T08:00:00+0000"}},
      {filter_of("node-c", "", {}, "", ""), {}},
  };
  HistoryDb db = opened(database());
  for (const Filtered& f : filters) {
    std::string error;
    const auto rows = db.trend(f.filter, error);
    ASSERT_TRUE(rows) << error;
    std::vector<std::string> started;
    for (const TrendRow& row : *rows) {
      started.push_back(row.started_at);
      // The stamps cannot tell one program's row from another's in the same run, so the filtered
      // fields are checked on each row as well.
      if (!f.filter.program.empty()) {
        EXPECT_EQ(row.program, f.filter.program);
      }
      if (f.filter.threads_or_ranks) {
        EXPECT_EQ(row.threads_or_ranks, *f.filter.threads_or_ranks);
      }
    }
    EXPECT_EQ(started, f.started) << f.filter.host << f.filter.program << f.filter.since;
  }
}

TEST_F(History, CommandPrintsTheTrendAndNamesTheHostsSlowLatestRun) {
  std::vector<fs::path> folders;
  // Four quiet runs and one slow one. The repetitions of a run are equal, so its interval shrinks
  // to the median itself and the expected table rows can be written out exactly.
  const std::vector<double> medians = {0.05, 0.051, 0.049, 0.05, 0.08};
  for (std::size_t i = 0; i < medians.size(); ++i) {
    const double m = medians[i];
    const FedRun fed = fed_at(fmt::format("2026-12-2{}T10:00:00+0000", i), "node-a", {m, m, m});
    folders.push_back(run_folder(fmt::format("2026-12-2{}T10-00-00", i), fed));
  }
  const CapturedStream ignored;
  ASSERT_EQ(run_history_import(database(), folders, ignored.file, stderr), 0);
  const CapturedStream out;
  const CapturedStream err;
  // Drawing is switched off so that this test needs no gnuplot and the error stream stays empty on
  // a machine without it.
  HistoryPlotRequest no_plots;
  no_plots.draw = false;
  ASSERT_EQ(run_history(database(), filter_of("", "omp-sum", {}, "", ""), out.file, err.file,
                        no_plots),
            0);
  EXPECT_EQ(err.text(), "");
  const std::vector<std::string> lines = split_lines(out.text());
  // Three lines come before the rows and one judgement after them: 3 + 5 + 1 = 9. The first run is
  // therefore at index 3 and the slow one at index 7.
  ASSERT_EQ(lines.size(), 3u + medians.size() + 1u) << out.text();
  EXPECT_EQ(lines[0], "History");
  EXPECT_EQ(lines[3], "2026-12-20T10:00:00+0000  node-a  complete  omp-sum  time        2  "
                      "50.0 ms  50.0 ms .. 50.0 ms     3")
      << out.text();
  EXPECT_EQ(lines[7], "2026-12-24T10:00:00+0000  node-a  complete  omp-sum  time        2  "
                      "80.0 ms  80.0 ms .. 80.0 ms     3")
      << out.text();
  // The four earlier medians are 50, 51, 49 and 50 ms: their median is 50 and the deviations 0, 1,
  // 1, 0 have a median of 0.5 ms, printed as 500 µs. 80 against 50 is 60 % more, and 30 ms is far
  // beyond 3 times 0.5.
  EXPECT_EQ(lines.back(),
            "node-a: the latest run (2026-12-24T10:00:00+0000) is outside its history for "
            "omp-sum time at 2: median 80.0 ms against 50.0 ms (+60 %, MAD 500 \u00b5s) over 4 "
            "earlier runs");
}

// ---- The database as a database ---------------------------------------------

TEST_F(History, AnEmptyFileIsMigratedToTheCurrentVersion) {
  // SQLite takes a file of zero bytes for an empty database whose version is 0, so it must go
  // through the same migration as a missing file and not be refused as damaged.
  std::ofstream(database()).close();
  ASSERT_EQ(fs::file_size(database()), 0u);
  {
    HistoryDb db = opened(database());
    std::string error;
    EXPECT_TRUE(db.record(recorded(run_folder("2026-12-20T10-00-00")), error)) << error;
  }
  const RawConnection raw(database());
  EXPECT_EQ(raw.value("PRAGMA user_version"), std::to_string(kHistorySchemaVersion));
  EXPECT_EQ(raw.value("SELECT count(*) FROM runs"), "1");
}

TEST_F(History, AFileOfALaterVersionIsRefusedAndLeftAsItWas) {
  {
    const RawConnection raw(database());
    // The table and the version are written by hand, and the scope closes the connection before
    // the library opens the file.
    ASSERT_EQ(raw.execute("CREATE TABLE later (x); PRAGMA user_version = 7"), SQLITE_OK);
  }
  std::string error;
  EXPECT_FALSE(HistoryDb::open(database(), HistoryOptions{}, error));
  EXPECT_EQ(error, database().string() + " has history schema version 7, newer than the 1 this "
                                         "bench-report knows; use a newer bench-report or "
                                         "another --history");
  // The journal mode matters as much as the version: changing to write-ahead logging rewrites the
  // file's header, so the version has to be checked before the mode is set.
  const RawConnection raw(database());
  EXPECT_EQ(raw.value("PRAGMA user_version"), "7");
  EXPECT_EQ(raw.value("SELECT count(*) FROM sqlite_schema WHERE name = 'runs'"), "0");
  EXPECT_EQ(raw.value("PRAGMA journal_mode"), "delete");
}

TEST(NetworkFileSystemName, KnowsTheSharedFileSystemsByTheirMagic) {
  const std::vector<std::pair<long, std::optional<std::string_view>>> cases = {
      {0x6969, "nfs"},
      {0xFF534D42L, "cifs"},
      // The same magic as a 32-bit f_type sign-extended into a long.
      {static_cast<long>(static_cast<std::int32_t>(0xFF534D42u)), "cifs"},
      {0xFE534D42L, "smb2"},
      {0x0BD00BD0, "lustre"},
      {0x47504653, "gpfs"},
      {0x00C36400, "ceph"},
      {0xEF53, std::nullopt},      // ext2/3/4
      {0x01021994, std::nullopt},  // tmpfs
      {0x58465342, std::nullopt},  // xfs
  };
  for (const auto& [type, name] : cases) {
    EXPECT_EQ(network_file_system_name(type), name) << std::hex << type;
  }
  // The file does not exist, as a new history does not when its file system is asked for. The
  // answer must come all the same, because the journal mode is chosen on first use.
  EXPECT_TRUE(file_system_type_of(fs::temp_directory_path() / "no-such-file"));
}

TEST_F(History, OnANetworkFileSystemTheRollbackJournalIsUsedAndSaid) {
  HistoryOptions options;
  // Stands in for the type that would be read from the disk, so the test needs no network mount.
  options.file_system_type = 0x6969;
  HistoryDb db = opened(database(), options);
  EXPECT_EQ(db.journal_mode(), JournalMode::rollback);
  EXPECT_EQ(db.notice(), "the history " + database().string() +
                             " is on nfs, where write-ahead logging is not safe: it is kept "
                             "with a rollback journal");
  std::string error;
  ASSERT_TRUE(db.record(recorded(run_folder("2026-12-20T10-00-00")), error)) << error;
  const RawConnection raw(database());
  EXPECT_EQ(raw.value("PRAGMA journal_mode"), "delete");
  EXPECT_FALSE(fs::exists(scratch_.path() / "history.sqlite-wal"));

  HistoryOptions ext4;
  ext4.file_system_type = 0xEF53;
  // Opening the same file as a local one moves it to write-ahead logging, so the rollback journal
  // is not permanent. SQLite needs exclusive access for the change; the two connections still open
  // above hold no lock between their statements.
  HistoryDb local = opened(database(), ext4);
  EXPECT_EQ(local.journal_mode(), JournalMode::write_ahead_log);
  EXPECT_EQ(local.notice(), "");
}

// ---- Faults: the database keeps what it held, the error is one line ---------

TEST_F(History, AFailedRecordRollsBackEvenTheReplacedRun) {
  const fs::path folder = run_folder("2026-12-20T10-00-00");
  HistoryDb db = opened(database());
  std::string error;
  // Kept in memory as the expected state, since the failed second record must leave exactly this
  // behind.
  const RecordedRun first = recorded(folder);
  ASSERT_TRUE(db.record(first, error)) << error;
  // The same run again with a measurement twice: its insert fails after the
  // old record was deleted and part of the new one written.
  RecordedRun broken = first;
  // A different state marks the replacement, so a half-made change to the runs table would be seen
  // even if the measurements were restored.
  broken.state = "interrupted";
  // The copy has the same program, quantity and thread count as the first entry, which the schema
  // allows once per run. The delete and the inserts must share one transaction, or the old record
  // would be gone when this one fails.
  broken.measurements.push_back(broken.measurements.front());
  EXPECT_FALSE(db.record(broken, error));
  EXPECT_NE(error.find("UNIQUE constraint failed"), std::string::npos) << error;
  const auto back = db.run(first.run_id, error);
  ASSERT_TRUE(back) << error;
  EXPECT_EQ(back->state, "complete");
  ASSERT_EQ(back->measurements.size(), first.measurements.size());
  for (const RecordedMeasurement& kept : back->measurements) {
    // Matched by program and not by position, as a record read back need not have its measurements
    // in the order they were given.
    const auto before = std::ranges::find(first.measurements, kept.program, &RecordedMeasurement::program);
    ASSERT_NE(before, first.measurements.end()) << kept.program;
    EXPECT_EQ(kept.samples_seconds, before->samples_seconds) << kept.program;
  }
}

TEST_F(History, ACorruptFileGivesOneLineAndStaysAsItWas) {
  // Longer than a database header and unlike one from the first byte, so SQLite refuses it instead
  // of treating it as new. The byte-for-byte comparison at the end shows that no attempt was made
  // to repair or recreate it.
  const std::string garbage(8192, '\x5a');
  std::ofstream(database(), std::ios::binary) << garbage;
  const CapturedStream err;
  record_run_in_history(database(), run_folder("2026-12-20T10-00-00"), {}, err.file);
  EXPECT_EQ(err.text(), "bench-report: the run was not recorded in the history: " + database().string() +
                            ": file is not a database\n");
  EXPECT_EQ(read_text_file(database()), garbage);
}

TEST_F(History, AReadOnlyDatabaseRefusesTheRecordAndKeepsItsRuns) {
  std::string error;
  {
    HistoryDb db = opened(database());
    ASSERT_TRUE(db.record(recorded(run_folder("2026-12-20T10-00-00")), error)) << error;
  }
  // As root the permission bits would not stop a write: opened read-only
  // through SQLite's URI instead.
  const fs::path read_only = "file:" + database().string() + "?mode=ro";
  const CapturedStream err;
  record_run_in_history(read_only, run_folder("2026-12-21T10-00-00"), {}, err.file);
  EXPECT_TRUE(one_line(err.text())) << err.text();
  EXPECT_NE(err.text().find("attempt to write a readonly database"), std::string::npos)
      << err.text();
  EXPECT_EQ(run_ids(), std::vector<std::string>{"node-a/2026-12-20T10-00-00"});
}

TEST_F(History, AFileWithoutWritePermissionRefusesTheRecord) {
  // Checked by the effective user, as that is whose rights the kernel applies when the file is
  // opened.
  if (::geteuid() == 0) {
    GTEST_SKIP() << "running as root, whom permission bits do not stop";
  }
  std::string error;
  {
    HistoryDb db = opened(database());
    ASSERT_TRUE(db.record(recorded(run_folder("2026-12-20T10-00-00")), error)) << error;
  }
  fs::permissions(database(), fs::perms::owner_read);
  const CapturedStream err;
  record_run_in_history(database(), run_folder("2026-12-21T10-00-00"), {}, err.file);
  EXPECT_TRUE(one_line(err.text())) << err.text();
  EXPECT_NE(err.text().find("readonly"), std::string::npos) << err.text();
  // Write permission is given back before the runs are listed, since run_ids opens the history the
  // same way a recording does.
  fs::permissions(database(), fs::perms::owner_read | fs::perms::owner_write);
  EXPECT_EQ(run_ids(), std::vector<std::string>{"node-a/2026-12-20T10-00-00"});
}

TEST_F(History, ADatabaseLockedPastTheTimeOutRefusesTheRecord) {
  std::string error;
  {
    HistoryDb db = opened(database());
    ASSERT_TRUE(db.record(recorded(run_folder("2026-12-20T10-00-00")), error)) << error;
  }
  const RawConnection holder(database());
  // BEGIN IMMEDIATE takes the write lock at once and the open transaction holds it. The delete is
  // there to be undone: after the rollback the six samples must be back.
  ASSERT_EQ(holder.execute("BEGIN IMMEDIATE; DELETE FROM samples"), SQLITE_OK);
  const RecordedRun next = recorded(run_folder("2026-12-21T10-00-00"));
  HistoryOptions impatient;
  // Fifty milliseconds is enough to show that the wait ends with an error, without the test
  // sitting through the normal time-out.
  impatient.busy_timeout = std::chrono::milliseconds(50);
  std::optional<HistoryDb> db = HistoryDb::open(database(), impatient, error);
  // Either opening or recording may be the step that meets the lock, and both leave their reason
  // in the same string, so the test accepts a failure at either.
  const bool recorded_while_locked = db && db->record(next, error);
  EXPECT_FALSE(recorded_while_locked);
  EXPECT_NE(error.find("database is locked"), std::string::npos) << error;
  ASSERT_EQ(holder.execute("ROLLBACK"), SQLITE_OK);
  EXPECT_EQ(run_ids(), std::vector<std::string>{"node-a/2026-12-20T10-00-00"});
  const RawConnection raw(database());
  EXPECT_EQ(raw.value("SELECT count(*) FROM samples"), "6");
}

// A run of many values, to reach a small file-size limit.
RecordedRun large_run(const std::string& id, std::size_t values) {
  // The statistics are made up and not computed from the values, and the folder and stamp stay
  // empty. It serves tests that count rows or fill space, not those that read figures back.
  RecordedRun run;
  run.run_id = id;
  run.host = "node-a";
  run.state = "complete";
  run.measurements.push_back(RecordedMeasurement{"omp-sum", "time", 2, 0.05, 0.04, 0.06,
                                                 std::vector<double>(values, 0.05)});
  return run;
}

TEST_F(History, AFullDiskRefusesTheRecordAndKeepsTheRunsBefore) {
  std::string error;
  {
    HistoryDb db = opened(database());
    ASSERT_TRUE(db.record(recorded(run_folder("2026-12-20T10-00-00")), error)) << error;
  }
  // The child cannot pass a result through GoogleTest, whose failures would stay in its own copy
  // of the memory, so it sends its outcome as text through this pipe.
  int pipe_fds[2];
  ASSERT_EQ(::pipe(pipe_fds), 0);
  const pid_t child = ::fork();
  ASSERT_GE(child, 0);
  // The child leaves by _exit, which skips destructors and exit handlers. A normal return would
  // run the fixture's clean-up in the child and delete the scratch folder the parent still needs.
  if (child == 0) {
    // A file-size limit a little above what is there: writes past it fail
    // as on a full disk (EFBIG, and SIGXFSZ, which is ignored).
    ::close(pipe_fds[0]);
    std::signal(SIGXFSZ, SIG_IGN);
    // Measured after the first connection was closed, when its contents are in the main file. The
    // limit holds for each file a process writes, so the log beside the database is bound by it
    // too, and it is set in the child so the parent can still write.
    const auto size = static_cast<rlim_t>(fs::file_size(database()));
    const rlimit limit{size + 65536, size + 65536};
    ::setrlimit(RLIMIT_FSIZE, &limit);
    std::string child_error;
    std::optional<HistoryDb> db = HistoryDb::open(database(), HistoryOptions{}, child_error);
    // 200000 values of eight bytes are at least 1.6 MB, far more than the 64 KiB left under the
    // limit, so the record cannot fit however the rows are packed.
    const bool done = db && db->record(large_run("node-a/large", 200000), child_error);
    const std::string said = done ? "recorded" : child_error;
    [[maybe_unused]] const ssize_t written = ::write(pipe_fds[1], said.data(), said.size());
    ::_exit(0);
  }
  ::close(pipe_fds[1]);
  std::string said;
  char chunk[512];
  // Reading ends when no process holds the write end open, so the parent has to close its own copy
  // first or this loop would wait for ever. Draining before waitpid also means the child cannot
  // block on a full pipe.
  for (ssize_t got; (got = ::read(pipe_fds[0], chunk, sizeof chunk)) > 0;) {
    said.append(chunk, static_cast<std::size_t>(got));
  }
  ::close(pipe_fds[0]);
  int status = 0;
  ASSERT_EQ(::waitpid(child, &status, 0), child);
  // SQLite words the failure differently depending on which write hits the limit, so both messages
  // count.
  EXPECT_TRUE(said == "database or disk is full" || said == "disk I/O error") << said;
  EXPECT_EQ(said.find('\n'), std::string::npos);
  EXPECT_EQ(run_ids(), std::vector<std::string>{"node-a/2026-12-20T10-00-00"});
  const RawConnection raw(database());
  EXPECT_EQ(raw.value("PRAGMA integrity_check"), "ok");
}

TEST_F(History, TwoWritersAtOnceBothLandEveryRun) {
  { opened(database()); }
  // Enough records that the two writers overlap and must wait for each other, many times over. The
  // file is created and migrated beforehand, so this test is about recording alone.
  constexpr int kRunsEach = 25;
  // Runs on its own thread with its own connection. An exception leaving a thread's function would
  // end the whole program, so the one opened throws is caught and handed back as text. The strings
  // are read only after both joins.
  const auto writer = [this](const std::string& host, std::string& failure) {
    try {
      HistoryDb db = opened(database());
      for (int i = 0; i < kRunsEach; ++i) {
        std::string error;
        if (!db.record(large_run(fmt::format("{}/{}", host, i), 200), error)) {
          failure = error;
          return;
        }
      }
    } catch (const std::exception& opening) {
      failure = opening.what();
    }
  };
  std::string first_failure;
  std::string second_failure;
  // std::thread copies its arguments, so the string must be passed through std::ref for the
  // writer's message to reach this one.
  std::thread first(writer, "one", std::ref(first_failure));
  std::thread second(writer, "two", std::ref(second_failure));
  first.join();
  second.join();
  EXPECT_EQ(first_failure, "");
  EXPECT_EQ(second_failure, "");
  const RawConnection raw(database());
  // Two writers of 25 runs give 50, and 200 values in each give 10000 samples. Runs named after
  // their host cannot replace one another, so a smaller count means a lost record.
  EXPECT_EQ(raw.value("SELECT count(*) FROM runs"), std::to_string(2 * kRunsEach));
  EXPECT_EQ(raw.value("SELECT count(*) FROM samples"), std::to_string(2 * kRunsEach * 200));
}

// In a child that is to be killed mid-record: SIGKILL once `samples` has
// taken this many rows on any of its connections.
constexpr std::size_t kValuesPerRun = 2000;
// 2 * 2000 + 1000 = 5000: the limit falls in the middle of the third run, after two whole ones
// have been committed.
constexpr std::size_t kInsertsBeforeKill = 2 * kValuesPerRun + kValuesPerRun / 2;

// SQLite calls an update hook for each row changed in an ordinary table, but not for one declared
// WITHOUT ROWID. The count therefore depends on samples being an ordinary table; otherwise the
// child would not be killed here.
void kill_self_after_enough_inserts(void* /*context*/, int operation, const char* /*database*/,
                                    const char* table, sqlite3_int64 /*row*/) {
  // Static, so it counts across connections. The hook is installed only in the child, so the
  // parent's inserts do not add to it.
  static std::size_t inserted = 0;
  // The counter stands last in the condition, so rows of other tables leave it alone.
  if (operation == SQLITE_INSERT && std::string_view(table) == "samples" &&
      ++inserted == kInsertsBeforeKill) {
    ::raise(SIGKILL);
  }
}

int watch_inserts(sqlite3* connection, char** /*error*/, const sqlite3_api_routines* /*api*/) {
  // A hook belongs to one connection. Setting it from an extension's entry point reaches the
  // connection inside HistoryDb, which the test has no handle to.
  sqlite3_update_hook(connection, kill_self_after_enough_inserts, nullptr);
  return SQLITE_OK;
}

TEST_F(History, AWriterKilledMidRecordLeavesOnlyWholeRuns) {
  std::string error;
  {
    HistoryDb db = opened(database());
    ASSERT_TRUE(db.record(recorded(run_folder("2026-12-20T10-00-00")), error)) << error;
  }
  const pid_t child = ::fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    // Two runs recorded whole, then killed half-way through the third's
    // values, inside its transaction.
    sqlite3_auto_extension(reinterpret_cast<void (*)()>(watch_inserts));
    std::string child_error;
    std::optional<HistoryDb> db = HistoryDb::open(database(), HistoryOptions{}, child_error);
    // Has no end of its own: the signal is expected during i = 2. If opening or recording fails
    // instead, the loop stops and the exit status 1 makes the parent report that the writer ended
    // otherwise.
    for (int i = 0; db && db->record(large_run(fmt::format("node-k/{}", i), kValuesPerRun),
                                     child_error);
         ++i) {
    }
    ::_exit(1);
  }
  int status = 0;
  ASSERT_EQ(::waitpid(child, &status, 0), child);
  ASSERT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == SIGKILL) << "the writer ended otherwise";

  // The first connection after the kill: SQLite recovers the log as it opens the file and drops
  // what was not committed. node-k/0 and node-k/1 remain, and of the third run not even its row in
  // runs.
  const RawConnection raw(database());
  EXPECT_EQ(raw.value("PRAGMA integrity_check"), "ok");
  EXPECT_EQ(raw.value("SELECT group_concat(run_id, ' ') FROM (SELECT run_id FROM runs ORDER BY "
                      "run_id)"),
            "node-a/2026-12-20T10-00-00 node-k/0 node-k/1");
  // Two runs of 2000 values make 4000. The thousand rows the third had already inserted must be
  // gone.
  EXPECT_EQ(raw.value("SELECT count(*) FROM samples WHERE run_id LIKE 'node-k/%'"),
            std::to_string(2 * kValuesPerRun));
  // Looks for measurements whose run is missing, which a record split over several transactions
  // could leave behind.
  EXPECT_EQ(raw.value("SELECT count(*) FROM measurements WHERE run_id NOT IN (SELECT run_id FROM "
                      "runs)"),
            "0");
}

// ---- Through bench-report -----------------------------------------------------

ChildResult bench_report(const std::vector<std::string>& arguments) {
  return run_bench_report_at(BENCH_REPORT_PATH, arguments);
}

class BenchReportHistory : public ::testing::Test {
 protected:
  BenchReportHistory() {
    write_stand_in(scratch_.path(), "seq-sum",
                   "echo 'Sequential sum: 50001084.285723, Time: 0.100000 seconds'");
  }
  // Runs seq-sum twice into the given folder. The extra arguments are appended, so a test can add
  // options but not take any of these away.
  ChildResult run_into(const fs::path& out, std::vector<std::string> more = {}) const {
    std::vector<std::string> arguments = {"--quiet",          "--no-limits", "--bin-dir",
                                          scratch_.path().string(), "--out", out.string(),
                                          "--only",           "seq-sum",     "-r", "2"};
    arguments.insert(arguments.end(), more.begin(), more.end());
    return bench_report(arguments);
  }
  ScratchDir scratch_;
};

TEST_F(BenchReportHistory, ARunLandsInTheHistoryBesideItsFolder) {
  const fs::path out = scratch_.path() / "out";
  const ChildResult run = run_into(out);
  ASSERT_TRUE(run.started) << run.start_error;
  EXPECT_EQ(run.exit_status, 0) << run.out << run.err;
  EXPECT_EQ(run.err, "");
  const fs::path folder = only_run_folder(out);
  ASSERT_FALSE(folder.empty());
  const RawConnection raw(out / kHistoryFileName);
  EXPECT_EQ(raw.value("SELECT folder FROM runs"), fs::absolute(folder).lexically_normal().string());
  EXPECT_EQ(raw.value("SELECT state || ' ' || validated FROM runs"), "complete 1");
  // The thread count of a sequential program is recorded as 1. The number 2 is the repetitions
  // asked for in run_into.
  EXPECT_EQ(raw.value("SELECT program || ' ' || threads_or_ranks || ' ' || median_seconds || ' ' "
                      "|| repetitions FROM measurements"),
            "seq-sum 1 0.1 2");

  // The listing is a second process, so it can show the run only by reading it from the file.
  const ChildResult listed =
      bench_report({"history", "--history", (out / kHistoryFileName).string()});
  EXPECT_EQ(listed.exit_status, 0) << listed.err;
  EXPECT_NE(listed.out.find("  seq-sum  time        1  100 ms  100 ms .. 100 ms     2\n"), std::string::npos) << listed.out;

  // Imported again from its folder: still one run.
  const ChildResult imported = bench_report(
      {"history", "import", folder.string(), "--history", (out / kHistoryFileName).string()});
  EXPECT_EQ(imported.exit_status, 0) << imported.err;
  EXPECT_EQ(raw.value("SELECT count(*) FROM runs"), "1");
}

// Every run that ends is recorded with its state: one that completes, one
// whose output does not validate, one stopped by a signal.
struct EndedRun {
  const char* name;
  const char* omp_sum;  // the stand-in's body
  int exit_status;
  // The two columns joined by a space, the flag as SQLite stores it: 1 for validated and 0 for
  // not.
  const char* state_and_validated;
};

void PrintTo(const EndedRun& c, std::ostream* os) { *os << c.name; }

class RunsThatEnd : public ::testing::TestWithParam<EndedRun> {};

TEST_P(RunsThatEnd, AreRecordedWithTheirState) {
  const EndedRun& c = GetParam();
  const ScratchDir scratch;
  write_stand_in(scratch.path(), "seq-sum",
                 "echo 'Sequential sum: 50001084.285723, Time: 0.100000 seconds'");
  write_stand_in(scratch.path(), "omp-sum", c.omp_sum);
  const fs::path out = scratch.path() / "out";
  const ChildResult run = bench_report({"--quiet", "--no-limits", "--bin-dir",
                                        scratch.path().string(), "--out", out.string(), "--only",
                                        "seq-sum,omp-sum", "--threads", "2", "-r", "2"});
  // bench-report must end by itself in all three cases. Even when it is told to stop it has to
  // catch the signal, write its results and record the run before it exits.
  ASSERT_TRUE(run.exited) << describe_end(run);
  EXPECT_EQ(run.exit_status, c.exit_status) << run.out << run.err;
  const RawConnection raw(out / kHistoryFileName);
  EXPECT_EQ(raw.value("SELECT state || ' ' || validated FROM runs"), c.state_and_validated);
  EXPECT_EQ(raw.value("SELECT folder FROM runs"),
            fs::absolute(only_run_folder(out)).lexically_normal().string());
}

// The second case prints a sum that is plainly not the expected one, so the check fails and the
// exit status is 1, yet the run is complete. State and validation are thus independent. For the
// third, 128 + 15 = 143 is the shell's convention for a run ended by SIGTERM.
INSTANTIATE_TEST_SUITE_P(
    Ends, RunsThatEnd,
    ::testing::Values(
        EndedRun{"Complete", "echo 'Parallel sum: 50001084.285745, Time: 0.050000 seconds'", 0,
                 "complete 1"},
        EndedRun{"NotValidated", "echo 'Parallel sum: 12.5, Time: 0.050000 seconds'", 1,
                 "complete 0"},
        // bench-report starts its children directly: $PPID is bench-report,
        // which stops the child it runs. A stopped run is no failed check,
        // so what was measured (nothing) validates, and the state says the
        // run was cut short.
        EndedRun{"Interrupted",
                 "kill -TERM $PPID\necho 'Parallel sum: 50001084.285745, Time: 0.050000 seconds'",
                 128 + SIGTERM, "interrupted 1"}),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(BenchReportHistory, NoHistoryWritesNone) {
  const fs::path out = scratch_.path() / "out";
  const ChildResult run = run_into(out, {"--no-history"});
  EXPECT_EQ(run.exit_status, 0) << run.out << run.err;
  // The run folder exists all the same: leaving out the history does not leave out the results.
  EXPECT_FALSE(fs::exists(out / kHistoryFileName));
  EXPECT_FALSE(only_run_folder(out).empty());
}

TEST_F(BenchReportHistory, ACorruptHistoryChangesNeitherTheFolderNorTheExitStatus) {
  const fs::path out = scratch_.path() / "out";
  const fs::path history = scratch_.path() / "garbage.sqlite";
  // The file lies outside the results folder and is named by option, so the run meets it only when
  // it records itself at the end.
  std::ofstream(history) << std::string(4096, 'x');
  const ChildResult run = run_into(out, {"--history", history.string()});
  EXPECT_EQ(run.exit_status, 0) << run.out << run.err;
  EXPECT_EQ(run.err, "bench-report: the run was not recorded in the history: " + history.string() +
                         ": file is not a database\n");
  const fs::path folder = only_run_folder(out);
  ASSERT_FALSE(folder.empty());
  EXPECT_EQ(Json::parse(read_text_file(folder / "results.json"))["state"], "complete");
  EXPECT_TRUE(fs::exists(folder / "report.md"));
}

// ---- The history's plots ------------------------------------------------------

// The stamp of a run `after` seconds past 2026-12-20T10:00:00 at +0100.
std::string stamp_after(long long after) {
  // 1797760800 is 10:00 read as if it were UTC. Splitting it with gmtime and attaching +0100 as
  // fixed text gives the wall clock wanted, whatever the machine's time zone; the instant it names
  // is an hour earlier.
  const std::time_t at = static_cast<std::time_t>(1797760800LL + after);
  std::tm fields{};
  ::gmtime_r(&at, &fields);
  char text[32];
  std::strftime(text, sizeof text, "%Y-%m-%dT%H:%M:%S+0100", &fields);
  return text;
}

// The stamp depends on the offset alone, so two hosts given the same one share it. With a bar the
// interval is a tenth either side of the median: 0.050 gives 0.045 to 0.055. Without one the
// interval keeps its default and the plot must show none.
TrendRow plotted_row(const std::string& host, long long after, double median, bool bar = true,
                     const std::string& program = "omp-sum", int count = 2) {
  TrendRow row;
  row.started_at = stamp_after(after);
  row.run_id = host + "/" + row.started_at;
  row.host = host;
  row.state = "complete";
  row.program = program;
  row.quantity = "time";
  row.threads_or_ranks = count;
  row.median_seconds = median;
  if (bar) {
    row.interval_low_seconds = 0.9 * median;
    row.interval_high_seconds = 1.1 * median;
  }
  row.repetitions = 5;
  return row;
}

// The rows of the data file's block titled `title`, without its comments.
std::vector<std::string> block_of(const std::string& data, const std::string& title) {
  // A heading has the form "# index", a number, a colon, a space and the title, hence the step of
  // two past the colon. Blank lines before the first row are passed over; the first one after a
  // row ends the block. An unknown title gives an empty list.
  std::vector<std::string> rows;
  bool inside = false;
  for (const std::string& line : split_lines(data)) {
    if (line.starts_with("# index ")) {
      inside = line.substr(line.find(':') + 2) == title;
    } else if (inside && !line.empty() && line[0] != '#') {
      rows.push_back(line);
    } else if (inside && line.empty() && !rows.empty()) {
      inside = false;
    }
  }
  return rows;
}

// The pointer leads into the caller's vector and holds as long as that is neither changed nor
// destroyed. A missing name gives null, which the tests assert on before use.
const Plot* plot_named(const std::vector<Plot>& plots, const std::string& name) {
  const auto found = std::ranges::find(plots, name, &Plot::name);
  return found == plots.end() ? nullptr : &*found;
}

constexpr long long kHour = 3600;
const std::string kBarsEntry = "bars: each run's interval of its median";
const std::string kRingEntry = "ringed: latest run outside its history";

// node-a has three earlier omp-sum runs, just enough to judge its fourth, and 80 ms against a
// median of 50 is outside. The rows of the two hosts are mixed in time, so each line must pick out
// its own.
TEST(HistoryPlots, OnePerMeasurementALinePerHostAndTheOutlierRinged) {
  const std::vector<TrendRow> rows = {
      plotted_row("node-a", 0, 0.050),
      plotted_row("node-a", 0, 0.1, false, "seq-sum", 1),
      plotted_row("node-b", kHour / 2, 0.5),
      plotted_row("node-a", kHour, 0.051),
      plotted_row("node-b", 3 * kHour / 2, 0.5),
      plotted_row("node-a", 2 * kHour, 0.049),
      plotted_row("node-a", 3 * kHour, 0.080),
  };
  const std::vector<Plot> plots = plan_history_plots(rows);
  std::vector<std::string> names;
  for (const Plot& plot : plots) {
    names.push_back(plot.name);
  }
  EXPECT_EQ(names, (std::vector<std::string>{"history-omp-sum-time-t2", "history-seq-sum-time-t1"}));
  const Plot* omp = plot_named(plots, "history-omp-sum-time-t2");
  ASSERT_TRUE(omp);
  EXPECT_EQ(omp->series, (std::vector<std::string>{"node-a", "node-b", kBarsEntry, kRingEntry}));
  // At each run's own wall clock, in the axis's unit, with its bar.
  EXPECT_EQ(block_of(omp->data, "node-a"),
            (std::vector<std::string>{"1797760800 50 45 55", "1797764400 51 45.9 56.1",
                                      "1797768000 49 44.1 53.9", "1797771600 80 72 88"}));
  EXPECT_EQ(block_of(omp->data, "node-b"),
            (std::vector<std::string>{"1797762600 500 450 550", "1797766200 500 450 550"}));
  // node-b has too little history for its latest run to be judged.
  EXPECT_EQ(block_of(omp->data, "latest runs outside their history"),
            (std::vector<std::string>{"1797771600 80 80 80"}));
  EXPECT_NE(omp->script.find("set ylabel \"median time (ms)\""), std::string::npos) << omp->script;
  EXPECT_NE(omp->script.find("set output \"history-omp-sum-time-t2.png\""), std::string::npos);

  // One run of one repetition: no bar to promise and nothing to judge.
  const Plot* seq = plot_named(plots, "history-seq-sum-time-t1");
  ASSERT_TRUE(seq);
  EXPECT_EQ(seq->series, std::vector<std::string>{"node-a"});
  // A run without an interval is written with both ends at its median, which draws no bar; the key
  // then also leaves out the entry that explains bars.
  EXPECT_EQ(block_of(seq->data, "node-a"), std::vector<std::string>{"1797760800 100 100 100"});
}

// A short name passes unchanged. The shortened one must be exactly the limit long and keep 12
// characters in front and 14 behind with dots between, so the limit cannot go below 29 for this
// test.
TEST(HistoryPlots, ALongHostNameKeepsItsStartAndEndInTheKey) {
  const std::string long_host(20, 'a');
  EXPECT_EQ(plotted_host(long_host), long_host);
  const std::string longer = "compute-node-0042.gpu-partition.cluster.example-university.edu";
  const std::string shown = plotted_host(longer);
  EXPECT_EQ(shown.size(), kLongestPlottedHost);
  EXPECT_TRUE(shown.starts_with("compute-node")) << shown;
  EXPECT_TRUE(shown.ends_with("university.edu")) << shown;
  EXPECT_NE(shown.find("..."), std::string::npos) << shown;
}

struct DrawnHistoryCase {
  const char* name;
  std::vector<TrendRow> rows;
};

void PrintTo(const DrawnHistoryCase& c, std::ostream* os) { *os << c.name; }

class DrawnHistoryPlot : public ::testing::TestWithParam<DrawnHistoryCase> {};

// Every key entry drawn and narrow enough for the PNG's key, every text
// inside the canvas and clear of the others, every point and bar inside
// the drawn ranges.
TEST_P(DrawnHistoryPlot, ShowsEverythingInsideThePicture) {
  const std::vector<Plot> plots = plan_history_plots(GetParam().rows);
  ASSERT_EQ(plots.size(), 1u);
  Plot plot = plots.front();
  // Makes gnuplot write the ranges it finally chose to a file, since automatic scaling settles
  // them only while drawing. It is added to the planned script before it is drawn, so the picture
  // and the ranges come from one run.
  plot.script += ranges_probe(plot.name + ".ranges");
  const ScratchDir scratch;
  const HistoryPlotOutcome outcome = draw_history_plots({plot}, scratch.path(), "gnuplot");
  // Without gnuplot there is nothing to inspect, and the test is skipped with the drawer's own
  // reason. A gnuplot that runs and fails is a failure instead.
  if (!outcome.skipped.empty()) {
    GTEST_SKIP() << outcome.skipped;
  }
  ASSERT_EQ(outcome.failures, std::vector<std::string>{});
  ASSERT_EQ(outcome.drawn, std::vector<fs::path>{scratch.path() / (plot.name + ".png")});
  // The SVG keeps its texts as text with positions, so the layout can be measured there; the PNG
  // is checked only for having been drawn.
  const std::string svg = read_text_file(scratch.path() / (plot.name + ".svg"));
  EXPECT_EQ(missing_key_entries(svg, plot.series), std::vector<std::string>{});
  EXPECT_EQ(too_wide_key_entries(svg, plot.series, 12.0), std::vector<std::string>{});
  EXPECT_EQ(texts_outside_canvas(svg), std::vector<std::string>{});
  EXPECT_EQ(overlapping_texts(svg), std::vector<std::string>{});
  const auto drawn = parse_ranges(read_text_file(scratch.path() / (plot.name + ".ranges")));
  ASSERT_TRUE(drawn) << "gnuplot wrote no ranges";
  EXPECT_EQ(marks_outside(plot, *drawn), std::vector<std::string>{});
}

const std::string kLongHost = "compute-node-0042.gpu-partition.cluster.example-university.edu";

// The cases stretch the axes: hours, seconds and months between runs, and a single run of 12 µs,
// which has no span in either direction to scale by. In the first, 120 ms follows 50, 51 and 49,
// so the ring and a shortened host name share the key with a second host. The second has no bars.
INSTANTIATE_TEST_SUITE_P(
    Histories, DrawnHistoryPlot,
    ::testing::Values(
        DrawnHistoryCase{"HoursApartTwoHostsOneLongNamedAndAnOutlier",
                         {plotted_row(kLongHost, 0, 0.050), plotted_row("node-b", kHour, 0.070),
                          plotted_row(kLongHost, 2 * kHour, 0.051),
                          plotted_row("node-b", 3 * kHour, 0.071),
                          plotted_row(kLongHost, 4 * kHour, 0.049),
                          plotted_row(kLongHost, 5 * kHour, 0.120)}},
        DrawnHistoryCase{"SecondsApart",
                         {plotted_row("vm", 0, 0.068, false), plotted_row("vm", 22, 0.080, false),
                          plotted_row("vm", 42, 0.073, false),
                          plotted_row("vm", 78, 0.147, false)}},
        DrawnHistoryCase{"OneRun", {plotted_row("vm", 0, 0.000012)}},
        DrawnHistoryCase{"MonthsApart",
                         {plotted_row("vm", 0, 2.5), plotted_row("vm", 40 * 24 * kHour, 2.6),
                          plotted_row("vm", 95 * 24 * kHour, 2.4)}}),
    [](const auto& info) { return std::string(info.param.name); });

struct CommandPlotCase {
  const char* name;
  bool draw;
  // Empty leaves the request's folder unset, which places the plots beside the database.
  const char* folder;   // under the scratch folder; "" for the database's
  const char* gnuplot;
  int status;
  const char* err_start;  // "" for none at all
  bool drawn;             // a PNG expected
  bool scripts;           // its data and script expected
};

void PrintTo(const CommandPlotCase& c, std::ostream* os) { *os << c.name; }

// Takes the database and run folders from History and adds the parameter, so the other History
// tests stay unparametrised.
class HistoryCommandPlots : public History,
                            public ::testing::WithParamInterface<CommandPlotCase> {};

TEST_P(HistoryCommandPlots, GoWhereAskedAndSayWhere) {
  const CommandPlotCase& c = GetParam();
  std::vector<fs::path> folders;
  // Three runs at 50 ms and a fourth at 80: the smallest history in which the latest run can be
  // judged, so the verdict line is there in each case.
  for (int i = 0; i < 4; ++i) {
    const double m = i == 3 ? 0.08 : 0.05;
    folders.push_back(run_folder(fmt::format("2026-12-2{}T10-00-00", i),
                                 fed_at(fmt::format("2026-12-2{}T10:00:00+0000", i), "node-a",
                                        {m, m, m})));
  }
  const CapturedStream ignored;
  ASSERT_EQ(run_history_import(database(), folders, ignored.file, stderr), 0);
  // A file where a folder is asked for.
  std::ofstream(scratch_.path() / "a-file") << "x";

  HistoryPlotRequest request;
  request.draw = c.draw;
  request.gnuplot = c.gnuplot;
  if (*c.folder != '\0') {
    request.folder = scratch_.path() / c.folder;
  }
  const fs::path where = request.folder.empty() ? scratch_.path() : request.folder;
  const CapturedStream out;
  const CapturedStream err;
  const int status =
      run_history(database(), filter_of("", "omp-sum", {}, "", ""), out.file, err.file, request);
  // Skips only where a picture is expected. The case that names a missing program expects this
  // same message and must go on to check it.
  if (c.drawn && err.text().find("was not found on PATH") != std::string::npos) {
    GTEST_SKIP() << "gnuplot is not on PATH (Debian: gnuplot-nox)";
  }
  EXPECT_EQ(status, c.status) << err.text();
  if (*c.err_start == '\0') {
    EXPECT_EQ(err.text(), "");
  } else {
    EXPECT_TRUE(err.text().starts_with(c.err_start)) << err.text();
    EXPECT_TRUE(one_line(err.text())) << err.text();
  }
  const std::string name = "history-omp-sum-time-t2";
  for (const char* extension : {".png", ".svg"}) {
    EXPECT_EQ(fs::exists(where / (name + extension)), c.drawn) << extension;
  }
  for (const char* extension : {".dat", ".gp"}) {
    EXPECT_EQ(fs::exists(where / (name + extension)), c.scripts) << extension;
  }
  // The path is looked for as a whole indented line of its own, so a mention of it inside another
  // message would not count.
  const std::string listed = "\n  " + (where / (name + ".png")).string() + "\n";
  EXPECT_EQ(out.text().find(listed) != std::string::npos, c.drawn) << out.text();
  // The table and the verdict come first whatever the plots do.
  EXPECT_NE(out.text().find("node-a: the latest run (2026-12-23T10:00:00+0000) is outside"),
            std::string::npos)
      << out.text();
}

// A missing gnuplot is not a failure: the data and script are written for later use and the status
// is 0. A folder that cannot be made is one, with status 1 and nothing written, though the trend
// is still printed.
INSTANTIATE_TEST_SUITE_P(
    Requests, HistoryCommandPlots,
    ::testing::Values(
        CommandPlotCase{"BesideTheDatabase", true, "", "gnuplot", 0, "", true, true},
        CommandPlotCase{"InTheFolderAskedMadeWhenMissing", true, "plots/deeper", "gnuplot", 0, "",
                        true, true},
        CommandPlotCase{"NoPlot", false, "", "gnuplot", 0, "", false, false},
        CommandPlotCase{"NoGnuplotStillWritesTheDataAndScript", true, "",
                        "gnuplot-that-is-not-installed", 0,
                        "bench-report history: plots not drawn: gnuplot-that-is-not-installed was "
                        "not found on PATH",
                        false, true},
        CommandPlotCase{"AFileWhereTheFolderShouldBe", true, "a-file", "gnuplot", 1,
                        "bench-report history: plot not drawn: cannot make the folder", false,
                        false}),
    [](const auto& info) { return std::string(info.param.name); });

// ---- A run against its host's history ------------------------------------------

struct BaselineCase {
  const char* name;
  // One median per earlier run. Their number decides how the case is judged: three or more go to
  // the rule, fewer to the test on the samples.
  std::vector<double> run_medians;
  std::vector<double> history_samples;
  // The single values of the earlier runs together. They decide the verdict only where there are
  // too few runs for the rule.
  std::vector<double> new_values;
  // How much slower, in percent, a run may be before it counts as a regression. It does not
  // influence the verdict itself.
  double margin_percent;
  bool judged_by_rule;
  const char* verdict;
  bool regression;
};

void PrintTo(const BaselineCase& c, std::ostream* os) { *os << c.name; }

class AgainstHistory : public ::testing::TestWithParam<BaselineCase> {};

TEST_P(AgainstHistory, TheRuleDecidesWithRunsEnoughAndTheSamplesTestBelow) {
  const BaselineCase& c = GetParam();
  const MeasurementKey key{Program::omp_sum, Quantity::time, 2};
  const HistoryComparison row =
      compare_with_history(key, c.run_medians, c.history_samples, c.new_values);
  EXPECT_EQ(row.history_runs, c.run_medians.size());
  EXPECT_EQ(row.judged_by_rule, c.judged_by_rule);
  EXPECT_EQ(verdict(row), c.verdict);
  // A regression needs both a verdict of slower and a change beyond the margin: 1.25 against 1.0
  // is slower, but 25 % stays under a margin of 30. Faster is not a regression at any margin.
  EXPECT_EQ(is_regression(row, c.margin_percent), c.regression);
  if (c.judged_by_rule) {
    // The rule is the one `history` names a latest run by.
    EXPECT_EQ(row.outside, outside_history(row.new_stats.median, c.run_medians));
  }
}

// With one new value against six, even the most extreme ranking has a two-sided probability of
// 2/7, about 0.29, so no difference can be shown. Four against six, fully apart, would give 2/210
// without ties, below 0.01, and the verdict can be slower.
INSTANTIATE_TEST_SUITE_P(
    Baselines, AgainstHistory,
    ::testing::Values(
        BaselineCase{"SlowerOutsideAQuietHistory", {0.050, 0.051, 0.049}, {0.05, 0.05, 0.05},
                     {0.08, 0.08, 0.08}, 10.0, true, "slower", true},
        BaselineCase{"SlowerOutsideButWithinTheMargin", {1.0, 1.0, 1.0}, {1.0, 1.0, 1.0},
                     {1.25}, 30.0, true, "slower", false},
        BaselineCase{"WithinTheNoiseOfANoisyHistory", {1.0, 1.3, 0.8, 1.1, 0.9}, {1.0},
                     {1.25}, 10.0, true, "same", false},
        BaselineCase{"FasterOutside", {1.0, 1.01, 0.99}, {1.0}, {0.5}, 10.0, true, "faster",
                     false},
        // Two runs are too few for the rule; their six values against four
        // new ones are enough for the U test.
        BaselineCase{"TwoRunsTheSamplesTestDecides", {0.05, 0.05},
                     {0.050, 0.051, 0.049, 0.050, 0.052, 0.048}, {0.08, 0.081, 0.079, 0.08},
                     10.0, false, "slower", true},
        BaselineCase{"TwoRunsAndOneNewValueCannotTell", {0.05, 0.05},
                     {0.050, 0.051, 0.049, 0.050, 0.052, 0.048}, {0.08}, 10.0, false, "same",
                     false}),
    [](const auto& info) { return std::string(info.param.name); });

// The cells of the table row whose first cell is `program`, split on runs
// of spaces.
std::vector<std::string> row_cells(const std::string& text, const std::string& program) {
  // The space after the name keeps a longer name with the same beginning from matching. The first
  // such line is used, and an empty list means there was none. A cell that itself holds spaces
  // comes out as several.
  for (const std::string& line : split_lines(text)) {
    if (line.starts_with(program + " ")) {
      std::vector<std::string> cells;
      std::istringstream words(line);
      for (std::string word; words >> word;) {
        cells.push_back(word);
      }
      return cells;
    }
  }
  return {};
}

TEST_F(History, ARunIsSetAgainstItsOwnHostsCompleteRunsOnly) {
  std::vector<fs::path> folders;
  for (int i = 0; i < 4; ++i) {
    // The medians alternate between 50 and 51 ms, so the median of the four is 50.5, a value no
    // single run has.
    const double m = 0.05 + 0.001 * (i % 2);
    folders.push_back(run_folder(fmt::format("2026-12-2{}T10-00-00", i),
                                 fed_at(fmt::format("2026-12-2{}T10:00:00+0000", i), "node-a",
                                        {m, m, m})));
    // Another host's runs, ten times slower, and one of node-a's that broke
    // off: neither is the baseline.
    folders.push_back(run_folder(fmt::format("b-2026-12-2{}T10-00-00", i),
                                 fed_at(fmt::format("2026-12-2{}T11:00:00+0000", i), "node-b",
                                        {0.5, 0.5, 0.5})));
  }
  // A whole second would pull the baseline up if it counted. It is imported as complete, the one
  // state these documents are written with, and marked as broken off in the database afterwards.
  folders.push_back(run_folder("2026-12-24T09-00-00",
                               fed_at("2026-12-24T09:00:00+0000", "node-a", {1.0, 1.0, 1.0})));
  // The new run is in the history too, as every run that ends is.
  const fs::path new_run =
      run_folder("2026-12-25T10-00-00", fed_at("2026-12-25T10:00:00+0000", "node-a",
                                               {0.08, 0.081, 0.079}));
  folders.push_back(new_run);
  const CapturedStream ignored;
  ASSERT_EQ(run_history_import(database(), folders, ignored.file, stderr), 0);
  {
    const RawConnection raw(database());
    ASSERT_EQ(raw.execute("UPDATE runs SET state = 'interrupted' WHERE run_id = "
                          "'node-a/2026-12-24T09-00-00'"),
              SQLITE_OK);
  }
  const CapturedStream out;
  const CapturedStream err;
  // Status 1 stands for a regression beyond the 10 % margin, not for a fault, so the error stream
  // stays empty.
  EXPECT_EQ(run_compare_with_history(new_run, database(), 10.0, out.file, err.file), 1);
  EXPECT_EQ(err.text(), "");
  EXPECT_NE(out.text().find("against: the history " + database().string() +
                            ", up to 4 complete, validated runs of host node-a\n"),
            std::string::npos)
      << out.text();
  // 4 runs; their medians' median 50.5 ms; the new run's 80.0 ms.
  EXPECT_EQ(row_cells(out.text(), "omp-sum"),
            (std::vector<std::string>{"omp-sum", "time", "2", "4", "3", "50.5", "80.0", "1.58",
                                      "outside", "U", "normal", "0.0069", "slower", "REGRESSION"}))
      << out.text();
  EXPECT_EQ(row_cells(out.text(), "seq-sum"),
            (std::vector<std::string>{"seq-sum", "time", "1", "4", "3", "100", "100", "1.00",
                                      "within", "U", "normal", "1.0000", "same"}))
      << out.text();
  EXPECT_NE(out.text().find("\n1 measurement slower by more than 10%.\n"), std::string::npos)
      << out.text();
}

TEST_F(History, AHostWithoutHistoryIsSaidInOneLineAndAMissingDatabaseIsAnError) {
  // node-c has this run alone in the history. The other run belongs to another host and must not
  // be used in its place.
  const fs::path lone = run_folder("2026-12-25T10-00-00",
                                   fed_at("2026-12-25T10:00:00+0000", "node-c", {0.05, 0.05, 0.05}));
  const fs::path other = run_folder("2026-12-20T10-00-00");
  const CapturedStream ignored;
  ASSERT_EQ(run_history_import(database(), {lone, other}, ignored.file, stderr), 0);
  {
    const CapturedStream out;
    const CapturedStream err;
    EXPECT_EQ(run_compare_with_history(lone, database(), 10.0, out.file, err.file), 0);
    EXPECT_EQ(out.text(), "The history " + database().string() + " holds no complete, validated "
                          "run of host node-c but this one: nothing to compare with.\n");
    EXPECT_EQ(err.text(), "");
  }
  // Comparing only reads, so a missing history is an error with status 2 and the file must not be
  // created on the way. Having no earlier run of the host, above, is a normal answer with status
  // 0.
  const fs::path missing = scratch_.path() / "none.sqlite";
  const CapturedStream out;
  const CapturedStream err;
  EXPECT_EQ(run_compare_with_history(lone, missing, std::nullopt, out.file, err.file), 2);
  EXPECT_EQ(err.text(), "bench-report compare: no history at " + missing.string() + "\n");
  EXPECT_FALSE(fs::exists(missing));
}

// ---- Two bench-report processes, and the subcommands' options -----------------

// Two `history import` processes started at once on one new database:
// both create and migrate it, then write run after run into it.
TEST_F(History, TwoImportProcessesAtOnceBothLandEveryRun) {
  constexpr int kRunsEach = 8;
  std::vector<std::vector<std::string>> commands(2);
  for (std::size_t writer = 0; writer < commands.size(); ++writer) {
    // Each host has its own parent folder, so equal folder names do not collide on disk, and the
    // host in the id keeps them apart in the database.
    const std::string host = writer == 0 ? "one" : "two";
    commands[writer] = {"history", "import", "--history", database().string()};
    for (int i = 0; i < kRunsEach; ++i) {
      commands[writer].push_back(
          write_run_folder(scratch_.path() / host, fmt::format("2026-12-20T10-00-{:02}", i),
                           fed_at(fmt::format("2026-12-20T10:00:{:02}+0000", i), host))
              .string());
    }
  }
  std::vector<ChildResult> results(commands.size());
  {
    // The threads join as this vector leaves its scope, so the results are complete before the
    // loop below reads them.
    std::vector<std::jthread> writers;
    for (std::size_t writer = 0; writer < commands.size(); ++writer) {
      // The index is captured by value because the loop goes on changing it while the threads
      // start. Each thread writes its own element of a vector that is already full size, so no
      // lock is needed.
      writers.emplace_back([&, writer] { results[writer] = bench_report(commands[writer]); });
    }
  }
  for (const ChildResult& result : results) {
    EXPECT_EQ(result.exit_status, 0) << describe_end(result) << result.err;
    EXPECT_EQ(result.err, "");
  }
  const RawConnection raw(database());
  EXPECT_EQ(raw.value("PRAGMA integrity_check"), "ok");
  EXPECT_EQ(raw.value("SELECT group_concat(host || ' ' || n, ', ') FROM (SELECT host, count(*) "
                      "AS n FROM runs GROUP BY host ORDER BY host)"),
            fmt::format("one {0}, two {0}", kRunsEach));
  // Each run whole: seq-sum and omp-sum, three values each.
  EXPECT_EQ(raw.value("SELECT count(*) FROM samples"), std::to_string(2 * kRunsEach * 2 * 3));
  EXPECT_EQ(raw.value("PRAGMA user_version"), std::to_string(kHistorySchemaVersion));
}

struct Invocation {
  std::vector<std::string> arguments;  // "OUT", "RUN" and "DB" stand for the test's paths
  bool succeeds;
  std::string in_out;  // text the standard output holds ("" for no check)
  // Compared as written: the placeholders are not replaced in it, unlike in the arguments and the
  // expected output.
  std::string in_err;
};

TEST_F(BenchReportHistory, HistoryAndCompareFindTheHistoryThroughOutAsTheRunDoes) {
  const fs::path out = scratch_.path() / "out";
  ASSERT_EQ(run_into(out).exit_status, 0);
  const fs::path run = only_run_folder(out);
  ASSERT_FALSE(run.empty());
  const fs::path other = scratch_.path() / "other";
  const std::string db = (out / kHistoryFileName).string();
  // The history holds the one run under test, so a comparison with it succeeds and says there is
  // nothing to compare with. That answer is enough to show which database was opened. The refused
  // combinations must fail with a message that names the conflict.
  const std::vector<Invocation> invocations = {
      {{"history", "--out", "OUT", "--no-plot"}, true, "  seq-sum  time        1  100 ms", ""},
      {{"history", "-o", "OUT", "--no-plot"}, true, "  seq-sum  time        1  100 ms", ""},
      {{"history", "--out", "OUT"}, true, "  OUT/history-seq-sum-time-t1.png\n", ""},
      {{"history", "--out", ""}, false, "", "an empty path"},
      {{"history", "--out", "OUT", "--history", "DB"}, false, "", "excludes"},
      {{"history", "--plot-dir", "OUT", "--no-plot"}, false, "", "excludes"},
      {{"history", "--out", "other-place", "--no-plot"}, false, "", "no history at other-place/"},
      {{"history", "import", "RUN", "--out", "OTHER"}, true, "imported ", ""},
      {{"compare", "--baseline", "history", "RUN", "--out", "OUT"}, true,
       "holds no complete, validated run of host ", ""},
      {{"compare", "--baseline", "history", "RUN", "--history", "DB"}, true,
       "holds no complete, validated run of host ", ""},
      {{"compare", "--baseline", "history", "RUN", "RUN"}, false, "",
       "--baseline history takes one run"},
      {{"compare", "--baseline", "history"}, false, "", "NEW is required"},
      {{"compare", "--baseline", "yesterday", "RUN"}, false, "", "'yesterday' is not a baseline"},
      {{"compare", "RUN", "RUN", "--history", "DB"}, false, "", "requires --baseline"},
      {{"compare", "RUN"}, false, "", "NEW is required"},
  };
  // Replaces the placeholders wherever they stand, also inside a longer text such as
  // OUT/history-seq-sum-time-t1.png. The search goes on inside the text just inserted, so the
  // scratch folder's own path must not contain these words.
  const auto placed = [&](std::string text) {
    for (const auto& [name, path] : {std::pair{"OUT", out.string()}, std::pair{"RUN", run.string()},
                                     std::pair{"DB", db}, std::pair{"OTHER", other.string()}}) {
      for (auto at = text.find(name); at != std::string::npos; at = text.find(name, at + 1)) {
        text.replace(at, std::string_view(name).size(), path);
      }
    }
    return text;
  };
  for (const Invocation& invocation : invocations) {
    std::vector<std::string> arguments;
    for (const std::string& argument : invocation.arguments) {
      arguments.push_back(placed(argument));
    }
    const std::string shown = ::testing::PrintToString(arguments);
    const ChildResult result = bench_report(arguments);
    ASSERT_TRUE(result.exited) << shown << describe_end(result);
    EXPECT_EQ(result.exit_status == 0, invocation.succeeds) << shown << result.out << result.err;
    // Searching for an empty text succeeds at position 0, so an invocation that expects nothing in
    // a stream passes this check whatever was printed.
    EXPECT_NE(result.out.find(placed(invocation.in_out)), std::string::npos) << shown << result.out;
    EXPECT_NE(result.err.find(invocation.in_err), std::string::npos) << shown << result.err;
  }
  // The import went beside the run folders under --out, not the default.
  const RawConnection imported(other / kHistoryFileName);
  EXPECT_EQ(imported.value("SELECT count(*) FROM runs"), "1");
}

TEST_F(BenchReportHistory, CompareSetsARunAgainstTheRunsBeforeIt) {
  const fs::path out = scratch_.path() / "out";
  for (int i = 0; i < 3; ++i) {
    ASSERT_EQ(run_into(out).exit_status, 0);
  }
  std::vector<fs::path> runs;
  // The history file lies beside the run folders, so only directories are taken.
  for (const auto& entry : fs::directory_iterator(out)) {
    if (entry.is_directory()) {
      runs.push_back(entry.path());
    }
  }
  // A directory is listed in no particular order. After sorting by name the last folder is taken
  // as the newest run.
  std::ranges::sort(runs);
  ASSERT_EQ(runs.size(), 3u);
  const ChildResult compared =
      bench_report({"compare", "--baseline", "history", runs.back().string(), "--out",
                    out.string(), "--fail-on-regression", "5"});
  EXPECT_EQ(compared.exit_status, 0) << compared.out << compared.err;
  // Two earlier runs are one short of what the rule needs, which the table says as "< 3 runs",
  // split into three cells here. Two new values are too few for the U test as well, so ranges are
  // compared, with a dash where the probability would stand. Equal times give the same verdict.
  EXPECT_EQ(row_cells(compared.out, "seq-sum"),
            (std::vector<std::string>{"seq-sum", "time", "1", "2", "2", "100", "100", "1.00",
                                      "<", "3", "runs", "ranges", "-", "same"}))
      << compared.out;
  EXPECT_NE(compared.out.find("\nNo measurement slower by more than 5%.\n"), std::string::npos)
      << compared.out;
}

}  // namespace
