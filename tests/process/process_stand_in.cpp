// Children with a known use of the machine, for the tests of the
// child-process runner, and a driver to be killed while its child runs.
//   process-stand-in touch MIB        touches MIB MiB of fresh memory
//   process-stand-in spin user|system SECONDS
//                                     burns CPU until its own rusage says so
//   process-stand-in sleeps COUNT     blocks COUNT times for a millisecond
//   process-stand-in contend SECONDS  itself and a child of its own, pinned
//                                     to one CPU, each spin for SECONDS
//   process-stand-in list-fds         prints "N target" for each open
//                                     descriptor, pipes as "pipe"
//   process-stand-in drive GRACE_MS ARGV...
//                                     runs ARGV with run_child (a time-out
//                                     of a minute, terminate_grace GRACE_MS)

#include "child-process.hpp"

#include <dirent.h>
#include <sched.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

namespace {

double own_seconds(bool system) {
  rusage usage{};
  getrusage(RUSAGE_SELF, &usage);
  const timeval& t = system ? usage.ru_stime : usage.ru_utime;
  return static_cast<double>(t.tv_sec) + static_cast<double>(t.tv_usec) / 1e6;
}

int touch(long mib) {
  const std::size_t bytes = static_cast<std::size_t>(mib) << 20;
  auto* memory = static_cast<volatile char*>(std::malloc(bytes));
  if (memory == nullptr) {
    return 1;
  }
  for (std::size_t i = 0; i < bytes; i += 4096) {
    memory[i] = 1;
  }
  std::free(const_cast<char*>(memory));
  return 0;
}

void spin_user(double seconds) {
  volatile unsigned long sink = 0;
  while (own_seconds(false) < seconds) {
    for (int i = 0; i < 1000000; ++i) {
      sink = sink + static_cast<unsigned long>(i);
    }
  }
}

void spin_system(double seconds) {
  while (own_seconds(true) < seconds) {
    for (int i = 0; i < 1000; ++i) {
      (void)getppid();
    }
  }
}

int sleeps(long count) {
  for (long i = 0; i < count; ++i) {
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  return 0;
}

// Two busy processes on one CPU: the scheduler has to take it from each of
// them in turn, which the kernel counts as involuntary switches.
int contend(double seconds) {
  cpu_set_t allowed;
  CPU_ZERO(&allowed);
  if (sched_getaffinity(0, sizeof allowed, &allowed) != 0) {
    return 1;
  }
  int cpu = 0;
  while (cpu < CPU_SETSIZE && !CPU_ISSET(cpu, &allowed)) {
    ++cpu;
  }
  cpu_set_t one;
  CPU_ZERO(&one);
  CPU_SET(cpu, &one);
  if (sched_setaffinity(0, sizeof one, &one) != 0) {
    return 1;
  }
  const pid_t other = fork();
  if (other < 0) {
    return 1;
  }
  spin_user(seconds);
  if (other == 0) {
    _exit(0);
  }
  int status = 0;
  return waitpid(other, &status, 0) == other && WIFEXITED(status) ? 0 : 1;
}

int list_fds() {
  DIR* dir = opendir("/proc/self/fd");
  if (dir == nullptr) {
    return 1;
  }
  std::vector<int> fds;
  while (const dirent* entry = readdir(dir)) {
    if (entry->d_name[0] != '.') {
      const int fd = std::atoi(entry->d_name);
      if (fd != dirfd(dir)) {
        fds.push_back(fd);
      }
    }
  }
  closedir(dir);
  for (const int fd : fds) {
    char target[4096] = {};
    const std::string link = "/proc/self/fd/" + std::to_string(fd);
    if (readlink(link.c_str(), target, sizeof target - 1) < 0) {
      return 1;
    }
    std::printf("%d %s\n", fd, std::strncmp(target, "pipe:", 5) == 0 ? "pipe" : target);
  }
  return 0;
}

int drive(long grace_ms, char** argv) {
  ChildRequest request;
  for (; *argv != nullptr; ++argv) {
    request.argv.emplace_back(*argv);
  }
  request.timeout = std::chrono::minutes(1);
  request.terminate_grace = std::chrono::milliseconds(grace_ms);
  const ChildResult result = run_child(request);
  std::printf("%s\n", describe_end(result).c_str());
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  const std::string mode = argc > 1 ? argv[1] : "";
  if (mode == "touch" && argc == 3) {
    return touch(std::atol(argv[2]));
  }
  if (mode == "spin" && argc == 4) {
    const double seconds = std::atof(argv[3]);
    if (std::strcmp(argv[2], "system") == 0) {
      spin_system(seconds);
    } else {
      spin_user(seconds);
    }
    return 0;
  }
  if (mode == "sleeps" && argc == 3) {
    return sleeps(std::atol(argv[2]));
  }
  if (mode == "contend" && argc == 3) {
    return contend(std::atof(argv[2]));
  }
  if (mode == "list-fds" && argc == 2) {
    return list_fds();
  }
  if (mode == "drive" && argc > 3) {
    return drive(std::atol(argv[2]), argv + 3);
  }
  std::fprintf(stderr, "process-stand-in: unknown mode\n");
  return 2;
}
