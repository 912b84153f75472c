#pragma once

// Helpers for tests that run a built program and read its report lines.

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <optional>
#include <regex>
#include <sstream>
#include <stdexcept>
#include <string>
#include <vector>

#include "child-process.hpp"
#include "mpi-launch.hpp"

// A number as printed by "%f": digits, a full stop, exactly six digits.
inline constexpr const char* kFixed = "(-?[0-9]+\\.[0-9]{6})";
// "%d".
inline constexpr const char* kInt = "(-?[0-9]+)";

// The captures of `pattern` when it matches the whole line, else nullopt.
inline std::optional<std::vector<std::string>> match_line(const std::string& line,
                                                          const std::string& pattern) {
  std::smatch m;
  if (!std::regex_match(line, m, std::regex(pattern))) {
    return std::nullopt;
  }
  std::vector<std::string> groups;
  for (std::size_t i = 1; i < m.size(); ++i) {
    groups.push_back(m[i].str());
  }
  return groups;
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

// An executable shell script `folder/program` running `body`, standing in
// for one of the suite's programs.
inline void write_stand_in(const std::filesystem::path& folder, const std::string& program,
                           const std::string& body) {
  const std::filesystem::path file = folder / program;
  std::ofstream(file) << "#!/bin/sh\n" << body << "\n";
  std::filesystem::permissions(file, std::filesystem::perms::owner_all);
}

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
