// bench-report's MPI launcher ended from outside mid-run: killed (SIGKILL) or
// stopped (SIGSTOP) while its ranks run. Open MPI starts each rank in a
// process group of its own, which only mpirun reaches; once bench-report has
// returned, no rank may be left, and the run names how rank-total ended.
// Real mpirun runs a stand-in rank-total that marks itself and sleeps.

#include <gtest/gtest.h>
#include <signal.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "child-process.hpp"
#include "marked_processes.hpp"
#include "program_output.hpp"

namespace {

namespace fs = std::filesystem;
using json = nlohmann::json;

struct OutsideEnd {
  const char* name;
  int signal;           // sent to mpirun once both ranks have marked themselves
  const char* timeout;  // bench-report's --timeout, in seconds
  const char* failure;  // how rank-total's failure begins, in results.json and on the terminal
};

class LauncherEndedFromOutside : public ::testing::TestWithParam<OutsideEnd> {};

TEST_P(LauncherEndedFromOutside, LeavesNoRankAliveAndSaysHowTheRunEnded) {
  const OutsideEnd& row = GetParam();
  if (access(MPIEXEC_PATH, X_OK) != 0) {
    GTEST_SKIP() << "no mpirun at " << MPIEXEC_PATH;
  }
  const ScratchDir scratch;
  const fs::path marks = scratch.path() / "marks";
  fs::create_directory(marks);
  write_stand_in(scratch.path(), "rank-total", ": > \"$MARKS/$$\"; exec sleep 120");
  const fs::path out = scratch.path() / "out";
  ChildRequest request;
  request.argv = {BENCH_REPORT_PATH, "--quiet", "--no-limits", "--bin-dir",
                  scratch.path().string(), "--out", out.string(), "--only", "rank-total",
                  "--ranks", "2", "-r", "1", "--timeout", row.timeout, "--launcher",
                  std::string(MPIEXEC_PATH) + " --oversubscribe -np {ranks}"};
  request.set_env[kMarksVariable] = marks.string();
  prepare_mpi_job(request);
  request.timeout = std::chrono::minutes(3);

  SignalToParentOnceMarked outside(marks, 2, row.signal, std::chrono::seconds(60));
  const ChildResult run = run_child(request);
  const pid_t signalled = outside.signalled();

  ASSERT_TRUE(run.started) << run.start_error;
  EXPECT_EQ(describe_end(run), "exit status 1") << run.out << run.err;
  EXPECT_GT(signalled, 0) << "mpirun was not signalled while its ranks ran";
  const std::vector<pid_t> ranks = marked_pids(marks);
  ASSERT_EQ(ranks.size(), 2u) << "both ranks must have started for the case to mean anything";
  for (const pid_t pid : ranks) {
    const bool gone = process_gone(pid);
    EXPECT_TRUE(gone) << "rank " << pid << " outlived bench-report";
    if (!gone) {
      kill(pid, SIGKILL);
    }
  }

  EXPECT_NE(run.out.find(row.failure), std::string::npos) << run.out;
  const fs::path folder = only_run_folder(out);
  ASSERT_FALSE(folder.empty());
  const json results = json::parse(read_text_file(folder / "results.json"));
  ASSERT_EQ(results["runs"].size(), 1u);
  EXPECT_FALSE(results["runs"][0]["ok"]);
  EXPECT_TRUE(results["runs"][0]["failure"].get<std::string>().starts_with(row.failure))
      << results["runs"][0]["failure"];
}

// The stopped launcher is stopped long before its time-out, which leaves a
// loaded machine's mpirun ample time to start both ranks.
INSTANTIATE_TEST_SUITE_P(
    Signals, LauncherEndedFromOutside,
    ::testing::Values(OutsideEnd{"killed", SIGKILL, "120", "rank-total: killed by signal 9 (Killed)"},
                      OutsideEnd{"stopped", SIGSTOP, "20", "rank-total: timed out after "}),
    [](const auto& info) { return std::string(info.param.name); });

}  // namespace
