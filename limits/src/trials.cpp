/*
 * Repeats a timed trial until its best time stops improving, the time budget is spent or the
 * maximum count is reached. run_trials applies the settling rule after each trial to all times so
 * far, while stop_index replays that rule over a given series.
 */
#include "limits-core.hpp"

#include <algorithm>

#include "bench-common.hpp"

namespace limits {

bool best_has_settled(std::span<const double> seconds, const StopRule& rule) {
  const std::size_t window = static_cast<std::size_t>(rule.window < 1 ? 1 : rule.window);
  // A best before the window is needed to say the window did not lower it.
  if (seconds.size() <= window) {
    return false;
  }
  const auto before = seconds.first(seconds.size() - window);
  const double best_before = *std::min_element(before.begin(), before.end());
  const auto last = seconds.last(window);
  const double best_now = std::min(best_before, *std::min_element(last.begin(), last.end()));
  // With an improvement of 0.01 and an earlier best of 2.0, a window best of 1.99 has settled and
  // 1.97 has not.
  return best_now >= best_before * (1.0 - rule.improvement);
}

std::optional<std::size_t> stop_index(std::span<const double> seconds, const StopRule& rule) {
  for (std::size_t n = 1; n <= seconds.size(); ++n) {
    if (best_has_settled(seconds.first(n), rule)) {
      return n - 1;
    }
  }
  return std::nullopt;
}

std::size_t best_index(std::span<const double> seconds) {
  return seconds.empty() ? 0
                         : static_cast<std::size_t>(
                               std::min_element(seconds.begin(), seconds.end()) - seconds.begin());
}

TrialPlan with_exact_trials(TrialPlan plan, int trials) {
  // Equal limits fix the count, because neither settling nor the budget ends a run before
  // min_trials.
  if (trials > 0) {
    plan.min_trials = trials;
    plan.max_trials = trials;
  }
  return plan;
}

TrialSeries run_trials(const std::function<double()>& trial, const TrialPlan& plan) {
  TrialSeries series;
  const int min_trials = std::max(plan.min_trials, 1);
  // A maximum below the minimum is raised to it, so at least one trial runs.
  const int max_trials = std::max(plan.max_trials, min_trials);
  const timespec start = bench::monotonic_now();
  for (int n = 1; n <= max_trials; ++n) {
    series.seconds.push_back(trial());
    series.settled = best_has_settled(series.seconds, plan.rule);
    if (n < min_trials) {
      continue;
    }
    if (series.settled ||
        bench::elapsed_seconds(start, bench::monotonic_now()) >= plan.budget_seconds) {
      break;
    }
  }
  series.best = best_index(series.seconds);
  return series;
}

TrialCount trial_count(const TrialSeries& series) {
  TrialCount count;
  count.trials = static_cast<int>(series.seconds.size());
  // Counted from 1, which leaves 0 to mean that there were no trials.
  count.best_trial = series.seconds.empty() ? 0 : static_cast<int>(series.best) + 1;
  count.settled = series.settled;
  return count;
}

}  // namespace limits
