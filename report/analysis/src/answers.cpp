/*
 * Picks the team sizes to headline and tallies the sync-visibility runs at their largest setting,
 * scanning the runs once to find that setting and again to count those that have output there.
 */
#include "report/analysis/answers.hpp"

#include <algorithm>

#include "suite/programs.hpp"

namespace report {

std::vector<int> headline_teams(int largest) {
  int power = 1;
  // The strict comparison keeps the power below largest: 8 gives 4 and 8, 6 gives 4 and 6, 2 gives
  // just 2, and 1 gives an empty list.
  while (power * 2 < largest) {
    power *= 2;
  }
  std::vector<int> teams;
  if (power > 1) {
    teams.push_back(power);
  }
  if (largest > 1) {
    teams.push_back(largest);
  }
  return teams;
}

std::optional<VisibilityOutcome> visibility_outcome(const SuiteRun& suite) {
  int largest = 0;
  for (const auto& run : suite.runs) {
    if (run.step.program == Program::sync_visibility && run.output) {
      largest = std::max(largest, run.step.setting);
    }
  }
  if (largest == 0) {
    return std::nullopt;
  }
  VisibilityOutcome outcome{largest, 0, 0, 0, 0};
  for (const auto& run : suite.runs) {
    if (run.step.program != Program::sync_visibility || run.step.setting != largest ||
        !run.output) {
      continue;
    }
    const auto* printed = std::get_if<SyncVisibilityOutput>(&*run.output);
    if (printed == nullptr) {
      continue;
    }
    ++outcome.runs;
    // The size check is needed because all_of is true on an empty list: a run with missing lines
    // must not count as all new.
    const bool all_new = printed->after.size() == static_cast<std::size_t>(largest) &&
                         std::ranges::all_of(printed->after, [](const VisibilityLine& line) {
                           return line.value == suite::kValueAfter;
                         });
    outcome.runs_all_new_after += all_new ? 1 : 0;
    outcome.reads_before += printed->before.size();
    outcome.new_reads_before += static_cast<std::size_t>(std::ranges::count_if(
        printed->before,
        [](const VisibilityLine& line) { return line.value == suite::kValueAfter; }));
  }
  return outcome;
}

}  // namespace report
