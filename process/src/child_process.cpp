#include "child-process.hpp"

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

extern char** environ;

namespace {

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

struct Pipe {
  int read = -1;
  int write = -1;
};

bool open_pipe(Pipe& p) {
  int fds[2];
  if (pipe2(fds, O_CLOEXEC) != 0) {
    return false;
  }
  p.read = fds[0];
  p.write = fds[1];
  return true;
}

void close_fd(int& fd) {
  if (fd >= 0) {
    close(fd);
    fd = -1;
  }
}

// Runs in the child between fork and exec: async-signal-safe calls only.
[[noreturn]] void exec_child(const ChildRequest& request, char** argv, char** envp, const Pipe& out,
                             const Pipe& err, const Pipe& status) {
  setpgid(0, 0);
  const int null_in = open("/dev/null", O_RDONLY);
  if (null_in >= 0) {
    dup2(null_in, STDIN_FILENO);
  }
  dup2(out.write, STDOUT_FILENO);
  dup2(err.write, STDERR_FILENO);
  if (request.address_space_bytes) {
    const rlimit limit{*request.address_space_bytes, *request.address_space_bytes};
    setrlimit(RLIMIT_AS, &limit);
  }
  signal(SIGPIPE, SIG_DFL);
  execvpe(argv[0], argv, envp);
  const int error = errno;
  ssize_t ignored = write(status.write, &error, sizeof error);
  (void)ignored;
  _exit(127);
}

// Reads whatever is ready on the open descriptors into their buffers; closes
// a descriptor at end of file.
void drain(pollfd* fds, std::string* buffers, int count) {
  char chunk[65536];
  for (int i = 0; i < count; ++i) {
    if (fds[i].fd < 0 || fds[i].revents == 0) {
      continue;
    }
    const ssize_t got = read(fds[i].fd, chunk, sizeof chunk);
    if (got > 0) {
      buffers[i].append(chunk, static_cast<std::size_t>(got));
    } else if (got == 0 || (errno != EINTR && errno != EAGAIN)) {
      close(fds[i].fd);
      fds[i].fd = -1;
    }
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

  Pipe out, err, status;
  if (!open_pipe(out) || !open_pipe(err) || !open_pipe(status)) {
    result.start_error = std::string("pipe: ") + std::strerror(errno);
    for (int* fd : {&out.read, &out.write, &err.read, &err.write, &status.read, &status.write}) {
      close_fd(*fd);
    }
    return result;
  }

  const auto began = std::chrono::steady_clock::now();
  const pid_t pid = fork();
  if (pid == 0) {
    exec_child(request, argv.data(), envp.data(), out, err, status);
  }
  close_fd(out.write);
  close_fd(err.write);
  close_fd(status.write);
  if (pid < 0) {
    result.start_error = std::string("fork: ") + std::strerror(errno);
    close_fd(out.read);
    close_fd(err.read);
    close_fd(status.read);
    return result;
  }
  // Also set from this side, so the group exists before any kill below.
  setpgid(pid, pid);

  int exec_errno = 0;
  const ssize_t status_bytes = read(status.read, &exec_errno, sizeof exec_errno);
  close_fd(status.read);
  result.started = status_bytes != static_cast<ssize_t>(sizeof exec_errno);
  if (!result.started) {
    result.start_error = args[0] + ": " + std::strerror(exec_errno);
  }

  pollfd fds[2] = {{out.read, POLLIN, 0}, {err.read, POLLIN, 0}};
  std::string buffers[2];
  const auto deadline = began + request.timeout;
  while (fds[0].fd >= 0 || fds[1].fd >= 0) {
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
        deadline - std::chrono::steady_clock::now());
    if (left.count() <= 0) {
      result.timed_out = true;
      kill(-pid, SIGKILL);
      break;
    }
    if (request.stop_requested && request.stop_requested()) {
      result.stopped = true;
      kill(-pid, SIGKILL);
      break;
    }
    const int ready = poll(fds, 2, static_cast<int>(std::min<long long>(left.count(), 1000)));
    if (ready > 0) {
      drain(fds, buffers, 2);
    }
  }
  close_fd(fds[0].fd);
  close_fd(fds[1].fd);

  int wait_status = 0;
  while (waitpid(pid, &wait_status, 0) < 0 && errno == EINTR) {
  }
  result.wall = std::chrono::steady_clock::now() - began;
  if (WIFEXITED(wait_status)) {
    result.exited = true;
    result.exit_status = WEXITSTATUS(wait_status);
  } else if (WIFSIGNALED(wait_status)) {
    result.signal = WTERMSIG(wait_status);
  }
  // Whatever the child left behind in its group (a launcher's daemons) must
  // not outlive it once it has been killed.
  if (result.timed_out || result.stopped) {
    kill(-pid, SIGKILL);
  }
  result.out = std::move(buffers[0]);
  result.err = std::move(buffers[1]);
  return result;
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

std::string describe_end(const ChildResult& result) {
  if (!result.started) {
    return "could not start: " + result.start_error;
  }
  if (result.timed_out) {
    return "timed out after " +
           std::to_string(std::chrono::duration_cast<std::chrono::seconds>(result.wall).count()) +
           " s";
  }
  if (result.stopped) {
    return "stopped on request";
  }
  if (result.exited) {
    return "exit status " + std::to_string(result.exit_status);
  }
  return "killed by signal " + std::to_string(result.signal) + " (" + strsignal(result.signal) +
         ")";
}
