#include "child-process.hpp"

#include "close-descriptors.hpp"
#include "unique-fd.hpp"

#include <algorithm>
#include <cerrno>
#include <charconv>
#include <csignal>
#include <cstring>
#include <dirent.h>
#include <fcntl.h>
#include <memory>
#include <mutex>
#include <optional>
#include <poll.h>
#include <set>
#include <string_view>
#include <sys/prctl.h>
#include <sys/resource.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>
#include <utility>

extern char** environ;

namespace {

using Clock = std::chrono::steady_clock;

// The environment the child gets, built before fork: nothing may allocate
// between fork and exec.
std::vector<std::string> child_environment(const ChildRequest& request) {
  std::map<std::string, std::string> vars;
  if (!request.clear_env) {
    for (char** entry = environ; *entry != nullptr; ++entry) {
      const std::string text(*entry);
      const auto eq = text.find('=');
      if (eq != std::string::npos) {
        vars[text.substr(0, eq)] = text.substr(eq + 1);
      }
    }
  }
  for (const auto& name : request.unset_env) {
    vars.erase(name);
  }
  for (const auto& [name, value] : request.set_env) {
    vars[name] = value;
  }
  std::vector<std::string> env;
  env.reserve(vars.size());
  for (const auto& [name, value] : vars) {
    env.push_back(name + "=" + value);
  }
  return env;
}

std::vector<char*> pointers_to(std::vector<std::string>& strings) {
  std::vector<char*> pointers;
  pointers.reserve(strings.size() + 1);
  for (auto& s : strings) {
    pointers.push_back(s.data());
  }
  pointers.push_back(nullptr);
  return pointers;
}

// Moves a descriptor to number 3 or above, still close-on-exec. A process
// started with a standard stream closed gets 0, 1 or 2 from its next open;
// the child's dup2 onto the standard streams must never overwrite one of its
// own sources, nor leave one in place still marked close-on-exec.
bool lift_above_stdio(UniqueFd& fd) {
  if (fd.get() > STDERR_FILENO) {
    return true;
  }
  const int lifted = fcntl(fd.get(), F_DUPFD_CLOEXEC, STDERR_FILENO + 1);
  if (lifted < 0) {
    return false;
  }
  fd = UniqueFd(lifted);
  return true;
}

struct Pipe {
  UniqueFd read;
  UniqueFd write;
};

bool open_pipe(Pipe& p) {
  int fds[2];
  if (pipe2(fds, O_CLOEXEC) != 0) {
    return false;
  }
  p.read = UniqueFd(fds[0]);
  p.write = UniqueFd(fds[1]);
  return lift_above_stdio(p.read) && lift_above_stdio(p.write);
}

// A pidfd becomes readable when the child exits, so one poll waits for
// output and for the exit together. Absent before Linux 5.3: the loop then
// looks at the child every kFallbackSlice.
UniqueFd open_pidfd(pid_t pid) {
#ifdef SYS_pidfd_open
  return UniqueFd(static_cast<int>(syscall(SYS_pidfd_open, pid, 0)));
#else
  (void)pid;
  return UniqueFd();
#endif
}

constexpr auto kFallbackSlice = std::chrono::milliseconds(50);

// The children that run_child calls have started and not reaped yet. The
// sweep for orphans (end_orphans) must leave each to the wait4 of the call
// that started it, so a child is listed under the same lock as the fork
// that makes it: no sweep can see it unlisted. One for the process, as the
// kernel's relation of parent and child that it mirrors is. A multiset: a
// pid reaped by one call can be started again by another before the first
// has taken it off the list.
struct StartedChildren {
  std::mutex lock;
  std::multiset<pid_t> pids;
};

StartedChildren& started_children() {
  static StartedChildren children;
  return children;
}

void forget_started(pid_t pid) {
  StartedChildren& started = started_children();
  const std::lock_guard guard(started.lock);
  if (const auto at = started.pids.find(pid); at != started.pids.end()) {
    started.pids.erase(at);
  }
}

bool is_child_subreaper() {
  int flag = 0;
  return prctl(PR_GET_CHILD_SUBREAPER, &flag) == 0 && flag != 0;
}

// The parent in /proc/<pid>/stat, "pid (comm) state ppid ...", where comm
// may hold blanks and ')'; nullopt when the process is gone.
std::optional<pid_t> parent_of(pid_t pid) {
  const std::string path = "/proc/" + std::to_string(pid) + "/stat";
  const UniqueFd fd(open(path.c_str(), O_RDONLY | O_CLOEXEC));
  if (!fd.valid()) {
    return std::nullopt;
  }
  // The fields up to ppid fit: comm is at most 64 bytes, the rest numbers.
  char text[512];
  ssize_t got = -1;
  do {
    got = read(fd.get(), text, sizeof text);
  } while (got < 0 && errno == EINTR);
  if (got <= 0) {
    return std::nullopt;
  }
  const std::string_view stat(text, static_cast<std::size_t>(got));
  const auto comm_end = stat.rfind(')');
  // ") S " precedes the parent.
  if (comm_end == std::string_view::npos || comm_end + 4 >= stat.size()) {
    return std::nullopt;
  }
  const char* first = stat.data() + comm_end + 4;
  pid_t parent = 0;
  if (std::from_chars(first, stat.data() + stat.size(), parent).ec != std::errc()) {
    return std::nullopt;
  }
  return parent;
}

// This process's children, zombies included, that no run_child call started.
std::vector<pid_t> unstarted_children(const std::multiset<pid_t>& started) {
  std::vector<pid_t> children;
  const std::unique_ptr<DIR, int (*)(DIR*)> proc(opendir("/proc"), closedir);
  if (!proc) {
    return children;
  }
  const pid_t self = getpid();
  while (const dirent* entry = readdir(proc.get())) {
    const std::string_view name(entry->d_name);
    pid_t pid = 0;
    if (std::from_chars(name.data(), name.data() + name.size(), pid).ptr != name.data() + name.size() ||
        pid <= 0 || started.contains(pid)) {
      continue;
    }
    if (parent_of(pid) == self) {
      children.push_back(pid);
    }
  }
  return children;
}

// Each round ends the orphans of the last: a descendant comes to this
// process only once its parent has died. Deeper than any launcher's tree of
// daemons, ranks and their helpers; the bound keeps a line of processes
// that fork faster than they are killed from holding the driver forever.
constexpr int kOrphanRounds = 64;

// Ends (SIGKILL, which also reaches a stopped process) and reaps every child
// of this process that no running run_child call started: in a child
// subreaper, the orphans handed to it. Such a pid stays this process's until
// it is reaped, and only this sweep reaps it, under the lock, so a kill
// cannot reach a process that took over its pid.
std::vector<int> end_orphans() {
  std::vector<int> ended;
  if (!is_child_subreaper()) {
    return ended;
  }
  StartedChildren& started = started_children();
  const std::lock_guard guard(started.lock);
  for (int round = 0; round < kOrphanRounds; ++round) {
    const std::vector<pid_t> orphans = unstarted_children(started.pids);
    if (orphans.empty()) {
      break;
    }
    for (const pid_t pid : orphans) {
      kill(pid, SIGKILL);
    }
    for (const pid_t pid : orphans) {
      pid_t got = -1;
      do {
        got = waitpid(pid, nullptr, 0);
      } while (got < 0 && errno == EINTR);
      if (got == pid) {
        ended.push_back(pid);
      }
    }
  }
  return ended;
}
// stop_requested is asked at least this often.
constexpr auto kStopSlice = std::chrono::milliseconds(1000);

// The step between fork and exec that failed, sent to the parent with errno
// through the close-on-exec status pipe; exec closing that pipe says that
// the program started.
enum class ChildStep : int { exec, death_signal, standard_streams, address_space_limit };

struct StartFailure {
  ChildStep step;
  int error;
};

std::string describe_start_failure(const StartFailure& failure, const std::string& program) {
  const std::string reason = std::strerror(failure.error);
  switch (failure.step) {
    case ChildStep::exec:
      break;
    case ChildStep::death_signal:
      return "prctl(PR_SET_PDEATHSIG): " + reason;
    case ChildStep::standard_streams:
      return "dup2 onto the standard streams: " + reason;
    case ChildStep::address_space_limit:
      return "setrlimit(RLIMIT_AS): " + reason;
  }
  return program + ": " + reason;
}

// Everything the child needs, prepared before fork.
struct ChildPlan {
  char** argv;
  char** envp;
  int stdin_fd;
  int stdout_fd;
  int stderr_fd;
  int status_fd;
  bool limit_address_space;
  rlimit address_space;
  int death_signal;
  pid_t parent;
};

[[noreturn]] void fail_in_child(const ChildPlan& plan, ChildStep step) {
  const StartFailure failure{step, errno};
  ssize_t ignored = write(plan.status_fd, &failure, sizeof failure);
  (void)ignored;
  _exit(127);
}

// Runs in the child between fork and exec: async-signal-safe calls only.
[[noreturn]] void exec_child(const ChildPlan& plan) {
  if (prctl(PR_SET_PDEATHSIG, plan.death_signal) != 0) {
    fail_in_child(plan, ChildStep::death_signal);
  }
  // The parent may have died before prctl: the death signal then never comes.
  if (getppid() != plan.parent) {
    _exit(127);
  }
  setpgid(0, 0);
  // All three sources are above 2 (lift_above_stdio), and dup2 clears
  // close-on-exec on the copies.
  if (dup2(plan.stdin_fd, STDIN_FILENO) < 0 || dup2(plan.stdout_fd, STDOUT_FILENO) < 0 ||
      dup2(plan.stderr_fd, STDERR_FILENO) < 0) {
    fail_in_child(plan, ChildStep::standard_streams);
  }
  // Also whatever the parent opened without O_CLOEXEC; the status pipe stays
  // until exec closes it.
  close_descriptors_from(STDERR_FILENO + 1, plan.status_fd);
  // Ignored signals stay ignored across exec, and so does the signal mask:
  // the child must be able to die of the signals it is ended with.
  struct sigaction default_action {};
  default_action.sa_handler = SIG_DFL;
  sigemptyset(&default_action.sa_mask);
  sigaction(SIGPIPE, &default_action, nullptr);
  sigaction(SIGTERM, &default_action, nullptr);
  sigset_t none;
  sigemptyset(&none);
  sigprocmask(SIG_SETMASK, &none, nullptr);
  if (plan.limit_address_space && setrlimit(RLIMIT_AS, &plan.address_space) != 0) {
    fail_in_child(plan, ChildStep::address_space_limit);
  }
  execvpe(plan.argv[0], plan.argv, plan.envp);
  fail_in_child(plan, ChildStep::exec);
}

// One output stream of the child: what is kept of it and how much was read.
struct Capture {
  UniqueFd fd;
  std::string kept;
  std::uint64_t bytes = 0;
  bool past_limit = false;  // a byte beyond the limit arrived; the stream is closed
};

// Reads one chunk, never more than one byte past `limit` in all, and keeps
// what is within it. Closes the stream at end of file, and once that byte
// has come: the rest is not read, so a child that floods a stream costs
// neither memory nor time, and its writes to the closed pipe fail.
// Returns true when this read passed the limit.
bool read_chunk(Capture& capture, std::uint64_t limit) {
  char chunk[65536];
  const auto wanted = static_cast<std::size_t>(
      std::min<std::uint64_t>(sizeof chunk, limit + 1 - capture.bytes));
  const ssize_t got = read(capture.fd.get(), chunk, wanted);
  if (got > 0) {
    const auto bytes = static_cast<std::uint64_t>(got);
    capture.bytes += bytes;
    if (capture.kept.size() < limit) {
      capture.kept.append(chunk, static_cast<std::size_t>(std::min(bytes, limit - capture.kept.size())));
    }
    if (capture.bytes > limit) {
      capture.past_limit = true;
      capture.fd.reset();
      return true;
    }
  } else if (got == 0 || (errno != EINTR && errno != EAGAIN)) {
    capture.fd.reset();
  }
  return false;
}

enum class ChildState {
  running,
  exited,  // a zombie, still ours to reap
  gone,    // reaped by someone else (SIGCHLD ignored, a stray waitpid(-1))
};

// Looks at the child without reaping it (WNOWAIT). As a zombie it keeps its
// pid, so the process group that the pid names cannot have been handed to
// someone else when it is signalled; it is reaped last.
ChildState state_of(pid_t pid) {
  for (;;) {
    siginfo_t info{};
    if (waitid(P_PID, static_cast<id_t>(pid), &info, WEXITED | WNOHANG | WNOWAIT) == 0) {
      return info.si_pid == pid ? ChildState::exited : ChildState::running;
    }
    if (errno != EINTR) {
      return ChildState::gone;
    }
  }
}

enum class Phase {
  running,      // until the child exits, the time-out or a stop request
  terminating,  // SIGTERM sent; SIGKILL when the grace runs out
  killed,       // SIGKILL sent; waiting for the exit
  exited,       // reading what descendants still write, for the output grace
};

// Watches the child from its start until it has exited and its output has
// been read, within the time-out and the graces; leaves it unreaped. Returns
// the child's last state: exited, or gone.
ChildState supervise(pid_t pid, const ChildRequest& request, Clock::time_point began,
                     Capture (&streams)[2], ChildResult& result) {
  const UniqueFd pidfd = open_pidfd(pid);
  ChildState state = ChildState::running;
  Phase phase = Phase::running;
  Clock::time_point phase_ends = began + request.timeout;
  const auto end_child = [&](Clock::time_point now) {
    if (request.terminate_grace.count() > 0) {
      kill(-pid, SIGTERM);
      // A launcher stopped from outside (SIGSTOP, a job-control stop) keeps
      // the SIGTERM pending and never takes its ranks down; continued, it
      // acts on it within the grace.
      kill(-pid, SIGCONT);
      phase = Phase::terminating;
      phase_ends = now + request.terminate_grace;
    } else {
      kill(-pid, SIGKILL);
      phase = Phase::killed;
      phase_ends = Clock::time_point::max();
    }
  };
  for (;;) {
    const auto now = Clock::now();
    // Tested before the exit itself, so that the pipes are polled at least
    // once after the exit even with no output grace.
    if (phase == Phase::exited && ((!streams[0].fd.valid() && !streams[1].fd.valid()) ||
                                   now >= phase_ends)) {
      return state;
    }
    if (phase != Phase::exited) {
      state = state_of(pid);
      if (state != ChildState::running) {
        result.wall = now - began;
        phase = Phase::exited;
        phase_ends = now + request.output_grace;
      }
    }
    // A stop that has been acted on already (the child was ended for it)
    // leaves the output grace to run: its group is dead, so the pipes close.
    const bool may_stop = phase == Phase::running || (phase == Phase::exited && !result.stopped);
    if (may_stop && request.stop_requested && request.stop_requested()) {
      result.stopped = true;
      if (phase == Phase::exited) {
        return state;
      }
      end_child(now);
    } else if (phase == Phase::running && now >= phase_ends) {
      result.timed_out = true;
      result.timeout = request.timeout;
      end_child(now);
    } else if (phase == Phase::terminating && now >= phase_ends) {
      kill(-pid, SIGKILL);
      phase = Phase::killed;
      phase_ends = Clock::time_point::max();
    }

    // Exited with both streams at their end: nothing is left to wait for,
    // and a poll on no descriptor would sleep out its whole slice.
    if (phase == Phase::exited && !streams[0].fd.valid() && !streams[1].fd.valid()) {
      continue;
    }
    auto slice = std::chrono::duration_cast<std::chrono::milliseconds>(kStopSlice);
    if (phase != Phase::killed) {
      const auto left = std::chrono::ceil<std::chrono::milliseconds>(phase_ends - Clock::now());
      slice = std::clamp(left, std::chrono::milliseconds(0), slice);
    }
    if (!pidfd.valid() && phase != Phase::exited) {
      slice = std::min<std::chrono::milliseconds>(slice, kFallbackSlice);
    }
    pollfd fds[3] = {{streams[0].fd.get(), POLLIN, 0},
                     {streams[1].fd.get(), POLLIN, 0},
                     {phase == Phase::exited ? -1 : pidfd.get(), POLLIN, 0}};
    if (poll(fds, 3, static_cast<int>(slice.count())) > 0) {
      for (int i = 0; i < 2; ++i) {
        // A stream past its limit ends a child still running as the
        // time-out would; after its exit the stream's closing is enough.
        if (fds[i].revents != 0 && read_chunk(streams[i], request.output_limit_bytes) &&
            phase == Phase::running) {
          end_child(Clock::now());
        }
      }
    }
  }
}

// What the child wrote before it exited is in the pipes (at most a pipe's
// capacity, 64 KiB by default and 1 MiB unless raised by root) even when the
// output grace was cut short; read it without waiting. Bounded, since a
// descendant may keep writing.
void read_buffered(Capture (&streams)[2], std::uint64_t limit) {
  constexpr int kChunks = 16;  // of 64 KiB
  for (auto& capture : streams) {
    for (int i = 0; i < kChunks && capture.fd.valid(); ++i) {
      pollfd ready{capture.fd.get(), POLLIN, 0};
      if (poll(&ready, 1, 0) <= 0) {
        break;
      }
      read_chunk(capture, limit);
    }
  }
}

ChildUsage usage_of(const rusage& usage) {
  const auto seconds = [](const timeval& t) {
    return static_cast<double>(t.tv_sec) + static_cast<double>(t.tv_usec) / 1e6;
  };
  ChildUsage out;
  out.user_cpu_seconds = seconds(usage.ru_utime);
  out.system_cpu_seconds = seconds(usage.ru_stime);
  out.voluntary_context_switches = usage.ru_nvcsw;
  out.involuntary_context_switches = usage.ru_nivcsw;
  out.max_resident_bytes = static_cast<std::int64_t>(usage.ru_maxrss) * 1024;
  out.minor_page_faults = usage.ru_minflt;
  return out;
}

// Collects the exit status and the kernel's accounting of the exited child.
// The rusage covers the child and those of its descendants that it reaped
// itself (the kernel adds a reaped child's usage to its parent's).
void reap(pid_t pid, ChildResult& result) {
  int status = 0;
  rusage usage{};
  pid_t got = -1;
  do {
    got = wait4(pid, &status, 0, &usage);
  } while (got < 0 && errno == EINTR);
  if (got != pid) {
    return;
  }
  if (WIFEXITED(status)) {
    result.exited = true;
    result.exit_status = WEXITSTATUS(status);
  } else if (WIFSIGNALED(status)) {
    result.signal = WTERMSIG(status);
  }
  result.usage = usage_of(usage);
}

// Whether exec succeeded, from the status pipe of a child that has exited:
// its end is closed, so the read cannot block.
void read_start(const UniqueFd& status, const std::string& program, ChildResult& result) {
  StartFailure failure{};
  ssize_t got = -1;
  do {
    got = read(status.get(), &failure, sizeof failure);
  } while (got < 0 && errno == EINTR);
  result.started = got != static_cast<ssize_t>(sizeof failure);
  if (!result.started) {
    result.start_error = describe_start_failure(failure, program);
  }
}

}  // namespace

ChildResult run_child(const ChildRequest& request) {
  ChildResult result;
  if (request.argv.empty()) {
    result.start_error = "empty argument vector";
    return result;
  }
  std::vector<std::string> args = request.argv;
  std::vector<std::string> env = child_environment(request);
  std::vector<char*> argv = pointers_to(args);
  std::vector<char*> envp = pointers_to(env);

  UniqueFd null_in(open("/dev/null", O_RDONLY | O_CLOEXEC));
  if (!null_in.valid() || !lift_above_stdio(null_in)) {
    result.start_error = std::string("/dev/null: ") + std::strerror(errno);
    return result;
  }
  Pipe out, err, status;
  if (!open_pipe(out) || !open_pipe(err) || !open_pipe(status)) {
    result.start_error = std::string("pipe: ") + std::strerror(errno);
    return result;
  }
  ChildPlan plan{};
  plan.argv = argv.data();
  plan.envp = envp.data();
  plan.stdin_fd = null_in.get();
  plan.stdout_fd = out.write.get();
  plan.stderr_fd = err.write.get();
  plan.status_fd = status.write.get();
  if (request.address_space_bytes) {
    plan.limit_address_space = true;
    plan.address_space = rlimit{*request.address_space_bytes, *request.address_space_bytes};
  }
  plan.death_signal = request.terminate_grace.count() > 0 ? SIGTERM : SIGKILL;
  plan.parent = getpid();

  const auto began = Clock::now();
  StartedChildren& started = started_children();
  pid_t pid = -1;
  {
    const std::lock_guard guard(started.lock);
    pid = fork();
    if (pid == 0) {
      exec_child(plan);
    }
    if (pid > 0) {
      started.pids.insert(pid);
    }
  }
  null_in.reset();
  out.write.reset();
  err.write.reset();
  status.write.reset();
  if (pid < 0) {
    result.start_error = std::string("fork: ") + std::strerror(errno);
    return result;
  }
  // Also set from this side, so the group exists before any kill below.
  setpgid(pid, pid);

  Capture streams[2];
  streams[0].fd = std::move(out.read);
  streams[1].fd = std::move(err.read);
  const ChildState state = supervise(pid, request, began, streams, result);
  read_buffered(streams, request.output_limit_bytes);
  result.output_left_open = streams[0].fd.valid() || streams[1].fd.valid();
  read_start(status.read, args[0], result);
  if (state == ChildState::exited) {
    // What is left of the child's group (descendants that kept running, a
    // launcher's helpers) must not outlive it. The child is not reaped yet,
    // so the group id is still its own.
    kill(-pid, SIGKILL);
    reap(pid, result);
  }
  forget_started(pid);
  // Descendants whose parent died (a launcher's ranks once it was killed,
  // daemons that left the group) have come back to a child subreaper, and
  // the child has ended: they are ended now, not left running or as zombies.
  result.orphans_ended = end_orphans();

  result.out = std::move(streams[0].kept);
  result.err = std::move(streams[1].kept);
  result.out_bytes = streams[0].bytes;
  result.err_bytes = streams[1].bytes;
  result.output_too_large = streams[0].past_limit || streams[1].past_limit;
  return result;
}

bool become_child_subreaper() {
  return prctl(PR_SET_CHILD_SUBREAPER, 1) == 0;
}

std::vector<std::string> split_lines(const std::string& text) {
  std::vector<std::string> lines;
  std::size_t begin = 0;
  while (begin < text.size()) {
    const auto end = text.find('\n', begin);
    if (end == std::string::npos) {
      lines.push_back(text.substr(begin));
      break;
    }
    lines.push_back(text.substr(begin, end - begin));
    begin = end + 1;
  }
  return lines;
}

namespace {

// "5 s", or "500 ms" for a time-out that is not whole seconds.
std::string duration_text(std::chrono::milliseconds duration) {
  const auto ms = duration.count();
  return ms % 1000 == 0 ? std::to_string(ms / 1000) + " s" : std::to_string(ms) + " ms";
}

// A stream past its limit was read to one byte beyond it and no further, so
// what is known of it is that it held more than what was kept.
std::string describe_overflow(const ChildResult& result) {
  std::string streams;
  if (result.out_bytes > result.out.size()) {
    streams = "more than " + std::to_string(result.out.size()) + " bytes on standard output";
  }
  if (result.err_bytes > result.err.size()) {
    streams += (streams.empty() ? "" : ", ") + std::string("more than ") +
               std::to_string(result.err.size()) + " bytes on standard error";
  }
  return streams.empty() ? "output too large" : "output too large (" + streams + ")";
}

}  // namespace

std::string describe_end(const ChildResult& result) {
  if (!result.started) {
    return "could not start: " + result.start_error;
  }
  if (result.timed_out) {
    return "timed out after " + duration_text(result.timeout);
  }
  if (result.stopped) {
    return "stopped on request";
  }
  if (result.output_too_large) {
    return describe_overflow(result);
  }
  if (result.exited) {
    return "exit status " + std::to_string(result.exit_status);
  }
  return "killed by signal " + std::to_string(result.signal) + " (" + strsignal(result.signal) +
         ")";
}
