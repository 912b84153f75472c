// bench-report as a user runs it: against stand-in programs that fail in
// each way a program can, against one that interrupts it, and end to end
// against the suite's real programs.

#include <gtest/gtest.h>

#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <cmath>
#include <filesystem>
#include <fstream>
#include <map>
#include <regex>
#include <sstream>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "child-process.hpp"
#include "csv_table.hpp"
#include "program_output.hpp"
#include "report/render/write_csv.hpp"

namespace {

namespace fs = std::filesystem;
using json = nlohmann::json;

ChildResult run_bench_report(std::vector<std::string> arguments) {
  ChildRequest request;
  request.argv = {BENCH_REPORT_PATH, "--quiet"};
  request.argv.insert(request.argv.end(), arguments.begin(), arguments.end());
  // bench-report starts mpirun for rank-total and the message-latency probe;
  // their environment is this one plus what bench-report adds.
  prepare_mpi_job(request);
  request.timeout = std::chrono::minutes(10);
  return run_child(request);
}

// Data lines of results.csv, after its header.
std::vector<std::string> csv_rows(const fs::path& file) {
  std::vector<std::string> rows = split_lines(read_text_file(file));
  EXPECT_FALSE(rows.empty());
  if (!rows.empty()) {
    EXPECT_EQ(rows.front() + "\n", report::csv_header());
    rows.erase(rows.begin());
  }
  return rows;
}

const json* run_of(const json& results, const std::string& program) {
  for (const auto& run : results["runs"]) {
    if (run["program"] == program) {
      return &run;
    }
  }
  return nullptr;
}

const char* const kSoloLines =
    "echo 'Before - The tid is 0 and the array A[9] is 22 '\n"
    "echo 'After - The tid is 0 and the array A[9] is 999 '\n"
    "echo 'Execution time is 0.000002 seconds'";

TEST(BenchReport, RecordsFailedRunsAndGoesOn) {
  const ScratchDir scratch;
  write_stand_in(scratch.path(), "seq-sum",
                   "echo 'Sequential sum: 50001084.285723, Time: 0.096753 seconds'\nexit 3");
  write_stand_in(scratch.path(), "omp-sum", "echo 'Parallel sum: 50001084.285745 Time: 0.050537 seconds'");
  write_stand_in(scratch.path(), "sync-visibility", "exec sleep 60");
  write_stand_in(scratch.path(), "solo-visibility", kSoloLines);
  const fs::path out = scratch.path() / "out";

  const ChildResult run = run_bench_report(
      {"--bin-dir", scratch.path().string(), "--out", out.string(), "--only",
       "seq-sum,omp-sum,sync-visibility,solo-visibility", "--threads", "2", "-r", "1",
       "--timeout", "3"});
  ASSERT_TRUE(run.started) << run.start_error;
  EXPECT_TRUE(run.exited) << describe_end(run);
  EXPECT_EQ(run.exit_status, 1) << run.out << run.err;
  EXPECT_NE(run.out.find("Validation: FAILED"), std::string::npos) << run.out;

  const fs::path folder = only_run_folder(out);
  ASSERT_FALSE(folder.empty());
  const json results = json::parse(read_text_file(folder / "results.json"));
  EXPECT_TRUE(results["complete"]);
  EXPECT_FALSE(results["validation"]["passed"]);
  ASSERT_EQ(results["runs"].size(), 4u);

  const json* seq = run_of(results, "seq-sum");
  ASSERT_TRUE(seq);
  EXPECT_FALSE((*seq)["ok"]);
  EXPECT_EQ((*seq)["failure"], "seq-sum: exit status 3");
  EXPECT_EQ((*seq)["stdout"], "Sequential sum: 50001084.285723, Time: 0.096753 seconds\n");

  const json* omp = run_of(results, "omp-sum");
  ASSERT_TRUE(omp);
  EXPECT_EQ((*omp)["failure"],
            "omp-sum: line 1 is not a \"Parallel sum\" line: "
            "\"Parallel sum: 50001084.285745 Time: 0.050537 seconds\"");

  const json* sync = run_of(results, "sync-visibility");
  ASSERT_TRUE(sync);
  EXPECT_FALSE((*sync)["ok"]);
  EXPECT_NE((*sync)["failure"].get<std::string>().find("timed out"), std::string::npos);

  // The run after the failures went ahead and was measured.
  const json* solo = run_of(results, "solo-visibility");
  ASSERT_TRUE(solo);
  EXPECT_TRUE((*solo)["ok"]);
  ASSERT_EQ(results["samples"].size(), 1u);
  EXPECT_EQ(results["samples"][0]["program"], "solo-visibility");
  // The sample, then its run's interference, which depends on the machine.
  const auto rows = csv_rows(folder / "results.csv");
  ASSERT_EQ(rows.size(), 1u);
  EXPECT_TRUE(rows[0].starts_with("solo-visibility,1,1,execution,1,2e-06,,")) << rows[0];
  const CsvTable csv = read_csv(read_text_file(folder / "results.csv"));
  ASSERT_EQ(csv.rows.size(), 1u);
  EXPECT_TRUE(csv.rows[0].at("disturbed") == "true" || csv.rows[0].at("disturbed") == "false")
      << rows[0];
  EXPECT_EQ(csv.rows[0].at("threads"), "1");

  const std::string markdown = read_text_file(folder / "report.md");
  EXPECT_NE(markdown.find("Validation: FAILED (3 of"), std::string::npos) << markdown;
  EXPECT_NE(markdown.find("### Failed runs"), std::string::npos);
}

// Standard error is not a terminal here, so progress is a line per step as
// it ends, each with what that step measured, over two rounds.
TEST(BenchReport, ItsProgressInALogShowsWhatEachStepMeasured) {
  const ScratchDir scratch;
  write_stand_in(scratch.path(), "omp-sum",
                 "echo 'Parallel sum: 50001084.285745, Time: 0.050537 seconds'");
  write_stand_in(scratch.path(), "sync-visibility", "exit 2");
  write_stand_in(scratch.path(), "solo-visibility", kSoloLines);
  ChildRequest request;
  request.argv = {BENCH_REPORT_PATH, "--no-limits", "--bin-dir", scratch.path().string(),
                  "--out", (scratch.path() / "out").string(), "--only",
                  "omp-sum,sync-visibility,solo-visibility", "--threads", "2", "-r", "2"};
  request.timeout = std::chrono::minutes(2);
  const ChildResult run = run_child(request);
  ASSERT_TRUE(run.started) << run.start_error;
  EXPECT_EQ(run.exit_status, 1) << run.err;
  std::vector<std::string> progress;
  for (const std::string& line : split_lines(run.err)) {
    if (line.starts_with("[")) {
      progress.push_back(line);
    }
  }
  const std::string clock = R"(  elapsed \d+:\d\d  left ~\d+:\d\d)";
  const std::vector<std::string> expected = {
      R"(\[1/6\] omp-sum t=2 rep 1: 50\.5 ms)" + clock,
      R"(\[2/6\] sync-visibility t=2 rep 1: failed: exit status 2)" + clock + "  1 failed",
      R"(\[3/6\] solo-visibility rep 1: 2 µs)" + clock + "  1 failed",
      R"(\[4/6\] omp-sum t=2 rep 2: 50\.5 ms)" + clock + "  1 failed",
      R"(\[5/6\] sync-visibility t=2 rep 2: failed: exit status 2)" + clock + "  2 failed",
      R"(\[6/6\] solo-visibility rep 2: 2 µs)" + clock + "  2 failed"};
  ASSERT_EQ(progress.size(), expected.size()) << run.err;
  for (std::size_t i = 0; i < expected.size(); ++i) {
    EXPECT_TRUE(std::regex_match(progress[i], std::regex(expected[i]))) << progress[i];
  }
  EXPECT_EQ(run.err.find('\r'), std::string::npos) << run.err;
}

// On a terminal (script(1) gives it one) the progress line is rewritten in
// place and its last state ends with a newline before the tables, which
// share the terminal.
TEST(BenchReport, OnATerminalItsProgressLineEndsBeforeTheTables) {
  if (access("/usr/bin/script", X_OK) != 0) {
    GTEST_SKIP() << "script(1) (util-linux) is not installed: no pseudo-terminal to run on";
  }
  const ScratchDir scratch;
  write_stand_in(scratch.path(), "omp-sum",
                 "echo 'Parallel sum: 50001084.285745, Time: 0.050537 seconds'");
  write_stand_in(scratch.path(), "solo-visibility", kSoloLines);
  ChildRequest request;
  request.argv = {"/usr/bin/script", "-qec",
                  std::string("stty cols 200 && ") + BENCH_REPORT_PATH +
                      " --no-limits --bin-dir " + scratch.path().string() + " --out " +
                      (scratch.path() / "out").string() +
                      " --only omp-sum,solo-visibility --threads 2 -r 1",
                  "/dev/null"};
  request.timeout = std::chrono::minutes(2);
  const ChildResult run = run_child(request);
  if (run.out.empty() && run.err.find("script") != std::string::npos) {
    GTEST_SKIP() << "script(1) could not make a pseudo-terminal: " << run.err;
  }
  EXPECT_EQ(run.exit_status, 0) << run.out;
  const std::string& text = run.out;
  // The line while the first step runs names it; the next shows what the
  // first measured.
  EXPECT_TRUE(std::regex_search(
      text, std::regex(R"(\r\[0/2\]  elapsed \d+:\d\d  left \?  now omp-sum t=2 rep 1\x1b\[K)")))
      << text;
  EXPECT_TRUE(std::regex_search(
      text, std::regex(R"(\r\[1/2\] omp-sum t=2 rep 1: 50\.5 ms  elapsed \d+:\d\d  left ~\d+:\d\d)"
                       R"(  now solo-visibility rep 1\x1b\[K)")))
      << text;
  const std::size_t last = text.rfind("\033[K");
  ASSERT_NE(last, std::string::npos) << text;
  const std::size_t line = text.rfind('\r', last);
  EXPECT_TRUE(std::regex_match(text.substr(line, last - line),
                               std::regex(R"(\r\[2/2\] solo-visibility rep 1: 2 µs  elapsed )"
                                          R"(\d+:\d\d  left ~0:00)")))
      << text.substr(line);
  // The terminal turns the newline into "\r\n"; the tables follow on lines
  // of their own.
  const std::string after = text.substr(last + 3);
  EXPECT_TRUE(after.starts_with("\r\n")) << after;
  EXPECT_NE(after.find("No team: solo-visibility"), std::string::npos) << after;
}

// Every program and probe a stand-in that leaves a marker: a dry run prints
// the plan and its estimate, starts none of them and writes no folder.
TEST(BenchReport, ADryRunRunsAndWritesNothing) {
  const ScratchDir scratch;
  const fs::path markers = scratch.path() / "markers";
  fs::create_directories(markers);
  for (const char* name : {"seq-sum", "omp-sum", "sweep-fixed", "sweep-grow", "sync-visibility",
                           "solo-visibility", "rank-total", "bench-limits", "limits-pingpong",
                           "limits-init-spread", "limits-team-start"}) {
    write_stand_in(scratch.path(), name, "touch '" + (markers / name).string() + "'");
  }
  const fs::path out = scratch.path() / "out";
  const ChildResult run = run_bench_report({"--bin-dir", scratch.path().string(), "--out",
                                            out.string(), "--dry-run", "--threads", "1,2"});
  ASSERT_TRUE(run.started) << run.start_error;
  EXPECT_EQ(run.exit_status, 0) << run.out << run.err;
  EXPECT_NE(run.out.find("Plan: "), std::string::npos) << run.out;
  EXPECT_NE(run.out.find("estimated wall time ~"), std::string::npos) << run.out;
  EXPECT_NE(run.out.find("sweep-grow"), std::string::npos) << run.out;
  EXPECT_TRUE(fs::is_empty(markers));
  EXPECT_FALSE(fs::exists(out));
}

TEST(BenchReport, VersionNamesTheToolAndItsReleaseAndRunsNothing) {
  const ChildResult run = run_bench_report({"--version"});
  ASSERT_TRUE(run.started) << run.start_error;
  EXPECT_EQ(run.exit_status, 0) << run.out << run.err;
  EXPECT_TRUE(std::regex_match(run.out, std::regex(R"(bench-report [0-9]+\.[0-9]+\.[0-9]+\n)")))
      << run.out;
  EXPECT_EQ(run.err, "");
}

TEST(BenchReport, BudgetTakesADurationAndSaysWhatItChose) {
  const ChildResult bad = run_bench_report({"--budget", "10d", "--dry-run"});
  EXPECT_EQ(bad.exit_status, 2);
  EXPECT_EQ(bad.out, "");
  EXPECT_EQ(bad.err,
            "bench-report: --budget: '10d' is not a duration; give a number and s, m or h, e.g. "
            "90s, 10m, 1.5h\n");
  // Five rounds of seq-sum fit in an hour at any plausible fill rate.
  const ChildResult good =
      run_bench_report({"--budget", "1h", "--dry-run", "--only", "seq-sum", "--no-limits"});
  EXPECT_EQ(good.exit_status, 0) << good.err;
  EXPECT_NE(good.out.find("budget 1:00:00: 5 repetitions; estimated ~"), std::string::npos)
      << good.out;
}

// The variables bench-report reads to find a Slurm job; each case sets some
// and has the rest removed, so that a test run inside a job sees only the
// case's.
const std::vector<std::string> kSlurmVariables{
    "SLURM_JOB_ID",  "SLURM_JOB_PARTITION", "SLURM_JOB_NODELIST", "SLURM_NTASKS",
    "SLURM_NPROCS",  "SLURM_CPUS_PER_TASK", "SLURM_CPUS_ON_NODE"};

struct SlurmDefaultsCase {
  const char* name;
  std::map<std::string, std::string> environment;
  std::vector<std::string> arguments;
  json threads;   // settings.threads in results.json; null: the machine's default
  json ranks;     // settings.ranks; null: the same as threads (both the cores')
  json launcher;  // settings.launcher
  std::string header;  // the context header's Slurm row; empty: none, and no "slurm"
  json warnings = json::array();  // the context's warnings
};

class BenchReportInSlurm : public ::testing::TestWithParam<SlurmDefaultsCase> {};

// bench-report itself, in a stand-in job: the defaults it derives reach the
// settings it records, explicit options win, and the job reaches the context
// header and results.json. Only solo-visibility runs, which takes no count,
// so nothing is started through the launcher.
TEST_P(BenchReportInSlurm, TakesItsDefaultsFromTheJob) {
  const SlurmDefaultsCase& c = GetParam();
  const ScratchDir scratch;
  write_stand_in(scratch.path(), "solo-visibility", kSoloLines);
  const fs::path out = scratch.path() / "out";
  ChildRequest request;
  request.argv = {BENCH_REPORT_PATH, "--quiet", "--no-limits", "--bin-dir", scratch.path().string(),
                  "--out", out.string(), "--only", "solo-visibility", "-r", "1"};
  request.argv.insert(request.argv.end(), c.arguments.begin(), c.arguments.end());
  for (const auto& name : kSlurmVariables) {
    if (!c.environment.contains(name)) request.unset_env.push_back(name);
  }
  request.set_env = c.environment;
  request.timeout = std::chrono::minutes(2);
  const ChildResult run = run_child(request);
  ASSERT_TRUE(run.exited) << describe_end(run);
  EXPECT_EQ(run.exit_status, 0) << run.out << run.err;

  const json results = json::parse(read_text_file(only_run_folder(out) / "results.json"));
  const json& settings = results["settings"];
  if (!c.threads.is_null()) {
    EXPECT_EQ(settings["threads"], c.threads);
  }
  EXPECT_EQ(settings["ranks"], c.ranks.is_null() ? settings["threads"] : c.ranks);
  EXPECT_EQ(settings["launcher"], c.launcher);
  const json& context = results["context"];
  if (c.header.empty()) {
    EXPECT_FALSE(context.contains("slurm")) << context.dump(2);
    EXPECT_EQ(run.out.find("\nSlurm "), std::string::npos) << run.out;
  } else {
    ASSERT_TRUE(context.contains("slurm")) << context.dump(2);
    EXPECT_EQ(context["slurm"]["job_id"], c.environment.at("SLURM_JOB_ID"));
    EXPECT_EQ(context["slurm"]["node_list"], c.environment.at("SLURM_JOB_NODELIST"));
    // The label's column is as wide as the widest label of the header.
    const std::size_t label = run.out.find("\nSlurm ");
    ASSERT_NE(label, std::string::npos) << run.out;
    const std::size_t value = run.out.find_first_not_of(' ', label + 6);
    EXPECT_EQ(run.out.substr(value, run.out.find('\n', value) - value), c.header) << run.out;
  }
  // Only the job's own warnings: the rest (teams above this machine's cores,
  // its frequency governor, a narrower CPU mask) depend on where the test runs.
  json job_warnings = json::array();
  for (const auto& warning : context["warnings"]) {
    const std::string text = warning.get<std::string>();
    if (text.starts_with("Slurm: ") || text.starts_with("world sizes above the job's")) {
      job_warnings.push_back(text);
    }
  }
  EXPECT_EQ(job_warnings, c.warnings) << context["warnings"].dump(2);
}

const std::map<std::string, std::string> kThreeNodeJob{
    {"SLURM_JOB_ID", "4242"},       {"SLURM_JOB_PARTITION", "batch"},
    {"SLURM_JOB_NODELIST", "n[01-03]"}, {"SLURM_NTASKS", "6"},
    {"SLURM_CPUS_PER_TASK", "3"},   {"SLURM_CPUS_ON_NODE", "8"}};
const char* const kThreeNodeHeader =
    "job 4242 on partition batch: nodes n[01-03], 6 tasks, 3 CPUs per task, 8 CPUs on this node";

INSTANTIATE_TEST_SUITE_P(
    Jobs, BenchReportInSlurm,
    ::testing::Values(
        SlurmDefaultsCase{"OutsideSlurm", {}, {}, nullptr, nullptr, "default", ""},
        SlurmDefaultsCase{"ThreeNodes", kThreeNodeJob, {}, json::parse("[1, 2, 3]"),
                          json::parse("[1, 2, 4, 6]"), json::parse(R"(["srun", "--mpi=pmix", "-K"])"),
                          kThreeNodeHeader},
        // --quick cuts the teams to the ends, never the job's worlds.
        SlurmDefaultsCase{"ThreeNodesQuick", kThreeNodeJob, {"--quick"}, json::parse("[1, 3]"),
                          json::parse("[1, 2, 4, 6]"), json::parse(R"(["srun", "--mpi=pmix", "-K"])"),
                          kThreeNodeHeader},
        SlurmDefaultsCase{"ExplicitOptionsWin", kThreeNodeJob,
                          {"--threads", "2,5", "--ranks", "3", "--launcher", "mpirun -np {ranks}"},
                          json::parse("[2, 5]"), json::parse("[3]"),
                          json::parse(R"(["mpirun", "-np", "{ranks}"])"), kThreeNodeHeader},
        // A job of one task: the CPUs on its node; a garbled count is
        // ignored and said.
        SlurmDefaultsCase{"OneTaskWithABadCount",
                          {{"SLURM_JOB_ID", "77"}, {"SLURM_JOB_NODELIST", "n07"},
                           {"SLURM_NTASKS", "1"}, {"SLURM_CPUS_PER_TASK", "1x"},
                           {"SLURM_CPUS_ON_NODE", "4"}},
                          {}, json::parse("[1, 2, 4]"), json::parse("[1]"),
                          json::parse(R"(["srun", "--mpi=pmix", "-K"])"),
                          "job 77 on partition ?: nodes n07, 1 task, ? CPUs per task, 4 CPUs on this node",
                          json::parse(R"(["Slurm: SLURM_CPUS_PER_TASK=\"1x\" is not a positive count; ignored"])")}),
    [](const auto& info) { return std::string(info.param.name); });

bool on_path(const std::string& program) {
  ChildRequest request;
  request.argv = {"sh", "-c", "command -v " + program};
  return run_child(request).succeeded();
}

// rank-total's lines reach bench-report through the launcher, tagged by
// rank; a stand-in that prints what each rank prints checks that path
// before the real program exists, and without depending on its speed.
TEST(BenchReport, ReadsRankTotalThroughTheLauncher) {
  if (!on_path("mpirun")) {
    GTEST_SKIP() << "no mpirun on PATH";
  }
  const ScratchDir scratch;
  write_stand_in(scratch.path(), "rank-total",
                   "r=$OMPI_COMM_WORLD_RANK; n=$OMPI_COMM_WORLD_SIZE\n"
                   "echo \"Computation Time[$r]: 0.000700 seconds\"\n"
                   "if [ \"$r\" -eq 0 ]; then echo \"Total Sum: $(( n * 1000000 * (n * 1000000 - 1) / 2 ))\";\n"
                   "else echo \"Communication Time[$r]: 0.000030 seconds\"; fi");
  const fs::path out = scratch.path() / "out";
  const ChildResult run =
      run_bench_report({"--bin-dir", scratch.path().string(), "--out", out.string(), "--only",
                        "rank-total", "--ranks", "1,2", "-r", "1"});
  ASSERT_TRUE(run.started) << run.start_error;
  EXPECT_EQ(run.exit_status, 0) << run.out << run.err;
  const json results = json::parse(read_text_file(only_run_folder(out) / "results.json"));
  EXPECT_TRUE(results["validation"]["passed"]) << results["validation"].dump(2);
  ASSERT_EQ(results["runs"].size(), 2u);
  EXPECT_EQ(results["runs"][1]["argv"][0], "mpirun");
  EXPECT_EQ(results["runs"][1]["argv"][2], "2");
  EXPECT_EQ(results["derived"]["rank_total"].size(), 2u);
  EXPECT_EQ(results["samples"].size(), 1u + 3u);
}

// How bench-report's run of an MPI job is ended, and how bench-report ends.
struct LauncherEndCase {
  const char* name;
  std::vector<std::string> arguments;  // beside --only rank-total --ranks 2
  bool stop_driver;                    // end bench-report once both ranks run
  std::chrono::milliseconds driver_grace;  // SIGTERM first, or SIGKILL at once
  // bench-report's own end: its exit status, or the signal that ended it.
  int exit_status;
  int signal;
};

class MpiJobEnd : public ::testing::TestWithParam<LauncherEndCase> {};

// Those of `pids` that still belong to a running `sleep`: ranks left
// behind. A zombie has ended; an id taken by another program is not one.
std::vector<pid_t> sleeps_alive(const std::vector<pid_t>& pids) {
  std::vector<pid_t> alive;
  for (const pid_t pid : pids) {
    const auto entry = process_entry(pid);
    if (entry && entry->command == "sleep") {
      alive.push_back(pid);
    }
  }
  return alive;
}

// Open MPI starts each rank in a process group of its own, so only mpirun
// can end them: at a time-out, on a stop and when bench-report dies, no rank
// may outlive the run.
TEST_P(MpiJobEnd, LeavesNoRankRunning) {
  const LauncherEndCase& c = GetParam();
  if (!on_path("mpirun")) {
    GTEST_SKIP() << "no mpirun on PATH";
  }
  const ScratchDir scratch;
  const fs::path ranks = scratch.path() / "ranks";
  // Each rank notes its id and becomes a sleep that outlasts every time-out.
  write_stand_in(scratch.path(), "rank-total", "echo $$ >> '" + ranks.string() + "'\nexec sleep 120");
  ChildRequest request;
  request.argv = {BENCH_REPORT_PATH, "--quiet", "--no-limits", "--bin-dir",
                  scratch.path().string(), "--out", (scratch.path() / "out").string(),
                  "--only", "rank-total", "--ranks", "2", "-r", "1"};
  request.argv.insert(request.argv.end(), c.arguments.begin(), c.arguments.end());
  prepare_mpi_job(request);
  request.timeout = std::chrono::minutes(2);
  request.terminate_grace = c.driver_grace;
  const auto pids_of_ranks = [&ranks] {
    std::vector<pid_t> pids;
    for (const std::string& line : split_lines(read_text_file(ranks))) {
      pids.push_back(static_cast<pid_t>(std::stol(line)));
    }
    return pids;
  };
  if (c.stop_driver) {
    request.stop_requested = [&pids_of_ranks] { return pids_of_ranks().size() >= 2; };
  }
  const ChildResult run = run_child(request);
  ASSERT_TRUE(run.started) << run.start_error;
  if (c.signal == 0) {
    EXPECT_TRUE(run.exited) << describe_end(run) << run.out << run.err;
    EXPECT_EQ(run.exit_status, c.exit_status) << run.out << run.err;
  } else {
    EXPECT_EQ(run.signal, c.signal) << describe_end(run);
  }

  const std::vector<pid_t> pids = pids_of_ranks();
  ASSERT_EQ(pids.size(), 2u) << "both ranks must have started for the case to mean anything";
  // mpirun ends its ranks on its own after its SIGTERM; give it time to.
  std::vector<pid_t> left = sleeps_alive(pids);
  for (int tries = 0; !left.empty() && tries < 200; ++tries) {
    ::usleep(100'000);
    left = sleeps_alive(pids);
  }
  for (const pid_t pid : left) {
    ::kill(pid, SIGKILL);
  }
  EXPECT_TRUE(left.empty()) << left.size() << " rank(s) outlived the run";
}

INSTANTIATE_TEST_SUITE_P(
    Ends, MpiJobEnd,
    ::testing::Values(
        // The run's rank-total times out; the run goes on and fails. The
        // time-out leaves a loaded machine's mpirun ample time to start both.
        LauncherEndCase{"its_time_out", {"--timeout", "20"}, false, std::chrono::seconds(0), 1, 0},
        // SIGTERM to bench-report: it stops the job and reports what it has.
        LauncherEndCase{"the_driver_terminated", {}, true, std::chrono::seconds(60), 128 + SIGTERM, 0},
        // SIGKILL to bench-report: the launcher's death signal ends the job.
        LauncherEndCase{"the_driver_killed", {}, true, std::chrono::seconds(0), 0, SIGKILL}),
    [](const auto& info) { return std::string(info.param.name); });

// Raw samples one run of each program gives at threads 1,2 and worlds 1,2:
// one time per line of seq-sum and omp-sum, one per pass of the sweeps, one
// per barrier line plus the total for sync-visibility, one per computation
// and communication line for rank-total.
// Runs of each program per round at --threads 1,2 --ranks 1,2
// --grow-max 2: one per team or world size, one for each sweep and for
// the single-setting programs.
int runs_per_round(const std::string& program) {
  static const std::map<std::string, int> per_round = {
      {"seq-sum", 1},         {"omp-sum", 2},         {"sweep-fixed", 1}, {"sweep-grow", 1},
      {"sync-visibility", 2}, {"solo-visibility", 1}, {"rank-total", 2}};
  return per_round.at(program);
}

int samples_per_round(const std::string& program) {
  static const std::map<std::string, int> per_round = {
      {"seq-sum", 1},         {"omp-sum", 1 + 1},        {"sweep-fixed", 2},
      {"sweep-grow", 2},      {"sync-visibility", 2 + 3}, {"solo-visibility", 1},
      {"rank-total", 1 + 3}};
  return per_round.at(program);
}

TEST(BenchReport, RunsTheBuiltSuiteAndEverythingValidates) {
  const ScratchDir scratch;
  const std::string programs = E2E_PROGRAMS;
  ASSERT_FALSE(programs.empty());
  const ChildResult run = run_bench_report({"--out", scratch.path().string(), "--only", programs,
                                            "--threads", "1,2", "--ranks", "1,2", "--grow-max",
                                            "2", "-r", "2"});
  ASSERT_TRUE(run.started) << run.start_error;
  EXPECT_TRUE(run.exited) << describe_end(run);
  EXPECT_EQ(run.exit_status, 0) << run.out << run.err;
  EXPECT_NE(run.out.find("Validation: PASSED"), std::string::npos) << run.out;

  const fs::path folder = only_run_folder(scratch.path());
  for (const char* file : {"results.json", "results.csv", "summary.csv", "report.md", "report.html"}) {
    EXPECT_TRUE(fs::exists(folder / file)) << file;
  }
  const json results = json::parse(read_text_file(folder / "results.json"));
  EXPECT_TRUE(results["complete"]);
  EXPECT_TRUE(results["validation"]["passed"]) << results["validation"].dump(2);

  int expected = 0;
  int expected_runs = 0;
  std::stringstream names(programs);
  for (std::string program; std::getline(names, program, ',');) {
    expected += 2 * samples_per_round(program);
    expected_runs += 2 * runs_per_round(program);
  }
  ASSERT_EQ(static_cast<int>(results["runs"].size()), expected_runs);
  for (const auto& r : results["runs"]) {
    EXPECT_TRUE(r["ok"]) << r.dump(2);
  }
  const auto rows = csv_rows(folder / "results.csv");
  EXPECT_EQ(static_cast<int>(rows.size()), expected);
  EXPECT_EQ(static_cast<int>(results["samples"].size()), expected);
  for (const auto& row : rows) {
    EXPECT_EQ(std::count(row.begin(), row.end(), ','),
              static_cast<std::ptrdiff_t>(report::kSampleColumns.size()) - 1)
        << row;
  }

  // The probes measured teams 1 and 2, so every sum of the run has its
  // prediction, its regime and its table.
  ASSERT_TRUE(results.contains("model")) << results.dump(2).substr(0, 2000);
  std::map<std::string, int> predicted;
  for (const auto& p : results["model"]["sums"]) {
    SCOPED_TRACE(p.dump());
    ASSERT_TRUE(p["predicted_seconds"].is_number());
    const double predicted_seconds = p["predicted_seconds"].get<double>();
    EXPECT_GT(predicted_seconds, 0.0);
    // The ratio's arithmetic is checked on fed numbers (cost_model_test);
    // here, that the model was given this run's own medians: that of the
    // program's time samples at its team size (a sweep's pass t is its index).
    const double ratio = p["measured_over_predicted"].get<double>();
    EXPECT_TRUE(std::isfinite(ratio) && ratio > 0.0) << ratio;
    std::vector<double> times;
    for (const auto& sample : results["samples"]) {
      if (sample["program"] == p["program"] && sample["quantity"] == "time" &&
          sample["index"] == p["threads"]) {
        times.push_back(sample["seconds"].get<double>());
      }
    }
    ASSERT_EQ(times.size(), 2u);  // -r 2
    EXPECT_DOUBLE_EQ(p["median_seconds"].get<double>(), (times[0] + times[1]) / 2);
    const std::string regime = p["regime"].get<std::string>();
    EXPECT_TRUE(regime == "addition-bound" || regime == "bandwidth-bound" ||
                regime == "overhead-bound");
    ++predicted[p["program"].get<std::string>()];
  }
  for (const char* sum : {"seq-sum", "omp-sum", "sweep-fixed", "sweep-grow"}) {
    if (programs.find(sum) == std::string::npos) {
      continue;
    }
    EXPECT_EQ(predicted[sum], std::string_view(sum) == "seq-sum" ? 1 : 2) << sum;
    // "of 10^8 doubles" where the family sums one size, nothing where it grows.
    const std::regex title(std::string("(^|\n)Cost model: ") + sum +
                           "( of [^\n]+ doubles)? against its floor and its prediction\n");
    EXPECT_TRUE(std::regex_search(run.out, title)) << run.out;
  }
}

}  // namespace
