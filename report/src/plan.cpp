#include <algorithm>

#include "report/settings.hpp"

namespace report {

std::vector<int> default_counts(int cores) {
  std::vector<int> counts;
  for (int count = 1; count < cores; count *= 2) {
    counts.push_back(count);
  }
  counts.push_back(std::max(cores, 1));
  return counts;
}

int sweep_fixed_max(const Settings& settings) {
  if (settings.threads.empty()) {
    return 1;
  }
  return *std::max_element(settings.threads.begin(), settings.threads.end());
}

int sweep_grow_max(const Settings& settings) {
  const int bound = settings.grow_max > 0 ? settings.grow_max : settings.cores;
  return std::max(1, std::min(bound, sweep_fixed_max(settings)));
}

std::vector<Step> plan_steps(const Settings& settings) {
  std::vector<Step> steps;
  for (int repetition = 1; repetition <= settings.repetitions; ++repetition) {
    for (const Program program : settings.programs) {
      switch (program) {
        case Program::omp_sum:
        case Program::sync_visibility:
          for (const int threads : settings.threads) {
            steps.push_back(Step{program, threads, repetition});
          }
          break;
        case Program::rank_total:
          for (const int ranks : settings.ranks) {
            steps.push_back(Step{program, ranks, repetition});
          }
          break;
        case Program::sweep_fixed:
          steps.push_back(Step{program, sweep_fixed_max(settings), repetition});
          break;
        case Program::sweep_grow:
          steps.push_back(Step{program, sweep_grow_max(settings), repetition});
          break;
        case Program::seq_sum:
        case Program::solo_visibility: steps.push_back(Step{program, 1, repetition}); break;
      }
    }
  }
  return steps;
}

double step_weight(const Step& step) {
  constexpr double kStart = 0.02;
  switch (step.program) {
    case Program::seq_sum:
    case Program::omp_sum:
    case Program::sweep_fixed: return 1.0 + kStart;
    case Program::sweep_grow: return step.setting * (step.setting + 1) / 2 * 0.1 + kStart;
    case Program::rank_total: return 0.3;
    case Program::sync_visibility:
    case Program::solo_visibility: return kStart;
  }
  return kStart;
}

}  // namespace report
