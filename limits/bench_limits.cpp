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
  // 0: trials by the stopping rule; otherwise exactly this many per probe.
  int repetitions = 0;
  int window = 10;
  double budget_seconds = 0.75;
  // The array of seq-sum, omp-sum and sweep-fixed.
  std::uint64_t bytes = std::uint64_t{suite::kFixedSumValues} * sizeof(double);
  bool quick = false;
  // A tenth of the chain of seq-sum (one addition per element of its
  // array): short trials, many of them, and the same figure per addition.
  std::int64_t additions = suite::kFixedSumValues / 10;
  // EPCC's test time per outer repetition.
  double target_seconds = 1e-3;
  // The chain and the read bandwidth alone, briefly: a reading of the
  // ceilings between a run's rounds, beside the rounds it bounds.
  bool canary = false;
};

constexpr int kMaxThreads = 4096;
constexpr int kMaxRepetitions = 1'000'000;
constexpr int kQuickWindow = 3;
constexpr double kQuickBudgetSeconds = 0.15;
constexpr int kMaxWindow = 10'000;
constexpr std::int64_t kQuickAdditions = 1'000'000;
constexpr double kQuickTargetSeconds = 2e-4;
// A canary's cost is paid before every round of a run: a few trials on the
// suite's own array size (a smaller one reads faster on a host whose caches
// are larger than the guest is told), and a chain long beside the clock's
// resolution.
constexpr int kCanaryTrials = 3;
constexpr std::int64_t kCanaryAdditions = 2'000'000;

}  // namespace

int main(int argc, char** argv) {
  Settings settings;
  CLI::App app{"Machine limits: memory read bandwidth, addition latency, fork/join and "
               "barrier cost. Prints one JSON document."};
  app.add_option("--threads", settings.threads,
                 "Team sizes to probe, e.g. 1,2,4 (default: 1, 2, 4, ... and the maximum)")
      ->delimiter(',')
      ->check(CLI::Range(1, kMaxThreads));
  app.add_option("--repetitions", settings.repetitions,
                 "Exactly this many timed trials of each probe after its warm-up, in place of "
                 "the stopping rule")
      ->check(CLI::Range(1, kMaxRepetitions));
  CLI::Option* window =
      app.add_option("--window", settings.window,
                     "Stop a probe once its last N trials lowered its best by no more than 1% "
                     "(default 10, 3 with --quick)")
          ->check(CLI::Range(1, kMaxWindow));
  CLI::Option* budget =
      app.add_option("--budget", settings.budget_seconds,
                     "Seconds of trials per probe and team size at most, whether or not the best "
                     "has settled (default 0.75, 0.15 with --quick)")
          ->check(CLI::Range(0.0, 3600.0));
  app.add_option("--bytes", settings.bytes,
                 "Bytes of doubles the bandwidth probe reads (default " +
                     std::to_string(settings.bytes) + ")")
      ->check(CLI::Range(std::uint64_t{8}, std::uint64_t{1} << 40));
  app.add_flag("--quick", settings.quick,
               "A shorter stopping window and budget, a chain of 1,000,000 additions and "
               "shorter EPCC loops");
  CLI::Option* repetitions = app.get_option("--repetitions");
  app.add_flag("--canary", settings.canary,
               "The chain and the read bandwidth alone, " + std::to_string(kCanaryTrials) +
                   " trials each (unless --repetitions says otherwise) on one array filled "
                   "once: a brief reading of the ceilings between rounds");
  CLI11_PARSE(app, argc, argv);

  if (settings.canary) {
    if (repetitions->count() == 0) {
      settings.repetitions = kCanaryTrials;
    }
    settings.additions = kCanaryAdditions;
  } else if (settings.quick) {
    if (window->count() == 0) {
      settings.window = kQuickWindow;
    }
    if (budget->count() == 0) {
      settings.budget_seconds = kQuickBudgetSeconds;
    }
    settings.additions = kQuickAdditions;
    settings.target_seconds = kQuickTargetSeconds;
  }
  if (settings.threads.empty()) {
    settings.threads = suite::default_team_sizes(omp_get_max_threads());
  }

  limits::TrialPlan rule_plan;
  rule_plan.rule.window = settings.window;
  rule_plan.budget_seconds = settings.budget_seconds;
  const limits::TrialPlan plan = limits::with_exact_trials(rule_plan, settings.repetitions);

  limits::MachineLimitsDocument document;
  document.quick = settings.quick;
  document.canary = settings.canary;
  if (settings.repetitions == 0) {
    document.trial_window = plan.rule.window;
    document.trial_improvement = plan.rule.improvement;
    document.trial_budget_seconds = plan.budget_seconds;
  }
  document.chain = limits::measure_chain(settings.additions, plan);

  bool all_validated = true;
  if (settings.canary) {
    auto results = limits::measure_bandwidth_canary(settings.threads, settings.bytes,
                                                    settings.repetitions);
    if (!results) {
      std::cerr << "bench-limits: cannot allocate " << settings.bytes
                << " bytes for the bandwidth array\n";
      return 1;
    }
    document.bandwidth = std::move(*results);
    for (const auto& result : document.bandwidth) {
      all_validated = all_validated && result.validated;
    }
    std::cout << nlohmann::json(document).dump(2) << '\n';
    if (!all_validated) {
      std::cerr << "bench-limits: a canary's bandwidth sum is outside the rounding tolerance of "
                   "the sequential sum\n";
    }
    return all_validated ? 0 : 1;
  }
  for (const int threads : settings.threads) {
    auto result = limits::measure_bandwidth(threads, settings.bytes, plan);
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
  const int delay = limits::calibrate_delay(limits::kDelayMicroseconds);
  for (const int threads : settings.threads) {
    document.fork_join.push_back(
        limits::measure_fork_join(threads, plan, settings.target_seconds, delay));
  }
  for (const int threads : settings.threads) {
    document.barrier.push_back(
        limits::measure_barrier(threads, plan, settings.target_seconds, delay));
  }

  std::cout << nlohmann::json(document).dump(2) << '\n';
  return all_validated ? 0 : 1;
}
