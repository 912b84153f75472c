// bench-report when its children or its surroundings fail, with stand-in
// programs (shell scripts) in a scratch folder: a child killed by a signal or
// talking on standard error, a launcher that does not exist, and an output
// folder that cannot be written or goes away during the run. Each ends with
// a message that says what happened and a non-zero status, and keeps what
// was measured before it. (A child that exits non-zero, prints a broken line
// or hangs is covered in tests/report; stop signals, from outside, from
// Ctrl-C or from a child, in bench_report_inputs_test.)

#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <regex>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include <nlohmann/json.hpp>

#include "child-process.hpp"
#include "program_output.hpp"
#include "report/render/write_csv.hpp"

namespace {

namespace fs = std::filesystem;
using json = nlohmann::json;

constexpr const char* kSeqSumLine = "Sequential sum: 50001084.285723, Time: 0.096753 seconds";
constexpr const char* kOmpSumLine = "Parallel sum: 50001084.285745, Time: 0.050537 seconds";
// results.csv's row for kSeqSumLine.
constexpr const char* kSeqSumRow = "seq-sum,1,1,time,1,0.096753,50001084.285723";


ChildResult run_bench_report(const std::vector<std::string>& arguments) {
  ChildRequest request;
  // No machine-limit probes: the stand-in folder has none, and they are
  // not what these cases are about.
  request.argv = {BENCH_REPORT_PATH, "--quiet", "--no-pin", "--no-limits"};
  request.argv.insert(request.argv.end(), arguments.begin(), arguments.end());
  request.timeout = std::chrono::minutes(2);
  return run_child(request);
}

// results.csv's data rows, each cut to the sample's own seven fields: the
// seven after them are the run's interference, which depends on what else
// the machine is doing, and the columns after those say again where the
// sample comes from.
std::vector<std::string> csv_rows(const fs::path& file) {
  std::vector<std::string> rows = split_lines(read_text_file(file));
  if (!rows.empty()) rows.erase(rows.begin());
  for (auto& row : rows) {
    EXPECT_EQ(std::count(row.begin(), row.end(), ','),
              static_cast<std::ptrdiff_t>(report::kSampleColumns.size()) - 1)
        << row;
    std::size_t seventh_comma = std::string::npos;
    for (int comma = 0; comma < 7; ++comma) {
      seventh_comma = row.find(',', seventh_comma == std::string::npos ? 0 : seventh_comma + 1);
    }
    row = row.substr(0, seventh_comma);
  }
  return rows;
}

// A child that fails after seq-sum has been measured: the failure is named
// in the tables and in results.json, with the child's output, and the run
// ends with status 1 and everything written.
struct ChildFault {
  const char* name;
  const char* program;  // the stand-in that fails
  std::string body;
  std::vector<std::string> arguments;  // besides --only seq-sum,<program>
  std::string failure;                 // as results.json and the tables give it
};

const ChildFault kChildFaults[] = {
    // No core file from the stand-in: it would land in the test's folder.
    {"killed_by_a_crash", "omp-sum",
     std::string("ulimit -c 0\necho '") + kOmpSumLine + "'\nkill -SEGV $$",
     {"--threads", "2"},
     "omp-sum: killed by signal 11 (Segmentation fault)"},
    // As the kernel's out-of-memory killer ends a process.
    {"killed_outright", "omp-sum", std::string("echo '") + kOmpSumLine + "'\nkill -KILL $$",
     {"--threads", "2"},
     "omp-sum: killed by signal 9 (Killed)"},
    {"talks_on_standard_error", "omp-sum",
     std::string("echo '") + kOmpSumLine + "'\necho 'warning: low battery' >&2",
     {"--threads", "2"},
     "omp-sum: wrote to standard error"},
    // More than the 4 MiB kept of a stream: the run fails and the next goes on.
    {"output_too_large", "omp-sum", "head -c 5000000 /dev/zero | tr '\\0' x",
     {"--threads", "2"},
     "omp-sum: output too large (5000000 bytes on standard output)"},
    // As libgomp ends a team too large for the address space: a SIGSEGV in
    // its team start, before the program has printed a line.
    {"killed_in_team_start", "omp-sum", "ulimit -c 0\nkill -SEGV $$",
     {"--threads", "2"},
     "omp-sum: killed by signal 11 (in the OpenMP runtime's team start)"},
    // The launcher is started in the child after fork: exec fails there.
    {"launcher_missing", "rank-total", "exit 0",
     {"--ranks", "2", "--launcher", "/nonexistent/launcher"},
     "rank-total: could not start: /nonexistent/launcher: No such file or directory"},
};

class ChildFaults : public ::testing::TestWithParam<ChildFault> {};

TEST_P(ChildFaults, AreReportedAndWhatWasMeasuredIsKept) {
  const ChildFault& fault = GetParam();
  const ScratchDir scratch;
  write_stand_in(scratch.path(), "seq-sum", std::string("echo '") + kSeqSumLine + "'");
  write_stand_in(scratch.path(), fault.program, fault.body);
  const fs::path out = scratch.path() / "out";
  std::vector<std::string> arguments = {"--bin-dir", scratch.path().string(), "--out",
                                        out.string(), "-r", "1", "--only",
                                        std::string("seq-sum,") + fault.program};
  arguments.insert(arguments.end(), fault.arguments.begin(), fault.arguments.end());

  const ChildResult run = run_bench_report(arguments);
  ASSERT_TRUE(run.started) << run.start_error;
  ASSERT_TRUE(run.exited) << describe_end(run);
  EXPECT_EQ(run.exit_status, 1) << run.out << run.err;
  EXPECT_NE(run.out.find("Failed runs"), std::string::npos) << run.out;
  EXPECT_NE(run.out.find(fault.failure), std::string::npos) << run.out;
  EXPECT_NE(run.out.find("Validation: FAILED"), std::string::npos) << run.out;

  const fs::path folder = only_run_folder(out);
  ASSERT_FALSE(folder.empty());
  const json results = json::parse(read_text_file(folder / "results.json"));
  EXPECT_TRUE(results["complete"]);
  ASSERT_EQ(results["runs"].size(), 2u);
  EXPECT_TRUE(results["runs"][0]["ok"]);
  EXPECT_FALSE(results["runs"][1]["ok"]);
  EXPECT_EQ(results["runs"][1]["failure"], fault.failure);
  EXPECT_EQ(csv_rows(folder / "results.csv"), std::vector<std::string>{kSeqSumRow});
  const std::string markdown = read_text_file(folder / "report.md");
  EXPECT_NE(markdown.find(fault.failure), std::string::npos) << markdown;
}

INSTANTIATE_TEST_SUITE_P(Stand_ins, ChildFaults, ::testing::ValuesIn(kChildFaults),
                         [](const auto& info) { return std::string(info.param.name); });

// An --out that cannot be made: bench-report says so and ends before it
// starts any program, so no measurement is made that could not be kept.
struct UnwritableOut {
  const char* name;
  const char* reason;  // strerror's text for what stands in the way
  bool needs_non_root;  // root writes through any permission bits
};

const UnwritableOut kUnwritableOuts[] = {
    {"a_file_in_the_way", "Not a directory", false},
    {"a_read_only_folder", "Permission denied", true},
};

class OutputFolder : public ::testing::TestWithParam<UnwritableOut> {};

TEST_P(OutputFolder, ThatCannotBeMadeStopsTheRunBeforeItStarts) {
  const UnwritableOut& c = GetParam();
  if (c.needs_non_root && geteuid() == 0) {
    GTEST_SKIP() << "running as root, which writes into a read-only folder anyway";
  }
  const ScratchDir scratch;
  const fs::path started = scratch.path() / "seq-sum-started";
  write_stand_in(scratch.path(), "seq-sum",
           "touch '" + started.string() + "'\necho '" + kSeqSumLine + "'");
  const fs::path blocked = scratch.path() / "blocked";
  if (c.needs_non_root) {
    fs::create_directory(blocked);
    fs::permissions(blocked, fs::perms::owner_read | fs::perms::owner_exec);
  } else {
    std::ofstream(blocked) << "a file\n";
  }
  const fs::path out = blocked / "results";

  const ChildResult run = run_bench_report(
      {"--bin-dir", scratch.path().string(), "--out", out.string(), "--only", "seq-sum", "-r", "1"});
  ASSERT_TRUE(run.started) << run.start_error;
  ASSERT_TRUE(run.exited) << describe_end(run);
  EXPECT_EQ(run.exit_status, 1);
  EXPECT_TRUE(std::regex_match(
      run.err, std::regex("bench-report: cannot create " + out.string() + "/[0-9T-]+: " +
                          c.reason + "\n")))
      << run.err;
  EXPECT_FALSE(fs::exists(started));
}

INSTANTIATE_TEST_SUITE_P(Outs, OutputFolder, ::testing::ValuesIn(kUnwritableOuts),
                         [](const auto& info) { return std::string(info.param.name); });

// The run's folder is taken away while a child runs (a clean-up job, a full
// disk): the files can no longer be written. bench-report must say which one
// it could not write and end non-zero rather than claim results that are not
// there; what it measured is still in the tables on standard output.
TEST(OutputFolder, LostDuringTheRunIsReportedAndTheRunEndsNonZero) {
  const ScratchDir scratch;
  const fs::path out = scratch.path() / "out";
  write_stand_in(scratch.path(), "seq-sum", std::string("echo '") + kSeqSumLine + "'");
  // Puts a plain file where the run's folder was, so it cannot be made again.
  write_stand_in(scratch.path(), "omp-sum",
           "for d in '" + out.string() + "'/*; do rm -rf \"$d\"; echo x > \"$d\"; done\necho '" +
               kOmpSumLine + "'");

  const ChildResult run =
      run_bench_report({"--bin-dir", scratch.path().string(), "--out", out.string(), "--only",
                        "seq-sum,omp-sum", "--threads", "2", "-r", "1"});
  ASSERT_TRUE(run.started) << run.start_error;
  ASSERT_TRUE(run.exited) << describe_end(run);
  EXPECT_EQ(run.exit_status, 1) << run.out << run.err;
  // Every file written whole after the folder went is named, with the
  // reason; results.csv and the journal, held open, lost nothing.
  const std::string folder = only_run_folder(out).string();
  std::string named;
  for (const char* file : {"results.json", "speedup.dat", "speedup.gp", "efficiency.dat",
                           "efficiency.gp", "bandwidth.dat", "bandwidth.gp", "report.md",
                           "summary.csv", "report.html"}) {
    named += "bench-report: " + folder + "/" + file + ": not written (No such file or directory)\n";
  }
  EXPECT_EQ(run.err, named + "bench-report: the tables above hold what was measured\n");
  EXPECT_EQ(run.out.find("Results in"), std::string::npos) << run.out;
  // Both measurements are in the tables all the same (in ms, the column's unit, to three figures).
  EXPECT_NE(run.out.find("96.8"), std::string::npos) << run.out;
  EXPECT_NE(run.out.find("50.5"), std::string::npos) << run.out;
}

// bench-report killed outright mid-run (SIGKILL, as the out-of-memory
// killer or a job's hard limit ends it): no handler runs, so what is left is
// the last snapshot. That results.json parses, says it is unfinished, and
// holds no run that the journal does not have, in the journal's order.
TEST(KilledMidRun, LeavesAnUnfinishedResultsJsonWithinTheJournal) {
  const ScratchDir scratch;
  const fs::path count = scratch.path() / "omp-sum-runs";
  const fs::path pids = scratch.path() / "pids";
  write_stand_in(scratch.path(), "seq-sum", std::string("echo '") + kSeqSumLine + "'");
  // omp-sum's third run (the sixth step of rounds of two) announces
  // "<bench-report's pid> <its own>" and sleeps until it is killed.
  write_stand_in(scratch.path(), "omp-sum",
                 "n=$(cat '" + count.string() + "' 2>/dev/null || echo 0)\nn=$((n + 1))\necho $n > '" +
                     count.string() + "'\nif [ $n -eq 3 ]; then\n  echo \"$PPID $$\" > '" +
                     pids.string() + ".partial'\n  mv '" + pids.string() + ".partial' '" +
                     pids.string() + "'\n  exec sleep 60\nfi\necho '" + kOmpSumLine + "'");
  const fs::path out = scratch.path() / "out";

  pid_t bench_report = 0;
  pid_t sleeping = 0;
  std::thread killer([&] {
    const auto give_up = std::chrono::steady_clock::now() + std::chrono::seconds(90);
    while (!fs::exists(pids) && std::chrono::steady_clock::now() < give_up) {
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    std::ifstream(pids) >> bench_report >> sleeping;
    if (bench_report > 0) {
      kill(bench_report, SIGKILL);
    }
  });
  const ChildResult run =
      run_bench_report({"--bin-dir", scratch.path().string(), "--out", out.string(), "--only",
                        "seq-sum,omp-sum", "--threads", "2", "-r", "4"});
  killer.join();
  ASSERT_GT(bench_report, 0) << "omp-sum's third run never started\n" << run.out << run.err;
  EXPECT_EQ(run.signal, SIGKILL) << describe_end(run);

  const fs::path folder = only_run_folder(out);
  ASSERT_FALSE(folder.empty());
  const json results = json::parse(read_text_file(folder / "results.json"));
  EXPECT_EQ(results["state"], "unfinished");
  EXPECT_FALSE(results["complete"]);
  EXPECT_EQ(results["steps_planned"], 8);
  const std::vector<std::string> journal = split_lines(read_text_file(folder / "results.jsonl"));
  // Five runs ended before the kill; the snapshot after round 2 (the runs
  // doubled since the one after round 1) has four.
  EXPECT_EQ(journal.size(), 5u);
  ASSERT_LE(results["runs"].size(), journal.size());
  EXPECT_GE(results["runs"].size(), 4u);
  for (std::size_t i = 0; i < results["runs"].size(); ++i) {
    const json line = json::parse(journal[i]);
    const json& saved = results["runs"][i];
    for (const char* key : {"program", "setting", "repetition", "end", "ok"}) {
      EXPECT_EQ(saved[key], line[key]) << "run " << i + 1 << ": " << key;
    }
  }
  // The sleeping stand-in died with bench-report.
  ASSERT_GT(sleeping, 0);
  const auto gone_by = std::chrono::steady_clock::now() + std::chrono::seconds(10);
  while (process_entry(sleeping) && std::chrono::steady_clock::now() < gone_by) {
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  EXPECT_FALSE(process_entry(sleeping)) << "the stand-in outlived bench-report";
}

}  // namespace
