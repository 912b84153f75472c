#include "report/records/suite_run.hpp"

#include <fmt/format.h>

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
    auto sums = sum_readings(step.program, step.setting, step.repetition, *record.output);
    suite.sums.insert(suite.sums.end(), sums.begin(), sums.end());
    suite.samples.insert(suite.samples.end(), added.begin(), added.end());
  }
  suite.runs.push_back(std::move(record));
  return added;
}

std::size_t Validation::failed() const {
  return static_cast<std::size_t>(
      std::count_if(checks.begin(), checks.end(), [](const Check& c) { return !c.passed; }));
}

Validation validate_suite(const SuiteRun& suite) {
  Validation validation;
  for (const auto& run : suite.runs) {
    if (!run.ok) {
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

TimingVerdict judge_timing(const SuiteRun& suite,
                           const std::map<MeasurementKey, suite::Statistics>& statistics) {
  std::vector<Interference> readings;
  for (const auto& run : suite.runs) {
    if (run.interference) {
      readings.push_back(*run.interference);
    }
  }
  return timing_verdict(readings, statistics, suite.settings.disturbed_threshold_cores);
}

void to_json(Json& json, const Validation& validation) {
  json = Json{{"passed", validation.passed()},
              {"failed", validation.failed()},
              {"checks", validation.checks}};
}

}  // namespace report
