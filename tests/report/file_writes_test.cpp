// A disk that fills mid-run and is freed again: every write to the run
// folder is kept track of, so that the end of the run names each file that
// misses something (the journal's lost runs among them) and no file that a
// later write completed. The failures are injected through the folder's
// FileWriter, so no disk has to fill.

#include <gtest/gtest.h>

#include <algorithm>
#include <cerrno>
#include <csignal>
#include <cstdlib>
#include <cstdio>
#include <filesystem>
#include <map>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "child-process.hpp"
#include "program_output.hpp"
#include "report/records/file_writes.hpp"
#include "report/results/write_json.hpp"
#include "report/run/draw_plots.hpp"
#include "report/run/driver.hpp"
#include "report/run/html_report.hpp"
#include "report/run/run_folder.hpp"

namespace {

using namespace report;
namespace fs = std::filesystem;
using json = nlohmann::json;

// ---- The ledger's account of a file -----------------------------------------

struct LedgerCase {
  const char* name;
  std::vector<std::size_t> failed_runs;  // of runs 1..8 appended to results.jsonl
  std::string says;                      // "" when nothing is missing
};

const LedgerCase kLedgerCases[] = {
    {"every_append_written", {}, ""},
    {"one_run", {7}, "results.jsonl: run 7 not written (No space left on device)"},
    {"a_range", {3, 4, 5}, "results.jsonl: runs 3 to 5 not written (No space left on device)"},
    {"two_gaps", {1, 3, 4, 8},
     "results.jsonl: runs 1, 3 to 4, 8 not written (No space left on device)"},
};

class LedgerOfAppends : public ::testing::TestWithParam<LedgerCase> {};

TEST_P(LedgerOfAppends, NamesTheRunsThatWereLost) {
  const LedgerCase& c = GetParam();
  FileLedger ledger;
  for (std::size_t run = 1; run <= 8; ++run) {
    const bool failed = std::ranges::find(c.failed_runs, run) != c.failed_runs.end();
    ledger.note_run(kJournalName, run, failed ? "No space left on device" : "");
  }
  const std::vector<FileLoss> lost = ledger.losses();
  if (c.says.empty()) {
    EXPECT_TRUE(lost.empty());
    return;
  }
  ASSERT_EQ(lost.size(), 1u);
  EXPECT_EQ(lost[0].runs, c.failed_runs);
  EXPECT_EQ(describe_loss(lost[0]), c.says);
}

INSTANTIATE_TEST_SUITE_P(Runs, LedgerOfAppends, ::testing::ValuesIn(kLedgerCases),
                         [](const auto& info) { return std::string(info.param.name); });

// A whole file counts as it was last written; an appended file's failed
// close puts all of it in doubt, with the close's reason.
TEST(FileLedger, KeepsTheLastWholeWriteAndAFailedClose) {
  FileLedger ledger;
  ledger.note_whole("results.json", "No space left on device");
  ledger.note_whole("report.md", "");
  ledger.note_whole("results.json", "");
  ledger.note_whole("report.md", "Input/output error");
  ledger.note_run("results.csv", 1, "");
  ledger.note_closed("results.csv", "Disk quota exceeded");
  std::vector<std::string> said;
  for (const FileLoss& loss : ledger.losses()) {
    said.push_back(describe_loss(loss));
  }
  EXPECT_EQ(said, (std::vector<std::string>{
                      "report.md: not written (Input/output error)",
                      "results.csv: not all written, its close failed (Disk quota exceeded)"}));
}

// ---- A writer that fails as a full disk does --------------------------------

// Fails writes `first` to `last` (counted from 1, per file) to one file of
// the folder with ENOSPC, after putting the first half of the text in the
// file when `half_first`, as a disk that fills in the middle of a write.
struct FailedWrites {
  std::string file;
  int first = 0;
  int last = 0;
  bool half_first = false;
};

class FullDiskWriter final : public FileWriter {
 public:
  explicit FullDiskWriter(std::vector<FailedWrites> failing) : failing_(std::move(failing)) {}

  Written write(int fd, const std::string& name, std::string_view text) override {
    const int count = ++counts_[name];
    for (const FailedWrites& rule : failing_) {
      if (rule.file == name && count >= rule.first && count <= rule.last) {
        if (rule.half_first) {
          (void)system_file_writer().write(fd, name, text.substr(0, text.size() / 2));
        }
        return Written{ENOSPC};
      }
    }
    return system_file_writer().write(fd, name, text);
  }

 private:
  std::vector<FailedWrites> failing_;
  std::map<std::string, int> counts_;
};

RunFolder created(const fs::path& root, FileWriter& writer) {
  std::string error;
  std::optional<RunFolder> folder = RunFolder::create(root, "run", error, writer);
  if (!folder) {
    throw std::runtime_error(error);
  }
  return std::move(*folder);
}

// An append that fails half-way is cut back, so the journal holds whole
// lines only, and the appends after it go on once there is room again.
TEST(AppendFile, CutsAFailedAppendBackAndGoesOn) {
  const ScratchDir scratch;
  FullDiskWriter writer({{"results.jsonl", 2, 3, true}});
  const RunFolder folder = created(scratch.path(), writer);
  AppendFile journal = folder.open_for_append("results.jsonl");
  std::vector<int> errors;
  for (const char* line : {"{\"run\":1}\n", "{\"run\":2}\n", "{\"run\":3}\n", "{\"run\":4}\n"}) {
    errors.push_back(journal.append(line).error);
  }
  EXPECT_EQ(errors, (std::vector<int>{0, ENOSPC, ENOSPC, 0}));
  EXPECT_TRUE(journal.good());
  EXPECT_TRUE(journal.close());
  EXPECT_EQ(read_text_file(folder.path() / "results.jsonl"), "{\"run\":1}\n{\"run\":4}\n");
}

// A plot's data and script go through the same account: a data file the
// disk took is named, and the plot says it could not write it. No gnuplot
// is needed: one that is not found still leaves the data and scripts.
TEST(WritePlots, NoteEveryDataFileAndScript) {
  const ScratchDir scratch;
  FullDiskWriter writer({{"speedup.dat", 1, 1, true}});
  const RunFolder folder = created(scratch.path(), writer);
  Plot speedup;
  speedup.name = "speedup";
  speedup.data = "1 1.0\n2 1.9\n";
  speedup.script = "plot 'speedup.dat'\n";
  Plot efficiency = speedup;
  efficiency.name = "efficiency";
  FileLedger files;
  const PlotOutcome outcome = write_plots(folder, {speedup, efficiency}, "gnuplot-that-is-not-here",
                                          std::chrono::seconds(5), [] { return false; }, files);
  std::vector<std::string> said;
  for (const FileLoss& loss : files.losses()) {
    said.push_back(describe_loss(loss));
  }
  EXPECT_EQ(said, std::vector<std::string>{"speedup.dat: not written (No space left on device)"});
  EXPECT_FALSE(fs::exists(folder.path() / "speedup.dat"));
  EXPECT_TRUE(fs::exists(folder.path() / "speedup.gp"));
  EXPECT_TRUE(fs::exists(folder.path() / "efficiency.dat"));
  EXPECT_NE(outcome.skipped.find("was not found on PATH (Debian package gnuplot-nox); not all "
                                 "data files and gnuplot scripts could be written"),
            std::string::npos)
      << outcome.skipped;
}

// ---- A whole run on a disk that fills ---------------------------------------

constexpr const char* kSeqSumLine = "Sequential sum: 50001084.285723, Time: 0.096753 seconds";

// Six runs of a stand-in seq-sum, one per round. results.json is written
// five times: before the first run, after runs 1, 2 and 4 (as the runs
// double) and at the end.
constexpr int kRuns = 6;

struct DiskCase {
  const char* name;
  std::vector<FailedWrites> failing;
  // What the end of the run names, after "bench-report: <folder>/".
  std::vector<std::string> named;
  // The files and runs that the last results.json lists as missing.
  std::vector<std::pair<std::string, json>> recorded;
  std::vector<int> journal_runs;  // the repetitions whose lines are in the journal
};

const DiskCase kDiskCases[] = {
    {"journal_fails_mid_run",
     {{kJournalName, 3, 4, true}},
     {"results.jsonl: runs 3 to 4 not written (No space left on device)"},
     {{kJournalName, json::array({3, 4})}},
     {1, 2, 5, 6}},
    // The disk is full for the first four snapshots and has room for the
    // last: the file at the end is whole, and nothing is named.
    {"results_json_fails_then_succeeds",
     {{kResultsName, 1, 4, true}},
     {},
     {},
     {1, 2, 3, 4, 5, 6}},
    {"results_json_fails_at_the_end",
     {{kResultsName, 5, 5, false}},
     {"results.json: not written (No space left on device)"},
     {},
     {1, 2, 3, 4, 5, 6}},
    {"report_md_fails",
     {{"report.md", 1, 1, true}},
     {"report.md: not written (No space left on device)"},
     {{"report.md", nullptr}},
     {1, 2, 3, 4, 5, 6}},
    // One full disk takes the same runs from both appended files.
    {"both_appended_files_lose_run_five",
     {{"results.csv", 6, 6, true}, {kJournalName, 5, 5, false}},
     {"results.csv: run 5 not written (No space left on device)",
      "results.jsonl: run 5 not written (No space left on device)"},
     {{"results.csv", json::array({5})}, {kJournalName, json::array({5})}},
     {1, 2, 3, 4, 6}},
};

class DiskFills : public ::testing::TestWithParam<DiskCase> {};

// The text a FILE opened on memory holds, once it is closed.
class MemoryStream {
 public:
  MemoryStream() : file_(open_memstream(&data_, &size_)) {}
  ~MemoryStream() {
    close();
    std::free(data_);
  }
  MemoryStream(const MemoryStream&) = delete;
  MemoryStream& operator=(const MemoryStream&) = delete;
  std::FILE* get() const { return file_; }
  std::string text() {
    close();
    return std::string(data_, size_);
  }

 private:
  void close() {
    if (file_ != nullptr) {
      std::fclose(file_);
      file_ = nullptr;
    }
  }
  char* data_ = nullptr;
  std::size_t size_ = 0;
  std::FILE* file_ = nullptr;
};

// kRuns runs of a stand-in seq-sum in `scratch`, quietly, through `writer`.
struct SmallRun {
  Settings settings;
  OutputOptions options;

  SmallRun(const ScratchDir& scratch, FileWriter& writer) {
    write_stand_in(scratch.path(), "seq-sum", std::string("echo '") + kSeqSumLine + "'");
    settings.programs = {Program::seq_sum};
    settings.threads = {1};
    settings.ranks = {1};
    settings.repetitions = kRuns;
    settings.pin = false;
    settings.measure_limits = false;
    settings.bin_dir = scratch.path();
    options.root = scratch.path() / "out";
    options.quiet = true;
    options.cost = RunCost{};
    options.file_writer = &writer;
  }

  struct Ended {
    int status = 0;
    std::string printed;  // standard output
    std::string said;     // standard error
  };
  Ended run() const {
    MemoryStream out;
    MemoryStream err;
    Ended ended;
    ended.status = run_bench_report(settings, options, out.get(), err.get());
    ended.printed = out.text();
    ended.said = err.text();
    return ended;
  }
};

TEST_P(DiskFills, NamesWhatIsMissingAndNothingElse) {
  const DiskCase& c = GetParam();
  const ScratchDir scratch;
  FullDiskWriter writer(c.failing);
  const SmallRun small(scratch, writer);
  const auto [status, printed, said] = small.run();
  const fs::path folder = only_run_folder(small.options.root);
  ASSERT_FALSE(folder.empty());

  std::string expected_said;
  for (const std::string& loss : c.named) {
    expected_said += "bench-report: " + folder.string() + "/" + loss + "\n";
  }
  if (!c.named.empty()) {
    expected_said += "bench-report: the tables above hold what was measured\n";
  }
  EXPECT_EQ(said, expected_said);
  EXPECT_EQ(status, c.named.empty() ? 0 : 1) << said;
  const bool all_there = printed.find("Results in " + folder.string() + "\n") != std::string::npos;
  EXPECT_EQ(all_there, c.named.empty()) << printed;

  // The last results.json that reached the disk; the one at the end when
  // that one was written.
  const json results = json::parse(read_text_file(folder / "results.json"));
  const bool last_written =
      std::ranges::find(c.named, std::string("results.json: not written (No space left on device)")) ==
      c.named.end();
  EXPECT_EQ(results["state"], last_written ? "complete" : "unfinished");
  if (last_written) {
    std::vector<std::pair<std::string, json>> recorded;
    for (const json& loss : results["files_not_written"]) {
      recorded.emplace_back(loss["file"], loss["runs"]);
      EXPECT_EQ(loss["error"], "No space left on device");
    }
    EXPECT_EQ(recorded, c.recorded) << results["files_not_written"].dump();
    EXPECT_EQ(results["runs"].size(), static_cast<std::size_t>(kRuns));
  }

  // The journal holds whole lines, one for each run whose append got through.
  std::vector<int> journal_runs;
  for (const std::string& line : split_lines(read_text_file(folder / kJournalName))) {
    journal_runs.push_back(json::parse(line)["repetition"].get<int>());
  }
  EXPECT_EQ(journal_runs, c.journal_runs);
  // report.html is made from report.md's text whether report.md got to the disk or not.
  EXPECT_TRUE(fs::exists(folder / kPageName));
  EXPECT_FALSE(fs::exists(folder / "report.md.partial"));
  EXPECT_FALSE(fs::exists(folder / "results.json.partial"));
}

INSTANTIATE_TEST_SUITE_P(Writes, DiskFills, ::testing::ValuesIn(kDiskCases),
                         [](const auto& info) { return std::string(info.param.name); });

// ---- A stop while the files are written -------------------------------------

// A stop signal that arrives while the files of the end are written: as the
// handler would note it, the run's stop source says so from the chosen
// write of the chosen file on.
class StopOnWrite final : public FileWriter {
 public:
  StopOnWrite(std::string file, int nth) : file_(std::move(file)), nth_(nth) {}
  Written write(int fd, const std::string& name, std::string_view text) override {
    if (name == file_ && ++count_ == nth_) {
      signal_ = SIGTERM;
    }
    return system_file_writer().write(fd, name, text);
  }
  int signal() const { return signal_; }

 private:
  std::string file_;
  int nth_;
  int count_ = 0;
  int signal_ = 0;
};

struct StopCase {
  const char* name;
  std::string file;
  int nth;  // its write the stop arrives during
};

const StopCase kStopCases[] = {
    {"during_report_md", "report.md", 1},
    {"during_report_html", "report.html", 1},
    {"during_the_last_results_json", kResultsName, 5},
};

class StopWhileWriting : public ::testing::TestWithParam<StopCase> {};

// The files are finished, whole, and then the run ends as a stop does:
// 128 + the signal, said in one line.
TEST_P(StopWhileWriting, FinishesTheFilesAndEndsAsStopped) {
  const StopCase& c = GetParam();
  const ScratchDir scratch;
  StopOnWrite writer(c.file, c.nth);
  SmallRun small(scratch, writer);
  small.options.stop_signal = [&writer] { return writer.signal(); };
  const auto [status, printed, said] = small.run();
  const fs::path folder = only_run_folder(small.options.root);
  ASSERT_FALSE(folder.empty());

  EXPECT_EQ(status, 128 + SIGTERM) << said;
  EXPECT_EQ(said, "bench-report: interrupted by signal 15 after the 6 of 6 runs, while its files "
                  "were written; they were finished first\n");
  const json results = json::parse(read_text_file(folder / kResultsName));
  EXPECT_EQ(results["state"], "complete");
  EXPECT_EQ(results["runs"].size(), static_cast<std::size_t>(kRuns));
  EXPECT_TRUE(results["files_not_written"].empty());
  EXPECT_EQ(split_lines(read_text_file(folder / kJournalName)).size(),
            static_cast<std::size_t>(kRuns));
  const std::string markdown = read_text_file(folder / "report.md");
  EXPECT_NE(markdown.find("seq-sum"), std::string::npos);
  EXPECT_TRUE(read_text_file(folder / kPageName).ends_with("</html>\n"));
  for (const char* partial : {"report.md.partial", "report.html.partial", "results.json.partial"}) {
    EXPECT_FALSE(fs::exists(folder / partial)) << partial;
  }
}

INSTANTIATE_TEST_SUITE_P(Files, StopWhileWriting, ::testing::ValuesIn(kStopCases),
                         [](const auto& info) { return std::string(info.param.name); });

}  // namespace
