#pragma once

// Helpers for tests that run a built program and read its report lines.
// The lines are read by bench-report's own parsers and checked by its
// validator, so the programs, the driver and the tests follow one table.

#include <gtest/gtest.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <optional>
#include <sstream>
#include <stdexcept>
#include <string>
#include <vector>

#include "child-process.hpp"
#include "mpi-launch.hpp"
#include "report/records/parse_lines.hpp"
#include "report/records/parse_output.hpp"
#include "report/records/validate.hpp"

// What report-core makes of one run of `program`: the parsed output, or the
// parser's error, and every check of the validator that failed, as
// "name: detail". `setting` is what the validator is told: the team, the
// sweep's maximum or the world size.
struct ReadRun {
  std::optional<report::ProgramOutput> output;
  std::vector<std::string> faults;
};

inline ReadRun read_run(suite::Program program, const std::string& out, int setting,
                        bool tagged = false) {
  ReadRun read;
  report::ParsedOutput parsed = report::parse_program_output(program, out, tagged);
  if (!parsed.output) {
    read.faults.push_back(parsed.error);
    return read;
  }
  for (const auto& check : report::validate_run(program, setting, 1, *parsed.output)) {
    if (!check.passed) {
      read.faults.push_back(check.name + ": " + check.detail);
    }
  }
  read.output = std::move(parsed.output);
  return read;
}

// The text printf prints for `format` (one of suite::formats) and `args`.
template <typename... Args>
std::string printed_line(const char* format, Args... args) {
  const int size = std::snprintf(nullptr, 0, format, args...);
  std::string text(static_cast<std::size_t>(size), '\0');
  std::snprintf(text.data(), text.size() + 1, format, args...);
  return text;
}

// One line each, for a failure message that reads as a list.
inline std::string joined(const std::vector<std::string>& lines) {
  std::string text;
  for (const auto& line : lines) {
    text += line + "\n";
  }
  return text;
}

// An mpirun --tag-output transcript of lines that are not a suite program's
// (a host name, a message before MPI_Init), grouped by rank in the order
// each rank printed them, with a fault for every line without a tag, on
// standard error, of a second job or of a rank outside the world.
struct RankLines {
  std::map<int, std::vector<std::string>> by_rank;
  std::vector<std::string> faults;
};

inline RankLines lines_by_rank(const std::vector<std::string>& lines, int world_size) {
  RankLines result;
  std::optional<int> job;
  for (const auto& line : lines) {
    const auto tag = report::parse_tagged_line(line);
    if (!tag) {
      result.faults.push_back("line without a rank tag: \"" + line + "\"");
    } else if (tag->stream != "stdout") {
      result.faults.push_back("line on " + std::string(tag->stream) + ": \"" + line + "\"");
    } else if (job && tag->job != *job) {
      result.faults.push_back("lines of two jobs, " + std::to_string(*job) + " and " +
                              std::to_string(tag->job));
    } else if (tag->rank >= world_size) {
      result.faults.push_back("rank " + std::to_string(tag->rank) + " outside a world of " +
                              std::to_string(world_size));
    } else {
      job = tag->job;
      result.by_rank[tag->rank].emplace_back(tag->text);
    }
  }
  return result;
}

// The child request for one of the suite's programs with OMP_NUM_THREADS set (or
// removed, for an empty value) and pinning left to the runtime's default.
inline ChildRequest program_request(const std::string& path, const std::string& omp_threads = "") {
  ChildRequest request;
  request.argv = {path};
  request.unset_env = {"OMP_NUM_THREADS", "OMP_THREAD_LIMIT", "OMP_DYNAMIC", "OMP_PROC_BIND",
                    "OMP_PLACES"};
  if (!omp_threads.empty()) {
    request.set_env["OMP_NUM_THREADS"] = omp_threads;
  }
  request.timeout = std::chrono::minutes(4);
  return request;
}

// Every program of the suite ends with 0 and writes nothing to stderr.
// bench-report at `path` run with `arguments`, both streams captured, ended
// at `timeout`.
inline ChildResult run_bench_report_at(const std::string& path,
                                       const std::vector<std::string>& arguments,
                                       std::chrono::milliseconds timeout = std::chrono::minutes(3)) {
  ChildRequest request;
  request.argv = {path};
  request.argv.insert(request.argv.end(), arguments.begin(), arguments.end());
  request.timeout = timeout;
  return run_child(request);
}

inline void expect_clean_exit(const ChildResult& result) {
  EXPECT_TRUE(result.started) << result.start_error;
  EXPECT_FALSE(result.timed_out);
  EXPECT_TRUE(result.exited) << describe_end(result);
  EXPECT_EQ(result.exit_status, 0) << result.out;
  EXPECT_EQ(result.err, "");
}

// An address-space limit well below one 800,000,000-byte array but large
// enough for a program and its runtime to load.
inline constexpr std::uint64_t kSmallAddressSpace = 512ull << 20;

// A fresh directory under the system's temporary directory, removed with
// everything in it when the test is done.
class ScratchDir {
 public:
  ScratchDir() {
    std::string pattern = (std::filesystem::temp_directory_path() / "bench-test-XXXXXX").string();
    if (mkdtemp(pattern.data()) == nullptr) {
      throw std::runtime_error("mkdtemp failed");
    }
    path_ = pattern;
  }
  ~ScratchDir() {
    std::error_code ignored;
    std::filesystem::remove_all(path_, ignored);
  }
  ScratchDir(const ScratchDir&) = delete;
  ScratchDir& operator=(const ScratchDir&) = delete;
  const std::filesystem::path& path() const { return path_; }

 private:
  std::filesystem::path path_;
};

// The whole content of a file, byte for byte; "" when it cannot be read.
inline std::string read_text_file(const std::filesystem::path& path) {
  std::ifstream file(path, std::ios::binary);
  std::stringstream text;
  text << file.rdbuf();
  return text.str();
}

// The one entry a run of bench-report made under `root` (its time-stamped
// run folder, or what was put in its place), beside the run history
// (history.sqlite and its journal files). Any other number of entries, or
// no `root` at all, fails the test and gives an empty path.
inline std::filesystem::path only_run_folder(const std::filesystem::path& root) {
  std::vector<std::filesystem::path> entries;
  std::error_code error;
  for (const auto& entry : std::filesystem::directory_iterator(root, error)) {
    if (!entry.path().filename().string().starts_with("history.sqlite")) {
      entries.push_back(entry.path());
    }
  }
  if (error || entries.size() != 1) {
    ADD_FAILURE() << "expected one run folder under " << root << ", found " << entries.size()
                  << (error ? " (" + error.message() + ")" : std::string());
    return {};
  }
  return entries.front();
}

// A process's command name and parent, from /proc/PID/stat; nullopt once it
// is gone. Zombies (left to an init that does not reap them) count as gone.
struct ProcessEntry {
  std::string command;
  int parent = 0;
};

inline std::optional<ProcessEntry> process_entry(int pid) {
  const std::string stat = read_text_file("/proc/" + std::to_string(pid) + "/stat");
  // "pid (command) state ppid ...": the command may hold blanks and ')'.
  const auto open = stat.find('(');
  const auto close = stat.rfind(')');
  if (open == std::string::npos || close == std::string::npos) return std::nullopt;
  std::istringstream rest(stat.substr(close + 1));
  char state = 0;
  ProcessEntry entry{stat.substr(open + 1, close - open - 1), 0};
  if (!(rest >> state >> entry.parent) || state == 'Z') return std::nullopt;
  return entry;
}

// An executable shell script `folder/program` running `body`, standing in
// for one of the suite's programs.
inline void write_stand_in(const std::filesystem::path& folder, const std::string& program,
                           const std::string& body) {
  const std::filesystem::path file = folder / program;
  std::ofstream(file) << "#!/bin/sh\n" << body << "\n";
  std::filesystem::permissions(file, std::filesystem::perms::owner_all);
}

// A stand-in omp-sum's body that prints the line of a team of
// $OMP_NUM_THREADS with the digits glibc's sums give that team (1, 2 or 4
// threads), so that its runs validate; any other team prints no sum and
// fails its run.
inline constexpr const char* kOmpSumOfItsTeam =
    "case $OMP_NUM_THREADS in\n"
    "  1) sum=50001084.285723 ;;\n"
    "  2) sum=50001084.285745 ;;\n"
    "  4) sum=50001084.285732 ;;\n"
    "  *) exit 1 ;;\n"
    "esac\n"
    "echo \"Parallel sum: $sum, Time: 0.050537 seconds\"";

// Makes every allocation of more than about `bytes` fail in the child. A
// plain build gets an address-space limit. A sanitized build cannot start
// under one, so its allocator is capped instead; it then writes a warning
// for each refused allocation, which goes to files under `log_dir` so that
// standard error stays the program's own.
inline void limit_memory(ChildRequest& request, std::uint64_t bytes, const ScratchDir& log_dir) {
#ifdef BENCH_SANITIZED
  request.set_env["ASAN_OPTIONS"] = "allocator_may_return_null=1:max_allocation_size_mb=" +
                                 std::to_string(bytes >> 20) + ":log_path=" +
                                 (log_dir.path() / "sanitizer").string();
#else
  (void)log_dir;
  request.address_space_bytes = bytes;
#endif
}

// Runs `request` with its heap capped near `bytes` (see limit_memory).
inline ChildResult run_with_memory_limit(ChildRequest request, std::uint64_t bytes) {
  const ScratchDir logs;
  limit_memory(request, bytes, logs);
  return run_child(request);
}

// The end of a run that failed the suite's way: exit status 1, nothing on
// standard error.
inline void expect_failure_exit(const ChildResult& result) {
  ASSERT_TRUE(result.started) << result.start_error;
  EXPECT_TRUE(result.exited) << describe_end(result);
  EXPECT_EQ(result.exit_status, 1);
  EXPECT_EQ(result.err, "");
}

// The environment of an mpirun job started by a test: Open MPI's permission
// to run as root when the test runs as root, and, in a sanitized build, no
// leak check. Open MPI keeps start-up allocations to the end, many of them
// in components it has unloaded by then, so no suppression can name them;
// the address and undefined-behaviour checks stay on.
inline void prepare_mpi_job(ChildRequest& request) {
  allow_open_mpi_as_root(request);
#ifdef BENCH_SANITIZED
  request.set_env["ASAN_OPTIONS"] = "abort_on_error=0:halt_on_error=1:detect_leaks=0";
#endif
}
