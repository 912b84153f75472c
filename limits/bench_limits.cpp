// bench-limits: what this machine can do at best, as one JSON document on
// standard output. These are limits to read the suite's figures against,
// not results of the suite.

#include <cstdint>
#include <cstdio>
#include <iostream>
#include <string>
#include <vector>

#include <CLI/CLI.hpp>
#include <nlohmann/json.hpp>
#include <omp.h>

#include "limits-core.hpp"

namespace {

struct Settings {
  std::vector<int> threads;
  int repetitions = 10;
  std::uint64_t bytes = 800'000'000;
  bool quick = false;
  // The chain of seq-sum: one addition per element of its array.
  std::int64_t additions = 100'000'000;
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
  app.add_option("--bytes", settings.bytes, "Bytes of doubles the bandwidth probe reads (default 800000000)")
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
    settings.threads = default_thread_counts(omp_get_max_threads());
  }

  nlohmann::json document = {
      {"kind", "machine-limits"},
      {"note", "limits of this machine, measured beside the suite; not results of the suite"},
      {"clock", "CLOCK_MONOTONIC"},
      {"quick", settings.quick},
  };

  document["chain"] = chain_json(measure_chain(settings.additions, settings.repetitions));

  bool all_validated = true;
  document["bandwidth"] = nlohmann::json::array();
  for (const int threads : settings.threads) {
    const auto result = measure_bandwidth(threads, settings.bytes, settings.repetitions);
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
    document["bandwidth"].push_back(bandwidth_json(*result));
  }

  document["epcc_target_seconds"] = settings.target_seconds;
  document["fork_join"] = nlohmann::json::array();
  document["barrier"] = nlohmann::json::array();
  for (const int threads : settings.threads) {
    document["fork_join"].push_back(
        overhead_json(measure_fork_join(threads, settings.repetitions, settings.target_seconds)));
  }
  for (const int threads : settings.threads) {
    document["barrier"].push_back(
        overhead_json(measure_barrier(threads, settings.repetitions, settings.target_seconds)));
  }

  std::cout << document.dump(2) << '\n';
  return all_validated ? 0 : 1;
}
