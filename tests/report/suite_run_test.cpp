#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "report/analysis/validation.hpp"
#include "report/machine/context.hpp"
#include "report/records/parse_lines.hpp"
#include "report/records/parse_output.hpp"
#include "report/records/run_record.hpp"
#include "report/records/settings.hpp"
#include "report/records/suite_run.hpp"
#include "report/run/context_collection.hpp"

namespace {

using namespace report;

RunRecord clean_run(Program program, int setting, const std::string& text) {
  RunRecord record;
  record.step = Step{program, setting, 1};
  const ParsedOutput parsed = parse_program_output(program, text);
  EXPECT_TRUE(parsed.output) << parsed.error;
  record.output = parsed.output;
  record.ok = true;
  return record;
}

TEST(ValidateSuite, ComparesSumsAcrossProgramsAndCountsFailedRuns) {
  SuiteRun suite;
  add_run(suite, clean_run(Program::seq_sum, 1,
                           "Sequential sum: 50001084.285723, Time: 0.096000 seconds\n"));
  add_run(suite, clean_run(Program::omp_sum, 2,
                           "Parallel sum: 50001084.285745, Time: 0.050000 seconds\n"));
  EXPECT_TRUE(validate_suite(suite).passed());
  EXPECT_EQ(suite.samples.size(), 2u);
  EXPECT_EQ(measurements_from_samples(suite.samples).at({Program::omp_sum, Quantity::time, 2}),
            (std::vector<double>{0.05}));

  // sweep-fixed's one-thread pass is the same chain of additions as seq-sum:
  // one digit off, it differs from seq-sum's and is not a team of one's.
  add_run(suite, clean_run(Program::sweep_fixed, 1,
                           "Strong Scaling Size: 100000000)\n"
                           "Threads: 1, Time: 0.096000 seconds, Sum: 50001084.285724\n"));
  Validation validation = validate_suite(suite);
  std::vector<std::string> failed_names;
  for (const auto& check : validation.checks) {
    if (!check.passed) {
      failed_names.push_back(check.name);
    }
  }
  EXPECT_EQ(failed_names, (std::vector<std::string>{
                        "sweep-fixed t=1 rep 1: every printed sum is the digits of its team size",
                        "one-thread sums (seq-sum, omp-sum t=1, sweep-fixed t=1) are the same digits"}));

  RunRecord failed;
  failed.step = Step{Program::solo_visibility, 1, 1};
  failed.failure = "solo-visibility: exit status 1";
  const auto added = add_run(suite, failed);
  EXPECT_TRUE(added.empty());
  validation = validate_suite(suite);
  EXPECT_EQ(validation.failed(), 3u);
  EXPECT_EQ(validation.checks.front().detail, "solo-visibility: exit status 1");
}

TEST(ContextWarnings, NameCountsAboveTheCoresAndAGovernorThatIsNotPerformance) {
  Settings s;
  s.threads = {1, 4};
  s.ranks = {1, 2};
  EXPECT_TRUE(context_warnings(s, 4, "performance").empty());
  EXPECT_TRUE(context_warnings(s, 4, "not exposed").empty());
  EXPECT_EQ(context_warnings(s, 4, "powersave").size(), 1u);
  s.threads = {1, 8};
  s.ranks = {1, 8};
  EXPECT_EQ(context_warnings(s, 4, "performance").size(), 2u);
}

TEST(OmpSettingsInForce, RecordThePinningChoice) {
  Settings s;
  auto pinned = omp_settings_in_force(s);
  EXPECT_EQ(pinned.at("OMP_PROC_BIND"), "close");
  EXPECT_EQ(pinned.at("OMP_PLACES"), "cores");
  s.pin = false;
  auto free = omp_settings_in_force(s);
  EXPECT_EQ(free.at("OMP_PROC_BIND"), "false");
  EXPECT_EQ(free.count("OMP_PLACES"), 0u);
}

}  // namespace
