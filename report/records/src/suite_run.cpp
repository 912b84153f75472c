/*
 * Folds a finished run into the suite's accumulated samples, checks, sums and kept output. A run
 * that failed or has no parsed output skips the samples and checks but is still recorded. The
 * run's own samples are also returned to the caller.
 */
#include "report/records/suite_run.hpp"

#include <algorithm>

namespace report {

std::vector<Sample> add_run(SuiteRun& suite, RunRecord record) {
  std::vector<Sample> added;
  if (record.ok && record.output) {
    const Step& step = record.step;
    added = samples_of(step.program, step.setting, step.repetition, *record.output);
    for (auto& sample : added) {
      sample.interference = record.interference;
    }
    auto checks = validate_run(step.program, step.setting, step.repetition, *record.output);
    suite.run_checks.insert(suite.run_checks.end(), checks.begin(), checks.end());
    // Planned before validate_sums, so that the first table built already covers the largest team
    // instead of being rebuilt as larger teams turn up.
    suite.expected_sums.plan(sweep_fixed_max(suite.settings),
                             suite.settings.measures(Program::sweep_grow)
                                 ? sweep_grow_max(suite.settings)
                                 : 1);
    auto digits =
        validate_sums(step.program, step.setting, step.repetition, *record.output, suite.expected_sums);
    suite.run_checks.insert(suite.run_checks.end(), digits.begin(), digits.end());
    auto sums = sum_readings(step.program, step.setting, step.repetition, *record.output);
    suite.sums.insert(suite.sums.end(), sums.begin(), sums.end());
    suite.samples.insert(suite.samples.end(), added.begin(), added.end());
  }
  keep_output(suite.output, suite.settings.output_allowance_bytes, record,
              run_label(record.step.program, record.step.setting, record.step.repetition));
  // Moved last, since everything above still reads record.
  suite.runs.push_back(std::move(record));
  return added;
}

// Failed runs count as done; only stopped ones do not.
std::size_t steps_done(const SuiteRun& suite) {
  return static_cast<std::size_t>(
      std::ranges::count_if(suite.runs, [](const RunRecord& run) { return !run.stopped; }));
}

}  // namespace report
