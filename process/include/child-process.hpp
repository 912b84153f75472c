#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <vector>

// What to start: the argument vector (argv[0] without a slash is looked up by
// execvpe on this process's PATH, or on the system folders when PATH is
// unset; no shell is involved), changes to the inherited environment, an
// optional address-space limit and a time-out.
struct ChildRequest {
  std::vector<std::string> argv;
  std::map<std::string, std::string> set_env;  // added or replaced
  std::vector<std::string> unset_env;          // removed
  bool clear_env = false;                      // start from an empty environment
  std::optional<std::uint64_t> address_space_bytes;  // RLIMIT_AS of the child
  // Counted from the start until the child has exited, whatever it does with
  // its output streams.
  std::chrono::milliseconds timeout{std::chrono::minutes(5)};
  // Asked about at least once a second while the child runs and during the
  // output grace after its exit; when it returns true the child is ended as
  // at the time-out (or the output grace is cut short) and the result is
  // marked stopped. Lets a driver end the current child on SIGINT/SIGTERM.
  std::function<bool()> stop_requested;
  // How a child is ended at the time-out or on a stop request. Zero: SIGKILL
  // to its process group at once. Above zero (for a launcher such as mpirun,
  // whose ranks live in process groups of their own and are reached only by
  // the launcher itself): SIGTERM to the group first (with SIGCONT, so that
  // a launcher stopped from outside acts on it), SIGKILL to the group when
  // the child has not exited within this grace. It also chooses the
  // signal the child gets if this process dies first: SIGTERM for a launcher
  // (nobody is left to follow up, and the launcher's SIGTERM handling is what
  // takes its ranks down), SIGKILL otherwise.
  std::chrono::milliseconds terminate_grace{0};
  // After the child has exited, how long output still arriving from
  // descendants that inherited its streams is read before the streams are
  // closed and what is left of its process group is killed.
  std::chrono::milliseconds output_grace{std::chrono::seconds(2)};
  // Kept of each stream. The first byte past it ends the reading of that
  // stream (its pipe is closed) and, while the child runs, the child itself
  // with its process group as at the time-out (see terminate_grace): a
  // child that floods a stream is stopped at once, not read until the
  // time-out, and this process's memory stays bounded.
  std::uint64_t output_limit_bytes = std::uint64_t{4} << 20;
};

// What the kernel counted for the child (wait4's rusage). The counts include
// the child's own children that it waited for; descendants it did not reap
// are not in them. The maximum resident set is the largest of those
// processes, not their sum.
struct ChildUsage {
  double user_cpu_seconds = 0.0;
  double system_cpu_seconds = 0.0;
  std::int64_t voluntary_context_switches = 0;    // ru_nvcsw: it blocked or slept
  std::int64_t involuntary_context_switches = 0;  // ru_nivcsw: the scheduler took the CPU away
  std::int64_t max_resident_bytes = 0;            // ru_maxrss, which Linux counts in KiB
  // ru_minflt: pages first touched without I/O, one per page a fill maps, so
  // it tells 4 KiB pages from 2 MiB ones.
  std::int64_t minor_page_faults = 0;
};

// How it ended and what it printed.
struct ChildResult {
  bool started = false;    // false: the program could not be executed
  std::string start_error; // why, when !started
  bool exited = false;     // ended through exit(); exit_status is then valid
  int exit_status = -1;
  int signal = 0;          // the signal that ended it, when it did not exit
  bool timed_out = false;  // ended (with its process group) at the time-out
  // The request's time-out, which describe_end states: wall goes on past it
  // by the terminate grace that a launcher takes to end its ranks.
  std::chrono::milliseconds timeout{0};
  bool stopped = false;    // ended (with its group) because stop_requested said so
  // More than output_limit_bytes arrived on a stream; that stream holds
  // exactly its first output_limit_bytes, and the child was ended there if
  // it still ran (exited and signal then say how it died: by the signal it
  // was ended with, unless it exited first). Not a time-out.
  bool output_too_large = false;
  // A descendant still held a stream open when the output grace after the
  // child's exit ran out: what it wrote later is not in out or err.
  bool output_left_open = false;
  std::chrono::nanoseconds wall{0};  // from the start to the child's exit
  // In a child subreaper (become_child_subreaper): the processes that were
  // this process's children, though no run_child call had started them, once
  // the child had ended, and that were then killed (SIGKILL) and reaped.
  // They are descendants whose parent died, such as the ranks of a launcher
  // that was killed, and so came back to this process. Empty elsewhere.
  std::vector<int> orphans_ended;
  std::string out;
  std::string err;
  // All that was read of each stream, kept or not: at most
  // output_limit_bytes + 1, as reading stops at the first byte past it.
  std::uint64_t out_bytes = 0;
  std::uint64_t err_bytes = 0;
  ChildUsage usage;

  bool succeeded() const {
    return started && exited && exit_status == 0 && !timed_out && !stopped && !output_too_large;
  }
};

// Starts the child in a process group of its own, feeds it /dev/null as
// standard input, gives it no descriptor but 0, 1 and 2, and collects both
// output streams until it has exited. At the time-out, a stop request or a
// stream past output_limit_bytes the whole group is ended (see
// terminate_grace), so a launcher's own children die with it. A child
// cannot outlive this process: it gets a death signal when the thread that
// called run_child ends, which cannot happen before run_child returns.
// Whatever is left of the child's process group once it has exited is
// killed before its result is returned, and so, in a child subreaper, is
// every orphan that came back to this process (see orphans_ended). Safe to
// call from several threads at once.
ChildResult run_child(const ChildRequest& request);

// Makes this process a child subreaper (PR_SET_CHILD_SUBREAPER): a
// descendant whose parent dies is handed to it instead of to init. An MPI
// launcher's ranks live in process groups of their own, reached only by the
// launcher; when it is killed or stopped from outside, they come back here,
// and run_child ends them once the launcher has ended, so that no rank
// outlives the run. A process that calls this starts its children through
// run_child only: every other child of it is taken for an orphan. False,
// with errno set, when the kernel refuses (before Linux 3.4).
bool become_child_subreaper();

// The lines of a captured stream, each without its '\n'. A last line with no
// newline is kept as well.
std::vector<std::string> split_lines(const std::string& text);

// One line describing how the child ended: "exit status 1", "killed by
// signal 9 (Killed)", "timed out after 5 s" (the time-out, however long the
// child took to end after it), "stopped on request", "output too large
// (more than 4194304 bytes on standard error)", "could not start: ...". A
// child ended at the output limit is described by its output, not by the
// signal that ended it.
std::string describe_end(const ChildResult& result);
