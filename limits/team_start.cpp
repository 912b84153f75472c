// limits-team-start: what the first parallel region of a fresh process
// costs at each team size, beside the region right after it. omp-sum's one
// region is its process's first, so its time holds the runtime's start of
// the team; bench-limits' fork/join is a warm team's and does not. Each
// trial is a fresh process: this program starts itself once per trial with
// OMP_NUM_THREADS set to the team size and the rest of its environment
// (OMP_PROC_BIND, OMP_PLACES, ...) as it is, and reads the one line the
// child prints. One JSON document on standard output.

#include <omp.h>

#include <chrono>
#include <filesystem>
#include <iostream>
#include <optional>
#include <string>
#include <system_error>
#include <vector>

#include <CLI/CLI.hpp>
#include <nlohmann/json.hpp>

#include "child-process.hpp"
#include "limits-core.hpp"
#include "suite/programs.hpp"

namespace {

constexpr int kMaxThreads = 4096;
constexpr int kMaxRepetitions = 1000;
// A fresh process of a few threads starts in milliseconds; this only stops
// a child that hangs.
constexpr std::chrono::seconds kChildTimeout{30};
constexpr const char* kChildOption = "--fresh-process-child";

// One fresh process with a team of `threads`; nullopt (with a message on
// standard error) when it failed or printed something else than its line.
std::optional<limits::RegionTimes> run_fresh_process(const std::string& self, int threads) {
  ChildRequest request;
  request.argv = {self, kChildOption};
  request.set_env["OMP_NUM_THREADS"] = std::to_string(threads);
  request.timeout = kChildTimeout;
  const ChildResult result = run_child(request);
  if (!result.succeeded()) {
    std::cerr << "limits-team-start: the fresh process of " << threads
              << " threads failed: " << describe_end(result) << '\n'
              << result.err;
    return std::nullopt;
  }
  const auto times = limits::parse_region_times_line(result.out);
  if (!times) {
    std::cerr << "limits-team-start: the fresh process of " << threads
              << " threads printed no timing line: \"" << result.out << "\"\n";
  }
  return times;
}

}  // namespace

int main(int argc, char** argv) {
  std::vector<int> threads;
  int repetitions = 5;
  bool child = false;
  CLI::App app{"The first parallel region of a fresh process and the region after it, at each "
               "team size, one fresh process per trial. Prints one JSON document."};
  app.add_option("--threads", threads,
                 "Team sizes to probe, e.g. 1,2,4 (default: 1, 2, 4, ... and the maximum)")
      ->delimiter(',')
      ->check(CLI::Range(1, kMaxThreads));
  app.add_option("--repetitions", repetitions, "Fresh processes per team size (default 5)")
      ->check(CLI::Range(1, kMaxRepetitions));
  // The child's side: time the two regions and print their line; nothing
  // else in this process starts a team before them.
  app.add_flag(kChildOption, child)->group("");
  CLI11_PARSE(app, argc, argv);

  if (child) {
    std::cout << limits::region_times_line(limits::time_first_regions()) << '\n';
    return 0;
  }
  if (threads.empty()) {
    threads = suite::default_team_sizes(omp_get_max_threads());
  }
  std::error_code error;
  const std::filesystem::path self = std::filesystem::read_symlink("/proc/self/exe", error);
  if (error) {
    std::cerr << "limits-team-start: cannot find its own executable: " << error.message() << '\n';
    return 1;
  }

  limits::TeamStartDocument document;
  document.repetitions = repetitions;
  for (const int t : threads) {
    std::vector<limits::RegionTimes> trials;
    for (int r = 0; r < repetitions; ++r) {
      const auto times = run_fresh_process(self.string(), t);
      if (!times) {
        return 1;
      }
      trials.push_back(*times);
    }
    document.teams.push_back(limits::team_start_result(t, trials));
  }
  std::cout << nlohmann::json(document).dump(2) << '\n';
  return 0;
}
