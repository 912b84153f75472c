#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <vector>

// What to start: the argument vector (argv[0] is looked up on PATH when it
// has no slash; no shell is involved), changes to the inherited environment,
// an optional address-space limit and a time-out.
struct ChildRequest {
  std::vector<std::string> argv;
  std::map<std::string, std::string> set_env;  // added or replaced
  std::vector<std::string> unset_env;          // removed
  bool clear_env = false;                      // start from an empty environment
  std::optional<std::uint64_t> address_space_bytes;  // RLIMIT_AS of the child
  std::chrono::milliseconds timeout{std::chrono::minutes(5)};
  // Asked about at least once a second while the child runs; when it returns
  // true the child's process group is killed and the result marked stopped.
  // Lets a driver end the current child on SIGINT/SIGTERM.
  std::function<bool()> stop_requested;
};

// How it ended and what it printed.
struct ChildResult {
  bool started = false;    // false: the program could not be executed
  std::string start_error; // why, when !started
  bool exited = false;     // ended through exit(); exit_status is then valid
  int exit_status = -1;
  int signal = 0;          // the signal that ended it, when it did not exit
  bool timed_out = false;  // killed (with its process group) at the time-out
  bool stopped = false;    // killed (with its group) because stop_requested said so
  std::chrono::nanoseconds wall{0};
  std::string out;
  std::string err;

  bool succeeded() const { return started && exited && exit_status == 0 && !timed_out && !stopped; }
};

// Starts the child in a process group of its own, feeds it no standard
// input, and collects both output streams until it ends. At the time-out the
// whole group gets SIGKILL, so a launcher's own children die with it.
ChildResult run_child(const ChildRequest& request);

// The lines of a captured stream, each without its '\n'. A last line with no
// newline is kept as well.
std::vector<std::string> split_lines(const std::string& text);

// One line describing how the child ended: "exit status 1", "killed by
// signal 9", "timed out after 5 s", "stopped on request", "could not
// start: ...".
std::string describe_end(const ChildResult& result);
