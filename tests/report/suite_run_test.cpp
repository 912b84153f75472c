#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "report/analysis/validation.hpp"
#include "report/machine/context.hpp"
#include "report/records/parse_lines.hpp"
#include "report/records/output_kept.hpp"
#include "report/records/pages_seen.hpp"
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

// One run's children in turn under an allowance of 10,000 bytes: what each
// keeps of its streams and what the run's tally says at the end.
struct OutputStep {
  const char* label;
  bool ok;
  std::size_t out_bytes, err_bytes;    // captured
  std::size_t out_kept, err_kept;      // kept
};

TEST(OutputAllowance, CountsWhatTheFilesWouldHoldAndCutsPastIt) {
  constexpr std::uint64_t kAllowance = 10000;
  const OutputStep steps[] = {
      // A clean run's standard output is in its samples: dropped, not cut.
      {"a", true, 5000, 3000, 0, 3000},
      // Standard error first, then standard output, as far as the rest goes.
      {"b", false, 6000, 500, 6000, 500},
      {"c", false, 2000, 0, 500, 0},
      {"d", false, 100, 100, 0, 0},
      // A clean run's standard error counts against the same allowance.
      {"e", true, 0, 10, 0, 0},
      {"f", false, 50, 0, 0, 0},
  };
  OutputTally tally;
  for (const OutputStep& step : steps) {
    ChildRun run;
    run.ok = step.ok;
    run.out = std::string(step.out_bytes, 'o');
    run.err = std::string(step.err_bytes, 'e');
    keep_output(tally, kAllowance, run, step.label);
    EXPECT_EQ(run.out.size(), step.out_kept) << step.label;
    EXPECT_EQ(run.err.size(), step.err_kept) << step.label;
    EXPECT_EQ(run.out_not_kept_bytes, step.ok ? 0 : step.out_bytes - step.out_kept) << step.label;
    EXPECT_EQ(run.err_not_kept_bytes, step.err_bytes - step.err_kept) << step.label;
  }
  EXPECT_EQ(tally.kept_bytes, kAllowance);
  EXPECT_EQ(tally.not_kept_bytes, 1760u);
  EXPECT_EQ(tally.failures, 4u);
  EXPECT_EQ(tally.runs_cut, (std::vector<std::string>{"c", "d", "e", "f"}));
  EXPECT_EQ(output_cut_line(tally, kAllowance),
            "not kept: 1760 bytes of the output of 4 runs (c, d, e and 1 more); a run keeps 10000 "
            "bytes of its children's output in all (--keep-output), and of each failure after "
            "the first 3 the first 4096 bytes of each stream");
  EXPECT_EQ(output_cut_line(OutputTally{}, kAllowance), "");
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

namespace {

// The first clean seq-sum run's page faults name the pages its 763 MiB fill
// got: one fault per 4 KiB page (195,313) without huge pages, one per 2 MiB
// page (382) with them, the program's start-up on top.
struct PagesCase {
  const char* name;
  std::vector<std::int64_t> seq_sum_faults;  // per run in order; a negative one fails
  std::optional<std::string> seen;
};

const PagesCase kPagesCases[] = {
    {"huge_pages", {1268},
     "2 MiB pages (seq-sum's first run: 1268 minor page faults filling 763 MiB)"},
    {"small_pages", {195447},
     "4 KiB pages (seq-sum's first run: 195447 minor page faults filling 763 MiB)"},
    {"mixed", {60000},
     "2 MiB and 4 KiB pages mixed (seq-sum's first run: 60000 minor page faults filling 763 MiB)"},
    // A failed run's faults say nothing of the fill: the next clean one speaks.
    {"first_failed", {-195447, 1268},
     "2 MiB pages (seq-sum's first run: 1268 minor page faults filling 763 MiB)"},
    // A file written before the faults were kept holds 0.
    {"not_kept", {0}, std::nullopt},
    {"no_seq_sum", {}, std::nullopt},
};

class PagesSeen : public ::testing::TestWithParam<PagesCase> {};

TEST_P(PagesSeen, AreReadFromTheFirstCleanSeqSumRun) {
  SuiteRun suite;
  suite.planned_steps = 4;
  add_run(suite, clean_run(Program::omp_sum, 2,
                           "Parallel sum: 50001084.285745, Time: 0.050000 seconds\n"));
  suite.runs.back().minor_page_faults = 1;  // not seq-sum: never read
  for (const std::int64_t faults : GetParam().seq_sum_faults) {
    RunRecord run = clean_run(Program::seq_sum, 1,
                              "Sequential sum: 50001084.285723, Time: 0.096000 seconds\n");
    run.minor_page_faults = faults < 0 ? -faults : faults;
    if (faults < 0) {
      run.ok = false;
      run.failure = "seq-sum: exit status 1";
    }
    add_run(suite, run);
  }
  EXPECT_EQ(pages_seen(suite), GetParam().seen);
}

INSTANTIATE_TEST_SUITE_P(Faults, PagesSeen, ::testing::ValuesIn(kPagesCases),
                         [](const auto& info) { return std::string(info.param.name); });

}  // namespace
