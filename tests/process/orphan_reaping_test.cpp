// run_child in a child subreaper: descendants that come back to it once their
// parent has died (the ranks of a launcher killed or stopped from outside, a
// daemon that left its child's process group, a helper a rank left behind)
// must not outlive the call, neither running nor as zombies, and the
// children that other calls still wait for must be left to them. The MPI
// rows run real mpirun.

#include "child-process.hpp"
#include "marked_processes.hpp"
#include "mpi-launch.hpp"
#include "program_output.hpp"

#include <gtest/gtest.h>

#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <csignal>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <optional>
#include <string>
#include <thread>
#include <vector>

namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

bool ended_as_orphan(const ChildResult& result, pid_t pid) {
  return std::find(result.orphans_ended.begin(), result.orphans_ended.end(), pid) !=
         result.orphans_ended.end();
}

// The test process is the subreaper. What a case leaves alive is killed and
// reaped at its end, so that one failure does not spill into the next.
class Subreaper : public ::testing::Test {
 protected:
  void SetUp() override { ASSERT_TRUE(become_child_subreaper()) << std::strerror(errno); }
  void TearDown() override {
    for (const pid_t pid : survivors_) {
      kill(pid, SIGKILL);
      waitpid(pid, nullptr, 0);
    }
  }
  // process_gone, remembering a survivor for TearDown.
  bool gone(pid_t pid) {
    if (process_gone(pid)) {
      return true;
    }
    survivors_.push_back(pid);
    return false;
  }

 private:
  std::vector<pid_t> survivors_;
};

// A rank that marks itself and sleeps past every time-out, with its pid.
constexpr const char* kSleeper = ": > \"$MARKS/$$\"; exec sleep 120";

// Leaves a detached sleeper: a process of a session and group of its own
// (setsid does not fork in a shell's background job, which leads no
// group), marked, which becomes sleep with the same pid; exits once the mark
// is there.
constexpr const char* kDetachedSleeper =
    "setsid sh -c ': > \"$MARKS/$$\"; exec sleep 120' </dev/null >/dev/null 2>&1 &\n"
    "until [ -e \"$MARKS/$!\" ]; do sleep 0.05; done";

struct Leaver {
  const char* name;
  bool through_mpirun;  // the stand-in runs as each of two ranks of mpirun
  const char* stand_in;  // a shell script, with the folder of marks in MARKS
  std::size_t marks;     // processes that mark themselves
  int outside_signal;    // sent to the marked ones' parent once all are marked; 0: none
  std::chrono::seconds timeout;
  const char* end;  // how describe_end's line for the child begins
  bool swept;       // every marked process is among the orphans run_child ended
};

class ChildLeaves : public Subreaper, public ::testing::WithParamInterface<Leaver> {};

TEST_P(ChildLeaves, NothingThatOutlivesTheCall) {
  const Leaver& row = GetParam();
  if (row.through_mpirun && access(MPIEXEC_PATH, X_OK) != 0) {
    GTEST_SKIP() << "no mpirun at '" << MPIEXEC_PATH << "'";
  }
  const ScratchDir scratch;
  const fs::path marks = scratch.path() / "marks";
  fs::create_directory(marks);
  write_stand_in(scratch.path(), "stand-in", row.stand_in);
  ChildRequest request;
  request.set_env[kMarksVariable] = marks.string();
  const std::string stand_in = (scratch.path() / "stand-in").string();
  if (row.through_mpirun) {
    request.argv = {MPIEXEC_PATH, "-np", "2", "--oversubscribe", stand_in};
    allow_open_mpi_as_root(request);
    request.terminate_grace = kLauncherTerminateGrace;
  } else {
    request.argv = {stand_in};
  }
  request.timeout = row.timeout;

  std::optional<SignalToParentOnceMarked> outside;
  if (row.outside_signal != 0) {
    outside.emplace(marks, row.marks, row.outside_signal, row.timeout);
  }
  const ChildResult result = run_child(request);
  const pid_t signalled = outside ? outside->signalled() : 0;

  ASSERT_TRUE(result.started) << result.start_error;
  EXPECT_TRUE(describe_end(result).starts_with(row.end))
      << describe_end(result) << "\n" << result.out << result.err;
  if (row.outside_signal != 0) {
    EXPECT_GT(signalled, 0) << "the launcher was not signalled while its ranks ran";
  }
  const std::vector<pid_t> pids = marked_pids(marks);
  ASSERT_EQ(pids.size(), row.marks) << "every process must have marked itself for the case to "
                                       "mean anything";
  for (const pid_t pid : pids) {
    EXPECT_TRUE(gone(pid)) << pid << " outlived run_child";
    if (row.swept) {
      EXPECT_TRUE(ended_as_orphan(result, pid)) << pid << " was not ended as an orphan";
    }
  }
}

// The mpirun rows' time-outs leave a loaded machine's mpirun ample time to
// start both ranks; the killed and the stopped launcher are signalled long
// before them.
INSTANTIATE_TEST_SUITE_P(
    Leavers, ChildLeaves,
    ::testing::Values(
        // Outside the child's group, so only the sweep reaches it.
        Leaver{"DaemonOfAChildThatExits", false, kDetachedSleeper, 1, 0, 60s, "exit status 0",
               true},
        // Open MPI's ranks live in groups of their own; mpirun's death hands
        // them, still running, to the subreaper.
        Leaver{"RanksOfALauncherKilledFromOutside", true, kSleeper, 2, SIGKILL,
               60s, "killed by signal 9 (Killed)", true},
        // SIGTERM alone would stay pending in the stopped launcher through
        // the whole grace; it is ended at the time-out, and its ranks with it
        // (by itself once continued, or as orphans after its SIGKILL).
        Leaver{"RanksOfALauncherStoppedFromOutside", true, kSleeper, 2, SIGSTOP,
               20s, "timed out after ", false},
        // The job ends well, each rank having left a detached helper, which
        // its rank's exit hands to the subreaper.
        Leaver{"HelpersOfRanksAfterTheJobEnds", true, kDetachedSleeper, 2, 0, 60s,
               "exit status 0", true}),
    [](const auto& info) { return std::string(info.param.name); });

// The sweep after one call must not take a child that another call, in
// another thread, still waits for: that call still sees its child's own end.
TEST_F(Subreaper, LeavesTheChildOfAnotherCallToIt) {
  const ScratchDir scratch;
  const fs::path marks = scratch.path() / "marks";
  fs::create_directory(marks);
  const fs::path started = scratch.path() / "started";
  const fs::path release = scratch.path() / "release";

  ChildRequest waiting;
  waiting.argv = {"/bin/sh", "-c",
                  "echo $$ > '" + started.string() + "'.new && mv '" + started.string() +
                      "'.new '" + started.string() + "'; until [ -e '" + release.string() +
                      "' ]; do sleep 0.05; done; exit 7"};
  waiting.timeout = 60s;
  ChildResult waited;
  std::thread other([&] { waited = run_child(waiting); });
  const auto ready_by = std::chrono::steady_clock::now() + 30s;
  while (!fs::exists(started) && std::chrono::steady_clock::now() < ready_by) {
    std::this_thread::sleep_for(20ms);
  }
  const auto waiting_pid = static_cast<pid_t>(std::atol(read_text_file(started).c_str()));

  ChildRequest leaving;
  leaving.argv = {"/bin/sh", "-c", kDetachedSleeper};
  leaving.set_env[kMarksVariable] = marks.string();
  leaving.timeout = 60s;
  const ChildResult left = run_child(leaving);
  { std::ofstream(release.string()) << ""; }
  other.join();

  ASSERT_GT(waiting_pid, 0) << "the waiting child never started";
  EXPECT_EQ(describe_end(left), "exit status 0");
  EXPECT_FALSE(ended_as_orphan(left, waiting_pid));
  EXPECT_EQ(describe_end(waited), "exit status 7");
  const std::vector<pid_t> daemons = marked_pids(marks);
  ASSERT_EQ(daemons.size(), 1u);
  EXPECT_TRUE(gone(daemons.front()));
  EXPECT_EQ(left.orphans_ended, std::vector<int>{daemons.front()});
}

}  // namespace
