#include "report/analysis/validation.hpp"

#include <fmt/format.h>

#include <algorithm>

namespace report {

std::size_t Validation::failed() const {
  return static_cast<std::size_t>(
      std::count_if(checks.begin(), checks.end(), [](const Check& c) { return !c.passed; }));
}

Validation validate_suite(const SuiteRun& suite) {
  Validation validation;
  for (const auto& run : suite.runs) {
    // A run stopped on request did not fail: the run as a whole says it
    // was interrupted, and what that run would have printed was not checked.
    if (!run.ok && !run.stopped) {
      validation.checks.push_back(Check{
          fmt::format("{} setting {} rep {}: ran and printed its lines",
                      suite::program_name(run.step.program), run.step.setting, run.step.repetition),
          false, run.failure});
    }
  }
  validation.checks.insert(validation.checks.end(), suite.run_checks.begin(),
                           suite.run_checks.end());
  const auto agree = sums_agree(suite.sums);
  validation.checks.insert(validation.checks.end(), agree.begin(), agree.end());
  return validation;
}

}  // namespace report
