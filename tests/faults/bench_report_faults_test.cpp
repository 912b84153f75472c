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
  EXPECT_NE(run.err.find("bench-report: cannot write " + (only_run_folder(out) / "results.json").string()),
            std::string::npos)
      << run.err;
  EXPECT_EQ(run.out.find("Results in"), std::string::npos) << run.out;
  // Both measurements are in the tables all the same (in ms, the column's unit, to three figures).
  EXPECT_NE(run.out.find("96.8"), std::string::npos) << run.out;
  EXPECT_NE(run.out.find("50.5"), std::string::npos) << run.out;
}

// A team that ran smaller than planned, as inherited OpenMP settings once
// made every team one thread: the stand-in prints the sum of one thread
// whatever its OMP_NUM_THREADS. Each sum is within 1e-9 of the others, so
// only the digits of each team size show it. Beside it, a stand-in that
// prints each team's own digits passes.
struct ShrunkTeam {
  const char* name;
  const char* program;
  std::string body;
  // The failed digits check, as results.json names it and then its
  // detail; empty when validation passes.
  std::string failed_check;
  std::string detail;
};

const ShrunkTeam kShrunkTeams[] = {
    {"omp_sum_one_thread_at_every_t", "omp-sum",
     "echo 'Parallel sum: 50001084.285723, Time: 0.090000 seconds'",
     "omp-sum t=4 rep 1: every printed sum is the digits of its team size",
     "t=4 printed 50001084.285723, a team of 4 threads gives 50001084.285732: the sum of a "
     "1-thread team"},
    {"sweep_fixed_flat", "sweep-fixed",
     "echo 'Strong Scaling Size: 100000000)'\n"
     "t=1; while [ $t -le $OMP_NUM_THREADS ]; do\n"
     "  echo \"Threads: $t, Time: 0.090000 seconds, Sum: 50001084.285723\"; t=$((t + 1))\n"
     "done",
     "sweep-fixed t=4 rep 1: every printed sum is the digits of its team size",
     "t=2 printed 50001084.285723, a team of 2 threads gives 50001084.285745: the sum of a "
     "1-thread team"},
    {"omp_sum_each_teams_own_digits", "omp-sum", kOmpSumOfItsTeam, "", ""},
};

class ShrunkTeams : public ::testing::TestWithParam<ShrunkTeam> {};

TEST_P(ShrunkTeams, FailValidationWithTheSumTheyPrinted) {
  const ShrunkTeam& c = GetParam();
  const ScratchDir scratch;
  write_stand_in(scratch.path(), c.program, c.body);
  const fs::path out = scratch.path() / "out";
  const ChildResult run = run_bench_report({"--bin-dir", scratch.path().string(), "--out",
                                            out.string(), "-r", "1", "--only", c.program,
                                            "--threads", "1,4"});
  ASSERT_TRUE(run.started) << run.start_error;
  ASSERT_TRUE(run.exited) << describe_end(run);
  const bool fails = !c.failed_check.empty();
  EXPECT_EQ(run.exit_status, fails ? 1 : 0) << run.out << run.err;
  EXPECT_NE(run.out.find(fails ? "Validation: FAILED" : "Validation: PASSED"), std::string::npos)
      << run.out;

  const fs::path folder = only_run_folder(out);
  ASSERT_FALSE(folder.empty());
  const json results = json::parse(read_text_file(folder / "results.json"));
  EXPECT_EQ(results["validation"]["passed"], !fails);
  std::vector<std::string> failed;
  for (const auto& check : results["validation"]["checks"]) {
    if (!check["passed"].get<bool>()) {
      failed.push_back(check["name"].get<std::string>() + " | " + check["detail"].get<std::string>());
    }
  }
  if (fails) {
    EXPECT_EQ(failed, std::vector<std::string>{c.failed_check + " | " + c.detail});
    // The terminal's table names it too.
    EXPECT_NE(run.out.find(c.detail), std::string::npos) << run.out;
  } else {
    EXPECT_EQ(failed, std::vector<std::string>{});
  }
}

INSTANTIATE_TEST_SUITE_P(Stand_ins, ShrunkTeams, ::testing::ValuesIn(kShrunkTeams),
                         [](const auto& info) { return std::string(info.param.name); });

}  // namespace
