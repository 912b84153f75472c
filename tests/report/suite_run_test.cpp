#include <gtest/gtest.h>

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

  // sweep-fixed's one-thread pass is the same chain of additions as seq-sum.
  add_run(suite, clean_run(Program::sweep_fixed, 1,
                           "Strong Scaling Size: 100000000)\n"
                           "Threads: 1, Time: 0.096000 seconds, Sum: 50001084.285724\n"));
  Validation validation = validate_suite(suite);
  EXPECT_EQ(validation.failed(), 1u);

  RunRecord failed;
  failed.step = Step{Program::solo_visibility, 1, 1};
  failed.failure = "solo-visibility: exit status 1";
  const auto added = add_run(suite, failed);
  EXPECT_TRUE(added.empty());
  validation = validate_suite(suite);
  EXPECT_EQ(validation.failed(), 2u);
  EXPECT_EQ(validation.checks.front().detail, "solo-visibility: exit status 1");
}

// A run an interruption stopped is filed but is neither a step done nor a
// failed check; a run that failed on its own is both a run and a failure.
TEST(ValidateSuite, AStoppedRunIsNoFailedCheckAndNoStepDone) {
  SuiteRun suite;
  add_run(suite, clean_run(Program::seq_sum, 1,
                           "Sequential sum: 50001084.285723, Time: 0.096000 seconds\n"));
  RunRecord failed;
  failed.step = Step{Program::omp_sum, 2, 1};
  failed.failure = "omp-sum: exit status 1";
  add_run(suite, failed);
  RunRecord stopped;
  stopped.step = Step{Program::omp_sum, 4, 1};
  stopped.failure = "omp-sum: stopped on request";
  stopped.stopped = true;
  add_run(suite, stopped);

  const Validation validation = validate_suite(suite);
  EXPECT_EQ(validation.failed(), 1u);
  for (const Check& check : validation.checks) {
    EXPECT_EQ(check.detail.find("stopped"), std::string::npos) << check.name;
  }
  EXPECT_EQ(suite.runs.size(), 3u);
  EXPECT_EQ(steps_done(suite), 2u);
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
