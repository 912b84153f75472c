// Each way of closing inherited descriptors, in a forked child: every
// descriptor from 3 up is closed but the one to keep, whatever its number.

#include "close-descriptors.hpp"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <initializer_list>
#include <string>
#include <tuple>

namespace {

// Exit statuses of the forked child.
constexpr int kClosedAsAsked = 0;
constexpr int kUnavailable = 2;
constexpr int kLeftOpen = 3;
constexpr int kKeptClosed = 4;
constexpr int kSetupFailed = 5;

constexpr int kHighest = 200;  // below any soft RLIMIT_NOFILE in use

// Runs in the forked child; only the exit status goes back.
[[noreturn]] void sweep_in_child(DescriptorSweep how, int keep) {
  const int source = open("/dev/null", O_RDONLY);
  for (const int fd : {3, 4, 7, 64, 199}) {
    if (source < 0 || (fd != source && dup2(source, fd) != fd)) {
      _exit(kSetupFailed);
    }
  }
  if (!close_descriptors_from(3, keep, how)) {
    _exit(kUnavailable);
  }
  for (int fd = 3; fd < kHighest; ++fd) {
    const bool open_now = fcntl(fd, F_GETFD) >= 0;
    if (fd == keep && !open_now) {
      _exit(kKeptClosed);
    }
    if (fd != keep && open_now) {
      _exit(kLeftOpen);
    }
  }
  _exit(kClosedAsAsked);
}

std::string sweep_name(DescriptorSweep how, int keep) {
  std::string name;
  switch (how) {
    case DescriptorSweep::close_range:
      name = "CloseRange";
      break;
    case DescriptorSweep::proc_listing:
      name = "ProcListing";
      break;
    case DescriptorSweep::every_number:
      name = "EveryNumber";
      break;
  }
  return name + (keep < 0 ? "KeepingNone" : "Keeping" + std::to_string(keep));
}

class CloseDescriptors : public ::testing::TestWithParam<std::tuple<DescriptorSweep, int>> {};

TEST_P(CloseDescriptors, ClosesAllButTheOneKept) {
  const auto [how, keep] = GetParam();
  const pid_t pid = fork();
  ASSERT_GE(pid, 0);
  if (pid == 0) {
    sweep_in_child(how, keep);
  }
  int status = 0;
  ASSERT_EQ(waitpid(pid, &status, 0), pid);
  ASSERT_TRUE(WIFEXITED(status));
  if (WEXITSTATUS(status) == kUnavailable) {
    GTEST_SKIP() << "not available on this system";
  }
  EXPECT_EQ(WEXITSTATUS(status), kClosedAsAsked)
      << "2: unavailable, 3: one left open, 4: the kept one closed, 5: setup failed";
}

INSTANTIATE_TEST_SUITE_P(
    Sweeps, CloseDescriptors,
    ::testing::Combine(::testing::Values(DescriptorSweep::close_range,
                                         DescriptorSweep::proc_listing,
                                         DescriptorSweep::every_number),
                       // none kept, the lowest, one in the middle
                       ::testing::Values(-1, 3, 64)),
    [](const auto& info) { return sweep_name(std::get<0>(info.param), std::get<1>(info.param)); });

}  // namespace
