// The child-process runner against children that try to hang it, fool it or
// outlive it: one stand-in (a shell script or process-stand-in) and its
// expected end per row.

#include "child-process.hpp"
#include "marked_processes.hpp"
#include "program_output.hpp"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <spawn.h>
#include <sys/prctl.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <csignal>
#include <cstdlib>
#include <optional>
#include <string>
#include <thread>
#include <vector>

extern char** environ;

namespace {

using namespace std::chrono_literals;

ChildRequest shell(const std::string& script) {
  ChildRequest request;
  request.argv = {"/bin/sh", "-c", script};
  request.timeout = 20s;
  return request;
}

std::string replaced(std::string text, const std::string& from, const std::string& to) {
  for (auto at = text.find(from); at != std::string::npos; at = text.find(from, at + to.size())) {
    text.replace(at, from.size(), to);
  }
  return text;
}

// The wait status of `pid`, once it has ended and been reaped by this
// process, which must be its parent or (PR_SET_CHILD_SUBREAPER) the
// subreaper it is handed to; nullopt when it has not ended within `bound`.
// Until the orphan is handed over, waitpid says ECHILD.
std::optional<int> end_of(pid_t pid, std::chrono::seconds bound) {
  const auto give_up = std::chrono::steady_clock::now() + bound;
  while (std::chrono::steady_clock::now() < give_up) {
    int status = 0;
    if (waitpid(pid, &status, WNOHANG) == pid) {
      return status;
    }
    std::this_thread::sleep_for(20ms);
  }
  return std::nullopt;
}

// Orphans of the children (and of their drivers) are handed to the test, so
// that it can see how they ended; none is left behind.
class ProcessesOfTheTest : public ::testing::Test {
 protected:
  void SetUp() override { ASSERT_EQ(prctl(PR_SET_CHILD_SUBREAPER, 1), 0); }
  void TearDown() override {
    for (const pid_t pid : left_running_) {
      kill(pid, SIGKILL);
      waitpid(pid, nullptr, 0);
    }
    while (waitpid(-1, nullptr, WNOHANG) > 0) {
    }
  }
  // Whether `pid` names no process, not even a zombie; killed in TearDown
  // when it does.
  bool gone(pid_t pid) {
    if (process_gone(pid)) {
      return true;
    }
    left_running_.push_back(pid);
    return false;
  }
  // Waits for `pid` as end_of does; killed in TearDown when it did not end.
  std::optional<int> end_of_orphan(pid_t pid) {
    const auto status = end_of(pid, 20s);
    if (!status) {
      left_running_.push_back(pid);
    }
    return status;
  }

 private:
  std::vector<pid_t> left_running_;
};

// ---------------------------------------------------------------------------
// How a child ends, whatever it does with its streams and signals.

struct Ending {
  const char* name;
  const char* script;  // $MARK names a file the script may create
  std::chrono::milliseconds timeout = 20s;
  std::chrono::milliseconds terminate_grace = 0ms;
  std::chrono::milliseconds output_grace = 2s;
  bool stop_once_marked = false;  // stop_requested: true once $MARK exists
  bool timed_out = false;
  bool stopped = false;
  bool exited = false;
  int exit_status = -1;
  int signal = 0;
  bool output_left_open = false;
  const char* out = "";
  const char* err = "";
  const char* end = nullptr;  // describe_end(), where a row is about it
};

class ChildEnds : public ProcessesOfTheTest, public ::testing::WithParamInterface<Ending> {};

TEST_P(ChildEnds, AsItsEndAndTheRequestSay) {
  const Ending& row = GetParam();
  const ScratchDir scratch;
  const std::string mark = (scratch.path() / "mark").string();
  ChildRequest request = shell(row.script);
  request.set_env["MARK"] = mark;
  request.timeout = row.timeout;
  request.terminate_grace = row.terminate_grace;
  request.output_grace = row.output_grace;
  if (row.stop_once_marked) {
    request.stop_requested = [mark] { return access(mark.c_str(), F_OK) == 0; };
  }
  const ChildResult result = run_child(request);
  ASSERT_TRUE(result.started) << result.start_error;
  EXPECT_EQ(result.timed_out, row.timed_out) << describe_end(result);
  EXPECT_EQ(result.stopped, row.stopped) << describe_end(result);
  EXPECT_EQ(result.exited, row.exited) << describe_end(result);
  EXPECT_EQ(result.exit_status, row.exit_status);
  EXPECT_EQ(result.signal, row.signal);
  EXPECT_EQ(result.output_left_open, row.output_left_open);
  EXPECT_FALSE(result.output_too_large);
  EXPECT_EQ(result.out, row.out);
  EXPECT_EQ(result.err, row.err);
  if (row.end != nullptr) {
    EXPECT_EQ(describe_end(result), row.end);
  }
}

// The time-outs are far below the sleeps, and every stop waits for the
// script's mark, so that each row has one possible end on any machine.
INSTANTIATE_TEST_SUITE_P(
    Children, ChildEnds,
    ::testing::Values(
        Ending{.name = "ExitsWithItsStatus",
               .script = "echo out; echo err >&2; exit 3",
               .exited = true,
               .exit_status = 3,
               .out = "out\n",
               .err = "err\n"},
        Ending{.name = "DiesOfItsOwnSignal", .script = "kill -SEGV $$", .signal = SIGSEGV},
        Ending{.name = "ClosesItsStreamsAndSleepsPastTheTimeout",
               .script = "exec >&- 2>&-; sleep 30",
               .timeout = 1s,
               .timed_out = true,
               .signal = SIGKILL,
               .end = "timed out after 1 s"},
        // As a launcher does with its ranks, it takes a second to end after
        // the SIGTERM of its time-out: the line states the time-out given,
        // not the two seconds or more it ran.
        Ending{.name = "TakesItsTerminateGraceAfterTheTimeout",
               .script = "trap 'sleep 1; exit 7' TERM; sleep 30 & wait",
               .timeout = 1s,
               .terminate_grace = 10s,
               .timed_out = true,
               .exited = true,
               .exit_status = 7,
               .end = "timed out after 1 s"},
        Ending{.name = "ClosesItsStreamsAndSleepsUntilStopped",
               .script = "exec >&- 2>&-; : > \"$MARK\"; sleep 30",
               .stop_once_marked = true,
               .stopped = true,
               .signal = SIGKILL},
        Ending{.name = "ExitsLeavingASleeperOnItsStdout",
               .script = "sleep 30 & echo done",
               .timeout = 10s,
               .output_grace = 300ms,
               .exited = true,
               .exit_status = 0,
               .output_left_open = true,
               .out = "done\n"},
        // The mark is made only once the script has exited (a zombie, state
        // Z), so the stop falls in the output grace.
        Ending{.name = "IsStoppedInTheOutputGraceAfterItsExit",
               .script = "(while [ \"$(cut -d' ' -f3 /proc/$$/stat)\" != Z ]; do sleep 0.05; "
                         "done; : > \"$MARK\"; sleep 30) & echo done",
               .output_grace = 60s,
               .stop_once_marked = true,
               .stopped = true,
               .exited = true,
               .exit_status = 0,
               .output_left_open = true,
               .out = "done\n"},
        // A launcher tearing down its job: SIGTERM first, and it exits by
        // itself within the grace. The mark waits until the background job
        // has become sleep: before its exec it is a copy of the shell still
        // holding the trap, which would swallow the group's SIGTERM and keep
        // the output open.
        Ending{.name = "TrapsTermAndExitsWithinTheGrace",
               .script = "trap 'echo cleaned up; exit 3' TERM; echo ready; sleep 30 & "
                         "until read -r name < /proc/$!/comm && [ \"$name\" = sleep ]; do :; done; "
                         ": > \"$MARK\"; wait",
               .terminate_grace = 20s,
               .stop_once_marked = true,
               .stopped = true,
               .exited = true,
               .exit_status = 3,
               .out = "ready\ncleaned up\n"},
        Ending{.name = "IgnoresTermAndIsKilledAfterTheGrace",
               .script = "trap '' TERM; echo ready; : > \"$MARK\"; sleep 30",
               .terminate_grace = 500ms,
               .stop_once_marked = true,
               .stopped = true,
               .signal = SIGKILL,
               .out = "ready\n"}),
    [](const auto& info) { return std::string(info.param.name); });

// Descendants that stay in the child's process group do not outlive it, even
// when it exited by itself: killed with the group, and, handed to this
// process (a subreaper) when the child exited, reaped before run_child
// returns.
TEST_F(ProcessesOfTheTest, WhatIsLeftOfTheGroupDiesWithTheChild) {
  ChildRequest request = shell("sleep 30 & echo $!");
  request.output_grace = 300ms;
  const ChildResult result = run_child(request);
  ASSERT_TRUE(result.exited) << describe_end(result);
  EXPECT_EQ(result.exit_status, 0);
  EXPECT_FALSE(result.timed_out);
  const auto sleeper = static_cast<pid_t>(std::atol(result.out.c_str()));
  ASSERT_GT(sleeper, 0) << result.out;
  EXPECT_EQ(result.orphans_ended, std::vector<int>{sleeper});
  EXPECT_TRUE(gone(sleeper)) << "the sleeper outlived the child";
}

// ---------------------------------------------------------------------------
// Output past the cap: kept up to it, the reading stopped at the first byte
// beyond it and the child ended there, marked as too large.

struct Flood {
  const char* name;
  const char* script;
  bool on_stdout;     // the stream that floods
  bool too_large;     // false: the stream stops exactly at the cap
  const char* other_stream;  // what the other stream must hold, whole
  const char* end;
};

class ChildFloods : public ::testing::TestWithParam<Flood> {};

constexpr std::uint64_t kFloodLimit = 1'000'003;  // not a multiple of the 11-byte line

std::string flood_prefix(std::uint64_t bytes) {
  std::string text;
  while (text.size() < bytes) {
    text += "0123456789\n";
  }
  text.resize(bytes);
  return text;
}

long max_resident_kib() {
  rusage usage{};
  getrusage(RUSAGE_SELF, &usage);
  return usage.ru_maxrss;
}

// The endless floods would run into the 20 s time-out, and be described as
// timed out, if the reading went on past the cap: their end can only be
// "output too large" when the child was ended there.
TEST_P(ChildFloods, KeepsExactlyThePrefixAndEndsTheChildAtTheCap) {
  const Flood& row = GetParam();
  ChildRequest request = shell(row.script);
  request.output_limit_bytes = kFloodLimit;
  const long resident_before = max_resident_kib();
  const ChildResult result = run_child(request);
  const long grown_kib = max_resident_kib() - resident_before;

  ASSERT_TRUE(result.started) << result.start_error;
  EXPECT_EQ(describe_end(result), row.end);
  EXPECT_FALSE(result.timed_out);
  EXPECT_FALSE(result.stopped);
  EXPECT_EQ(result.output_too_large, row.too_large);
  EXPECT_EQ(result.succeeded(), !row.too_large);
  const std::string& flooded = row.on_stdout ? result.out : result.err;
  const std::string& other = row.on_stdout ? result.err : result.out;
  // Read to one byte past the cap and no further.
  EXPECT_EQ(row.on_stdout ? result.out_bytes : result.err_bytes,
            kFloodLimit + (row.too_large ? 1 : 0));
  EXPECT_TRUE(flooded == flood_prefix(kFloodLimit)) << "kept " << flooded.size() << " bytes";
  EXPECT_EQ(other, row.other_stream);
  // All of it in memory would be the flood's size at least.
  EXPECT_LT(grown_kib, 64 * 1024) << "this process grew by " << grown_kib << " KiB";
}

INSTANTIATE_TEST_SUITE_P(
    Children, ChildFloods,
    ::testing::Values(
        Flood{"EndlessOnStdout", "yes 0123456789", true, true, "",
              "output too large (more than 1000003 bytes on standard output)"},
        // The other stream is still read to its end once the child is ended.
        Flood{"EndlessOnStderrAfterALine", "echo before; yes 0123456789 >&2", false, true,
              "before\n", "output too large (more than 1000003 bytes on standard error)"},
        Flood{"ExactlyTheCapIsNotTooLarge",
              "yes 0123456789 | head -c 1000003 >&2; echo fine", false, false, "fine\n",
              "exit status 0"}),
    [](const auto& info) { return std::string(info.param.name); });

// ---------------------------------------------------------------------------
// Descriptors: the child has 0 (/dev/null), 1 and 2 (the runner's pipes) and
// nothing else, whatever the parent holds or lacks.

struct Inheritance {
  const char* name;
  bool leaks;                         // the parent holds descriptors without O_CLOEXEC
  std::vector<int> closed_standard;   // standard streams the parent has closed
};

class ChildDescriptors : public ::testing::TestWithParam<Inheritance> {
 protected:
  void SetUp() override {
    if (GetParam().leaks) {
      const int null_fd = open("/dev/null", O_RDONLY);
      ASSERT_GE(null_fd, 0);
      leaked_.push_back(fcntl(null_fd, F_DUPFD, 100));  // a copy without FD_CLOEXEC
      leaked_.push_back(null_fd);
      int fds[2];
      ASSERT_EQ(pipe(fds), 0);
      leaked_.push_back(fds[0]);
      leaked_.push_back(fds[1]);
    }
    for (const int fd : GetParam().closed_standard) {
      saved_.emplace_back(fd, fcntl(fd, F_DUPFD_CLOEXEC, 200));
      close(fd);
    }
  }
  // Restores the standard streams before any assertion reports through them.
  void restore() {
    for (const auto& [fd, copy] : saved_) {
      dup2(copy, fd);
      close(copy);
    }
    saved_.clear();
  }
  void TearDown() override {
    restore();
    for (const int fd : leaked_) {
      close(fd);
    }
  }

 private:
  std::vector<int> leaked_;
  std::vector<std::pair<int, int>> saved_;
};

TEST_P(ChildDescriptors, AreTheStandardStreamsOnly) {
  ChildRequest request;
  request.argv = {STAND_IN_PATH, "list-fds"};
  request.timeout = 20s;
  const ChildResult result = run_child(request);
  restore();
  ASSERT_TRUE(result.exited) << describe_end(result);
  EXPECT_EQ(result.exit_status, 0);
  EXPECT_EQ(result.out, "0 /dev/null\n1 pipe\n2 pipe\n");
  EXPECT_EQ(result.err, "");
}

INSTANTIATE_TEST_SUITE_P(
    Parents, ChildDescriptors,
    ::testing::Values(Inheritance{"HoldingDescriptorsWithoutCloseOnExec", true, {}},
                      Inheritance{"WithoutStandardInput", false, {0}},
                      Inheritance{"WithoutAnyStandardStream", true, {0, 1, 2}}),
    [](const auto& info) { return std::string(info.param.name); });

// ---------------------------------------------------------------------------
// PATH unset: execvpe's own search of the system folders, never the
// current folder.

struct Lookup {
  const char* name;
  std::vector<std::string> argv;
  bool started;
  const char* out;
  const char* start_error;
};

class LookupWithoutPath : public ::testing::TestWithParam<Lookup> {
 protected:
  void SetUp() override {
    if (const char* path = std::getenv("PATH")) {
      saved_path_ = path;
    }
    saved_folder_ = std::filesystem::current_path();
    write_stand_in(folder_.path(), "bench-only-here", "echo wrong program");
    std::filesystem::current_path(folder_.path());
    unsetenv("PATH");
  }
  void TearDown() override {
    std::filesystem::current_path(saved_folder_);
    if (saved_path_) {
      setenv("PATH", saved_path_->c_str(), 1);
    }
  }

 private:
  ScratchDir folder_;
  std::filesystem::path saved_folder_;
  std::optional<std::string> saved_path_;
};

TEST_P(LookupWithoutPath, SearchesTheSystemFoldersOnly) {
  const Lookup& row = GetParam();
  ChildRequest request;
  request.argv = row.argv;
  request.timeout = 20s;
  const ChildResult result = run_child(request);
  EXPECT_EQ(result.started, row.started) << describe_end(result);
  EXPECT_EQ(result.start_error, row.start_error);
  EXPECT_EQ(result.out, row.out);
}

INSTANTIATE_TEST_SUITE_P(
    Programs, LookupWithoutPath,
    ::testing::Values(Lookup{"ShIsFound", {"sh", "-c", "echo found"}, true, "found\n", ""},
                      Lookup{"NothingInTheCurrentFolderIsFound",
                             {"bench-only-here"},
                             false,
                             "",
                             "bench-only-here: No such file or directory"}),
    [](const auto& info) { return std::string(info.param.name); });

// ---------------------------------------------------------------------------
// Resource usage: stand-ins that make the kernel count a known least amount.

enum class Counter { user_cpu, system_cpu, voluntary, involuntary, max_resident };

double value_of(const ChildUsage& usage, Counter counter) {
  switch (counter) {
    case Counter::user_cpu:
      return usage.user_cpu_seconds;
    case Counter::system_cpu:
      return usage.system_cpu_seconds;
    case Counter::voluntary:
      return static_cast<double>(usage.voluntary_context_switches);
    case Counter::involuntary:
      return static_cast<double>(usage.involuntary_context_switches);
    case Counter::max_resident:
      return static_cast<double>(usage.max_resident_bytes);
  }
  return -1;
}

struct Consumption {
  const char* name;
  std::vector<std::string> argv;  // "{stand-in}" is replaced by its path
  Counter counter;
  double at_least;
  double below;  // a wrong unit overshoots it by a factor of a thousand or more
};

class ChildUsageCounts : public ::testing::TestWithParam<Consumption> {};

TEST_P(ChildUsageCounts, AtLeastWhatTheChildSpent) {
  const Consumption& row = GetParam();
  ChildRequest request;
  for (const auto& word : row.argv) {
    request.argv.push_back(replaced(word, "{stand-in}", STAND_IN_PATH));
  }
  request.timeout = 2min;
  const ChildResult result = run_child(request);
  ASSERT_TRUE(result.succeeded()) << describe_end(result) << "\n" << result.err;
  const double value = value_of(result.usage, row.counter);
  EXPECT_GE(value, row.at_least);
  EXPECT_LT(value, row.below);
}

constexpr double kMiB = 1024.0 * 1024.0;

INSTANTIATE_TEST_SUITE_P(
    StandIns, ChildUsageCounts,
    ::testing::Values(
        Consumption{"UserCpuInSeconds", {"{stand-in}", "spin", "user", "0.3"}, Counter::user_cpu,
                    0.3, 300},
        Consumption{"SystemCpuInSeconds", {"{stand-in}", "spin", "system", "0.2"},
                    Counter::system_cpu, 0.2, 200},
        Consumption{"SleepsAsVoluntarySwitches", {"{stand-in}", "sleeps", "50"}, Counter::voluntary,
                    50, 50000},
        Consumption{"SharingOneCpuAsInvoluntarySwitches", {"{stand-in}", "contend", "0.3"},
                    Counter::involuntary, 1, 1e7},
        Consumption{"MaxResidentSetInBytes", {"{stand-in}", "touch", "64"}, Counter::max_resident,
                    64 * kMiB, 1024 * kMiB},
        // The shell waits for the stand-in, so the kernel adds its usage to
        // the shell's: a small shell with a 64 MiB child.
        Consumption{"IncludingChildrenItReaped", {"/bin/sh", "-c", "'{stand-in}' touch 64; true"},
                    Counter::max_resident, 64 * kMiB, 1024 * kMiB},
        Consumption{"IncludingTheCpuOfChildrenItReaped",
                    {"/bin/sh", "-c", "'{stand-in}' spin user 0.3; true"}, Counter::user_cpu, 0.3,
                    300}),
    [](const auto& info) { return std::string(info.param.name); });

// ---------------------------------------------------------------------------
// A child does not outlive its driver: process-stand-in drive runs a script
// through run_child and is killed while the script runs.

struct Orphaning {
  const char* name;
  int driver_signal;
  long terminate_grace_ms;
  // {pid}: the file the script writes its pid to, once ready; {clean}: a
  // file a launcher writes when it tears down.
  const char* script;
  int signal;          // the script's end: killed by this signal,
  const char* clean;   // or, when signal is 0, exited 0 having written this
};

class OrphanedChildren : public ProcessesOfTheTest,
                         public ::testing::WithParamInterface<Orphaning> {};

TEST_P(OrphanedChildren, EndWithTheirDriver) {
  const Orphaning& row = GetParam();
  const ScratchDir scratch;
  const std::string pid_file = (scratch.path() / "pid").string();
  const std::string clean_file = (scratch.path() / "clean").string();
  const std::string script =
      replaced(replaced(row.script, "{pid}", pid_file), "{clean}", clean_file);
  const std::string grace = std::to_string(row.terminate_grace_ms);
  std::vector<std::string> words = {STAND_IN_PATH, "drive", grace, "/bin/sh", "-c", script};
  std::vector<char*> argv;
  for (auto& word : words) {
    argv.push_back(word.data());
  }
  argv.push_back(nullptr);
  pid_t driver = -1;
  ASSERT_EQ(posix_spawn(&driver, argv[0], nullptr, nullptr, argv.data(), environ), 0);

  const auto ready_by = std::chrono::steady_clock::now() + 20s;
  while (!std::filesystem::exists(pid_file) && std::chrono::steady_clock::now() < ready_by) {
    std::this_thread::sleep_for(20ms);
  }
  const auto child = static_cast<pid_t>(std::atol(read_text_file(pid_file).c_str()));
  kill(driver, row.driver_signal);
  const auto driver_end = end_of_orphan(driver);
  ASSERT_GT(child, 0) << "the script never became ready";
  ASSERT_TRUE(driver_end && WIFSIGNALED(*driver_end));

  const auto status = end_of_orphan(child);
  ASSERT_TRUE(status) << "the child outlived its driver";
  if (row.signal != 0) {
    EXPECT_TRUE(WIFSIGNALED(*status) && WTERMSIG(*status) == row.signal);
  } else {
    EXPECT_TRUE(WIFEXITED(*status) && WEXITSTATUS(*status) == 0);
    EXPECT_EQ(read_text_file(clean_file), row.clean);
  }
}

INSTANTIATE_TEST_SUITE_P(
    Drivers, OrphanedChildren,
    ::testing::Values(
        Orphaning{"KilledDriver", SIGKILL, 0, "echo $$ > {pid}.new && mv {pid}.new {pid}; exec sleep 60",
                  SIGKILL, ""},
        Orphaning{"HungUpDriver", SIGHUP, 0, "echo $$ > {pid}.new && mv {pid}.new {pid}; exec sleep 60",
                  SIGKILL, ""},
        // A launcher is told with SIGTERM, so that it can take its job down.
        // Its id is given only once its background job has become sleep, so
        // that the trap's kill cannot meet a copy of the shell still holding
        // the trap (which would leave the sleep running).
        Orphaning{"KilledDriverOfALauncher", SIGKILL, 5000,
                  "trap 'kill $!; echo cleaned > {clean}; exit 0' TERM; sleep 60 & "
                  "until read -r name < /proc/$!/comm && [ \"$name\" = sleep ]; do :; done; "
                  "echo $$ > {pid}.new && mv {pid}.new {pid}; wait",
                  0, "cleaned\n"}),
    [](const auto& info) { return std::string(info.param.name); });

// ---------------------------------------------------------------------------
// The one-line descriptions the driver prints and records.

struct Description {
  const char* name;
  ChildResult result;
  const char* text;
};

ChildResult ended(void (*change)(ChildResult&)) {
  ChildResult result;
  result.started = true;
  change(result);
  return result;
}

class DescribeEnd : public ::testing::TestWithParam<Description> {};

TEST_P(DescribeEnd, SaysHowTheChildEnded) {
  EXPECT_EQ(describe_end(GetParam().result), GetParam().text);
}

INSTANTIATE_TEST_SUITE_P(
    Ends, DescribeEnd,
    ::testing::Values(
        Description{"NotStarted", ended([](ChildResult& r) {
                      r.started = false;
                      r.start_error = "gnuplot: No such file or directory";
                    }),
                    "could not start: gnuplot: No such file or directory"},
        Description{"Exited", ended([](ChildResult& r) {
                      r.exited = true;
                      r.exit_status = 1;
                    }),
                    "exit status 1"},
        Description{"Signalled", ended([](ChildResult& r) { r.signal = SIGKILL; }),
                    "killed by signal 9 (Killed)"},
        Description{"TimedOut", ended([](ChildResult& r) {
                      r.timed_out = true;
                      r.timeout = 5s;
                      r.signal = SIGKILL;
                      r.wall = 5s + 300ms;
                    }),
                    "timed out after 5 s"},
        Description{"TimedOutBelowASecond", ended([](ChildResult& r) {
                      r.timed_out = true;
                      r.timeout = 250ms;
                      r.signal = SIGKILL;
                      r.wall = 260ms;
                    }),
                    "timed out after 250 ms"},
        Description{"Stopped", ended([](ChildResult& r) {
                      r.stopped = true;
                      r.signal = SIGKILL;
                    }),
                    "stopped on request"},
        Description{"FloodedBothStreams", ended([](ChildResult& r) {
                      r.exited = true;
                      r.exit_status = 0;
                      r.output_too_large = true;
                      r.out = "ab";
                      r.out_bytes = 3;
                      r.err = "cde";
                      r.err_bytes = 4;
                    }),
                    "output too large (more than 2 bytes on standard output, more than 3 bytes "
                    "on standard error)"},
        // Ended at the cap by SIGKILL: the output is the reason, not the signal.
        Description{"EndedAtTheCap", ended([](ChildResult& r) {
                      r.signal = SIGKILL;
                      r.output_too_large = true;
                      r.err = "cde";
                      r.err_bytes = 4;
                    }),
                    "output too large (more than 3 bytes on standard error)"}),
    [](const auto& info) { return std::string(info.param.name); });

}  // namespace
