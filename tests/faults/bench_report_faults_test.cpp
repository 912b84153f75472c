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
     "omp-sum: output too large (more than 4194304 bytes on standard output)"},
    // Standard error without end, under a time-out far longer than this
    // test's own: only a child ended at the cap can be reported as too
    // large, as one read to its time-out would be "timed out".
    {"floods_standard_error", "solo-visibility", "yes 0123456789 >&2",
     {"--timeout", "3600"},
     "solo-visibility: output too large (more than 4194304 bytes on standard error)"},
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
// What stands where the --out's parent folder would be.
enum class InTheWay {
  file,              // a regular file
  read_only_folder,  // which root writes into anyway
  link_loop,         // a symbolic link to itself
  kernel_folder,     // sysfs, which takes no folder even from root
};

struct UnwritableOut {
  const char* name;
  InTheWay in_the_way;
  const char* reason;  // strerror's text for what stands in the way (a regex)
};

// The reason is the one of the folder that could not be made, not of the
// run's folder below it (which would only be "No such file or directory").
// sysfs answers root with EPERM and everyone else with EACCES.
const UnwritableOut kUnwritableOuts[] = {
    {"a_file_in_the_way", InTheWay::file, "Not a directory"},
    {"a_read_only_folder", InTheWay::read_only_folder, "Permission denied"},
    {"a_link_loop", InTheWay::link_loop, "Too many levels of symbolic links"},
    {"a_kernel_folder", InTheWay::kernel_folder, "(Operation not permitted|Permission denied)"},
};

constexpr const char* kSysfs = "/sys";

class OutputFolder : public ::testing::TestWithParam<UnwritableOut> {};

TEST_P(OutputFolder, ThatCannotBeMadeStopsTheRunBeforeItStarts) {
  const UnwritableOut& c = GetParam();
  if (c.in_the_way == InTheWay::read_only_folder && geteuid() == 0) {
    GTEST_SKIP() << "running as root, which writes into a read-only folder anyway";
  }
  if (c.in_the_way == InTheWay::kernel_folder && !fs::exists(fs::path(kSysfs) / "kernel")) {
    GTEST_SKIP() << kSysfs << " is not mounted here";
  }
  const ScratchDir scratch;
  const fs::path started = scratch.path() / "seq-sum-started";
  write_stand_in(scratch.path(), "seq-sum",
           "touch '" + started.string() + "'\necho '" + kSeqSumLine + "'");
  const fs::path blocked = c.in_the_way == InTheWay::kernel_folder
                               ? fs::path(kSysfs) / "bench-report-test"
                               : scratch.path() / "blocked";
  switch (c.in_the_way) {
    case InTheWay::file: std::ofstream(blocked) << "a file\n"; break;
    case InTheWay::read_only_folder:
      fs::create_directory(blocked);
      fs::permissions(blocked, fs::perms::owner_read | fs::perms::owner_exec);
      break;
    case InTheWay::link_loop: fs::create_symlink(blocked, blocked); break;
    case InTheWay::kernel_folder: break;
  }
  const fs::path out = blocked / "results";

  const ChildResult run = run_bench_report(
      {"--bin-dir", scratch.path().string(), "--out", out.string(), "--only", "seq-sum", "-r", "1"});
  ASSERT_TRUE(run.started) << run.start_error;
  ASSERT_TRUE(run.exited) << describe_end(run);
  EXPECT_EQ(run.exit_status, 1);
  EXPECT_TRUE(std::regex_match(
      run.err, std::regex("bench-report: cannot create " + out.string() + ": " + c.reason + "\n")))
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
  // The history is made from results.json, which is not there to read.
  EXPECT_EQ(run.err, named + "bench-report: the tables above hold what was measured\n" +
                         "bench-report: the run was not recorded in the history: cannot read " +
                         folder + "/results.json: No such file or directory\n");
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

namespace {

// Children that fail with much output in a run allowed 1 MiB of it in all
// (--keep-output 1): the first three failures keep theirs whole as far as
// the allowance reaches, later ones the first 4096 bytes of each stream,
// standard error before standard output; results.json, the journal and the
// report say how much of which runs was not kept.
struct KeptOutput {
  const char* name;
  std::string body;  // the failing omp-sum stand-in
  int repetitions;
  std::vector<std::uint64_t> stdout_kept;  // per run, in order
  std::vector<std::uint64_t> stderr_kept;
  std::vector<std::uint64_t> not_kept;     // per run, both streams
  std::string line;                        // on the report
};

// `bytes` of 'x' on standard output, then a failure.
std::string fails_after(std::uint64_t bytes, const std::string& redirect = "") {
  return "head -c " + std::to_string(bytes) + " /dev/zero | tr '\\0' x" + redirect + "\nexit 1";
}

const KeptOutput kKeptOutputs[] = {
    {"excerpts_after_three_failures", fails_after(300000), 5,
     {300000, 300000, 300000, 4096, 4096}, {0, 0, 0, 0, 0}, {0, 0, 0, 295904, 295904},
     "not kept: 591808 bytes of the output of 2 runs (omp-sum t=2 rep 4, omp-sum t=2 rep 5); a "
     "run keeps 1 MiB of its children's output in all (--keep-output), and of each failure "
     "after the first 3 the first 4096 bytes of each stream"},
    {"allowance_spent", fails_after(500000), 4, {500000, 500000, 48576, 0}, {0, 0, 0, 0},
     {0, 0, 451424, 500000},
     "not kept: 951424 bytes of the output of 2 runs (omp-sum t=2 rep 3, omp-sum t=2 rep 4); a "
     "run keeps 1 MiB of its children's output in all (--keep-output), and of each failure "
     "after the first 3 the first 4096 bytes of each stream"},
    {"standard_error_first",
     "head -c 700000 /dev/zero | tr '\\0' e >&2\n" + fails_after(700000), 1, {348576}, {700000},
     {351424},
     "not kept: 351424 bytes of the output of 1 run (omp-sum t=2 rep 1); a run keeps 1 MiB of "
     "its children's output in all (--keep-output), and of each failure after the first 3 the "
     "first 4096 bytes of each stream"},
};

class KeptOutputs : public ::testing::TestWithParam<KeptOutput> {};

TEST_P(KeptOutputs, StayWithinTheAllowanceAndWhatWasCutIsSaid) {
  const KeptOutput& c = GetParam();
  const ScratchDir scratch;
  write_stand_in(scratch.path(), "omp-sum", c.body);
  const fs::path out = scratch.path() / "out";
  const ChildResult run = run_bench_report(
      {"--bin-dir", scratch.path().string(), "--out", out.string(), "--only", "omp-sum",
       "--threads", "2", "-r", std::to_string(c.repetitions), "--keep-output", "1"});
  ASSERT_TRUE(run.exited) << describe_end(run);
  EXPECT_EQ(run.exit_status, 1) << run.err;
  EXPECT_NE(run.out.find("  " + c.line + "\n"), std::string::npos) << run.out;

  const fs::path folder = only_run_folder(out);
  ASSERT_FALSE(folder.empty());
  const std::string text = read_text_file(folder / "results.json");
  const json results = json::parse(text);
  const json& runs = results["runs"];
  ASSERT_EQ(runs.size(), c.stdout_kept.size());
  std::uint64_t kept = 0;
  std::uint64_t not_kept = 0;
  std::vector<std::string> cut;
  for (std::size_t i = 0; i < runs.size(); ++i) {
    const json& r = runs[i];
    EXPECT_EQ(r["stdout"].get<std::string>(), std::string(c.stdout_kept[i], 'x')) << i;
    EXPECT_EQ(r["stderr"].get<std::string>(), std::string(c.stderr_kept[i], 'e')) << i;
    const std::uint64_t run_cut = r.value("stdout_not_kept_bytes", std::uint64_t{0}) +
                                  r.value("stderr_not_kept_bytes", std::uint64_t{0});
    EXPECT_EQ(run_cut, c.not_kept[i]) << i;
    kept += c.stdout_kept[i] + c.stderr_kept[i];
    not_kept += run_cut;
    if (run_cut > 0) cut.push_back("omp-sum t=2 rep " + std::to_string(i + 1));
  }
  const json& tally = results["output_kept"];
  EXPECT_EQ(tally["allowance_bytes"], 1u << 20);
  EXPECT_EQ(tally["kept_bytes"], kept);
  EXPECT_EQ(tally["not_kept_bytes"], not_kept);
  EXPECT_EQ(tally["runs_cut"].get<std::vector<std::string>>(), cut);
  EXPECT_LE(kept, 1u << 20);
  // The files hold what was kept and little more.
  EXPECT_LT(text.size(), (1u << 20) + (64u << 10));

  // The journal's lines are the runs of results.json as they ended.
  const auto lines = split_lines(read_text_file(folder / "results.jsonl"));
  ASSERT_EQ(lines.size(), runs.size());
  for (std::size_t i = 0; i < lines.size(); ++i) {
    const json line = json::parse(lines[i]);
    EXPECT_EQ(line["stdout"], runs[i]["stdout"]) << i;
    EXPECT_EQ(line.value("stdout_not_kept_bytes", 0u), runs[i].value("stdout_not_kept_bytes", 0u));
  }
  const std::string markdown = read_text_file(folder / "report.md");
  EXPECT_NE(markdown.find("- " + c.line + "\n"), std::string::npos) << markdown;
}

INSTANTIATE_TEST_SUITE_P(Stand_ins, KeptOutputs, ::testing::ValuesIn(kKeptOutputs),
                         [](const auto& info) { return std::string(info.param.name); });

}  // namespace
