#pragma once

// Stand-in processes that mark themselves with an empty file named by their
// pid in a folder (`: > "$MARKS/$$"` in a shell, with MARKS set to the
// folder in the environment that they inherit), and a helper that acts on their parent from outside once
// they all have: a launcher killed or stopped mid-run, whose ranks must not
// outlive the run.

#include <sys/types.h>
#include <signal.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <charconv>
#include <filesystem>
#include <stop_token>
#include <string>
#include <system_error>
#include <thread>
#include <vector>

#include "program_output.hpp"

// The variable that names the folder of marks.
inline constexpr const char* kMarksVariable = "MARKS";

// The pids marked in `folder`, in increasing order. A mark is made whole by
// creating its name, so a half-written one cannot be read.
inline std::vector<pid_t> marked_pids(const std::filesystem::path& folder) {
  std::vector<pid_t> pids;
  std::error_code error;
  for (const auto& entry : std::filesystem::directory_iterator(folder, error)) {
    const std::string name = entry.path().filename().string();
    pid_t pid = 0;
    if (std::from_chars(name.data(), name.data() + name.size(), pid).ptr ==
        name.data() + name.size()) {
      pids.push_back(pid);
    }
  }
  std::sort(pids.begin(), pids.end());
  return pids;
}

// Neither running nor a zombie: its pid names no process at all.
inline bool process_gone(pid_t pid) {
  return kill(pid, 0) != 0 && errno == ESRCH;
}

// From a thread of its own: once `count` processes have marked themselves in
// `folder`, sends `signal` to the parent of the first of them (the launcher
// that started the ranks). Gives up after `bound`, or when asked for what it
// did.
class SignalToParentOnceMarked {
 public:
  SignalToParentOnceMarked(std::filesystem::path folder, std::size_t count, int signal,
                           std::chrono::seconds bound)
      : thread_([this, folder = std::move(folder), count, signal, bound](std::stop_token stop) {
          const auto give_up = std::chrono::steady_clock::now() + bound;
          while (!stop.stop_requested() && std::chrono::steady_clock::now() < give_up) {
            const std::vector<pid_t> pids = marked_pids(folder);
            if (pids.size() >= count) {
              const auto entry = process_entry(pids.front());
              if (entry && entry->parent > 1 && entry->parent != getpid() &&
                  kill(entry->parent, signal) == 0) {
                signalled_ = entry->parent;
              }
              return;
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
          }
        }) {}

  // Stops the wait and says whom the signal went to: 0 when the marks did
  // not all come, or their parent could not be signalled.
  pid_t signalled() {
    thread_.request_stop();
    if (thread_.joinable()) {
      thread_.join();
    }
    return signalled_;
  }

 private:
  pid_t signalled_ = 0;
  std::jthread thread_;  // last: the members it writes exist before it starts
};
