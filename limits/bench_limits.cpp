// bench-limits: what this machine can do at best, as one JSON document on
// standard output. These are limits to read the suite's figures against,
// not results of the suite.

#include <cstdint>
#include <iostream>
#include <string>
#include <utility>
#include <vector>

#include <CLI/CLI.hpp>
#include <nlohmann/json.hpp>
#include <omp.h>

#include "limits-core.hpp"
#include "suite/programs.hpp"

namespace {

struct Settings {
  std::vector<int> threads;
  int repetitions = 10;
  // The array of seq-sum, omp-sum and sweep-fixed.
  std::uint64_t bytes = std::uint64_t{suite::kFixedSumValues} * sizeof(double);
  bool quick = false;
  // The chain of seq-sum: one addition per element of its array.
  std::int64_t additions = suite::kFixedSumValues;
  // EPCC's test time per outer repetition.
  double target_seconds = 1e-3;
};

constexpr int kMaxThreads = 4096;
constexpr int kMaxRepetitions = 1'000'000;
constexpr int kQuickRepetitions = 3;
constexpr std::int64_t kQuickAdditions = 10'000'000;
constexpr double kQuickTargetSeconds = 2e-4;

}  // namespace

int main(int argc, char** argv) {
  Settings settings;
  CLI::App app{"Machine limits: memory read bandwidth, addition latency, fork/join and "
               "barrier cost. Prints one JSON document."};
  app.add_option("--threads", settings.threads,
                 "Team sizes to probe, e.g. 1,2,4 (default: 1, 2, 4, ... and the maximum)")
      ->delimiter(',')
      ->check(CLI::Range(1, kMaxThreads));
  CLI::Option* repetitions =
      app.add_option("--repetitions", settings.repetitions,
                     "Timed repetitions of each probe after its warm-up (default 10, 3 with --quick)")
          ->check(CLI::Range(1, kMaxRepetitions));
  app.add_option("--bytes", settings.bytes,
                 "Bytes of doubles the bandwidth probe reads (default " +
                     std::to_string(settings.bytes) + ")")
      ->check(CLI::Range(std::uint64_t{8}, std::uint64_t{1} << 40));
  app.add_flag("--quick", settings.quick,
               "Fewer repetitions, a chain of 10,000,000 additions and shorter EPCC loops");
  CLI11_PARSE(app, argc, argv);

  if (settings.quick) {
    if (repetitions->count() == 0) {
      settings.repetitions = kQuickRepetitions;
    }
    settings.additions = kQuickAdditions;
    settings.target_seconds = kQuickTargetSeconds;
  }
  if (settings.threads.empty()) {
    settings.threads = suite::default_team_sizes(omp_get_max_threads());
  }

  limits::MachineLimitsDocument document;
  document.quick = settings.quick;
  document.chain = limits::measure_chain(settings.additions, settings.repetitions);

  bool all_validated = true;
  for (const int threads : settings.threads) {
    auto result = limits::measure_bandwidth(threads, settings.bytes, settings.repetitions);
    if (!result) {
      std::cerr << "bench-limits: cannot allocate " << settings.bytes
                << " bytes for the bandwidth array\n";
      return 1;
    }
    if (!result->validated) {
      std::cerr << "bench-limits: the bandwidth sum of " << result->threads
                << " threads is outside the rounding tolerance of the sequential sum\n";
      all_validated = false;
    }
    document.bandwidth.push_back(std::move(*result));
  }

  document.epcc_target_seconds = settings.target_seconds;
  for (const int threads : settings.threads) {
    document.fork_join.push_back(
        limits::measure_fork_join(threads, settings.repetitions, settings.target_seconds));
  }
  for (const int threads : settings.threads) {
    document.barrier.push_back(
        limits::measure_barrier(threads, settings.repetitions, settings.target_seconds));
  }

  std::cout << nlohmann::json(document).dump(2) << '\n';
  return all_validated ? 0 : 1;
}
