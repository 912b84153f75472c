// The first screen: one trust line that joins the validation and the timing
// verdict, and an answers table whose every figure carries its interval.

#include <fmt/format.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <string>

#include "report/analysis/answers.hpp"
#include "report/analysis/validation.hpp"
#include "report/records/parse_output.hpp"
#include "report/records/suite_run.hpp"
#include "report/render/answers_table.hpp"
#include "fed_run.hpp"
#include "report_data.hpp"

namespace {

using namespace report;

// The smaller team is strictly below the largest, so 16 gives 8 and 16 rather than 16 twice. A
// team of one is left out: for 2 the power below is 1, which leaves {2}, and for 1 nothing
// remains.
TEST(HeadlineTeams, AreThePowerOfTwoBelowTheLargestAndTheLargest) {
  const std::vector<std::pair<int, std::vector<int>>> cases = {
      {1, {}}, {2, {2}}, {3, {2, 3}}, {8, {4, 8}}, {15, {8, 15}}, {16, {8, 16}}, {64, {32, 64}}};
  for (const auto& [largest, teams] : cases) {
    EXPECT_EQ(headline_teams(largest), teams) << largest;
  }
}

// sync-visibility's output for a team of `threads`: every thread reads the
// old value before the barrier but `early` (which already reads the new
// one), and the new value after it but `stale`.
std::string visibility_output(int threads, int early, int stale) {
  // Thread numbers start at 0, so -1 for `early` or `stale` matches no thread and gives output in
  // which every read is as expected.
  std::string text;
  for (int tid = 0; tid < threads; ++tid) {
    text += fmt::format("Before - The tid is {} and the array A[9] is {} \n", tid,
                        tid == early ? 999 : 22);
  }
  for (int tid = 0; tid < threads; ++tid) {
    text += fmt::format("Barrier time[{}] is 0.000003 seconds\n", tid);
  }
  for (int tid = 0; tid < threads; ++tid) {
    text += fmt::format("After - The tid is {} and the array A[9] is {} \n", tid,
                        tid == stale ? 22 : 999);
  }
  return text + "Execution time is 0.000150 seconds\n";
}

// The same `early` and `stale` as visibility_output takes; -1 for both makes a run with no odd
// read.
RunRecord visibility_run(int threads, int repetition, int early, int stale) {
  return fed_run(Program::sync_visibility, threads, repetition,
                 visibility_output(threads, early, stale));
}

TEST(VisibilityOutcome, CountsTheLargestTeamsReadsOnEitherSideOfTheBarrier) {
  SuiteRun suite;
  // Repetition 2 on four threads has thread 3 reading early, repetition 3 has thread 2 reading
  // late. The odd reads fall in different runs, so each count below can be traced to one of them.
  suite.runs = {visibility_run(2, 1, -1, -1), visibility_run(4, 1, -1, -1),
                visibility_run(4, 2, 3, -1), visibility_run(4, 3, -1, 2)};
  const auto outcome = visibility_outcome(suite);
  ASSERT_TRUE(outcome);
  EXPECT_EQ(outcome->threads, 4);  // the largest team, not the t = 2 run
  EXPECT_EQ(outcome->runs, 3u);
  EXPECT_EQ(outcome->runs_all_new_after, 2u);  // the third run's thread 2 read 22 after
  // Three runs of four threads make 12 reads; counting the t = 2 run as well would make 14.
  EXPECT_EQ(outcome->reads_before, 12u);
  // Thread 3 of repetition 2. The stale read of repetition 3 came after the barrier and has no
  // part in this count.
  EXPECT_EQ(outcome->new_reads_before, 1u);
  EXPECT_FALSE(visibility_outcome(SuiteRun{}));
}

// Five runs of each measurement: the default count, whose intervals are
// the smallest to the largest run at 93.75 %.
Measurements five_runs(const std::vector<int>& teams) {
  // With five runs, the chance that all fall on one side of the true median is 2/32, hence the
  // coverage of 1 - 0.0625 = 93.75 %.
  Measurements m;
  // The baseline is there whatever `teams` holds, since the speed-ups are quoted against seq-sum.
  m[{Program::seq_sum, Quantity::time, 1}] = {0.100, 0.098, 0.102, 0.099, 0.101};
  for (const int t : teams) {
    // Ideal scaling: the ratio of the medians is t itself, so the expected speed-ups are round
    // numbers.
    const double median = 0.1 / t;
    m[{Program::omp_sum, Quantity::time, t}] = {median, median * 0.98, median * 1.02,
                                                median * 0.99, median * 1.01};
  }
  return m;
}

// Matches the whole first cell and returns null when no row has it. The pointer goes into `table`,
// so the table must be a named one that outlives its use.
const std::vector<std::string>* row_asking(const Table& table, std::string_view question) {
  const auto row = std::ranges::find_if(
      table.rows, [question](const auto& r) { return r.front() == question; });
  return row == table.rows.end() ? nullptr : &*row;
}

TEST(AnswersTable, QuotesTheSpeedUpsWithTheirIntervalAndItsCoverage) {
  SuiteRun suite;
  ReportData fed = report_data_of(derive_figures(five_runs({1, 2, 4, 8, 15})));
  const Table table = answers_table(suite, fed, RunWhere{"out/run", 245.0, 95});
  // t = 4 was measured, yet the largest team is 15, whose headline teams are 8 and 15 only.
  EXPECT_FALSE(row_asking(table, "omp-sum speed-up at t = 4"));
  const auto* eight = row_asking(table, "omp-sum speed-up at t = 8");
  const auto* fifteen = row_asking(table, "omp-sum speed-up at t = 15");
  // Stops the test before either pointer is dereferenced.
  ASSERT_TRUE(eight && fifteen);
  // 0.1 / 0.0125 = 8.00, from 0.098 / 0.01275 = 7.69 to 0.102 / 0.01225 = 8.33.
  EXPECT_EQ((*eight)[1], "8.00× (7.69–8.33) vs seq-sum");
  EXPECT_EQ((*eight)[2], "its medians' 93.75 % intervals, 5 runs each");
  EXPECT_NE(table.notes.front().find("out/run"), std::string::npos);
  // 245 seconds are 4 minutes and 5 seconds.
  EXPECT_EQ(table.notes.back(), "wall time 4:05 for 95 runs and the probes");

  // A machine of two cores answers at the team it has.
  fed.figures = derive_figures(five_runs({1, 2}));
  const Table two = answers_table(suite, fed, RunWhere{});
  ASSERT_TRUE(row_asking(two, "omp-sum speed-up at t = 2"));
  EXPECT_FALSE(row_asking(two, "omp-sum speed-up at t = 1"));
}

TEST(AnswersTable, SaysWhatTheBarrierMadeVisible) {
  SuiteRun suite;
  // Two runs of four threads give 8 reads before the barrier, one of them early, so 7 saw 22.
  // Neither run has a stale read, so both count as all new afterwards.
  suite.runs = {visibility_run(4, 1, -1, -1), visibility_run(4, 2, 3, -1)};
  const Table table = answers_table(suite, ReportData{}, RunWhere{});
  const auto* row = row_asking(table, "what the barrier makes visible (t = 4)");
  ASSERT_TRUE(row);
  EXPECT_EQ((*row)[1],
            "after the barrier all 4 threads read 999 in 2 of 2 runs; before it, 7 of 8 reads saw "
            "22 and 1 already 999");
}

// The trust line for each kind of run a reader must be warned of.
struct TrustCase {
  const char* name;
  // How many of the ten checks made by the test fail.
  std::size_t failed_checks;
  bool interrupted;
  TimingKind kind;
  bool drifted;
  bool memory_moved;
  // Fragments that must all occur in the title; their order is not checked.
  std::vector<std::string> says;
};

class TrustLine : public ::testing::TestWithParam<TrustCase> {};

TEST_P(TrustLine, JoinsTheValidationAndTheTimingVerdict) {
  const TrustCase& c = GetParam();
  ReportData data;
  for (std::size_t i = 0; i < 10; ++i) {
    // The first `failed_checks` entries fail: with 3, checks 0 to 2 fail and 3 to 9 pass.
    data.validation.checks.push_back({"check", i >= c.failed_checks, ""});
  }
  data.timing.kind = c.kind;
  data.timing.runs = 95;
  data.timing.disturbed_runs = c.kind == TimingKind::disturbed ? 12 : 0;
  data.timing.drift.drifted = c.drifted;
  // The rounds and the spread are filled in for every row, so a row without drift differs in the
  // `drifted` flag alone.
  data.timing.drift.slowest_round = 5;
  data.timing.drift.fastest_round = 2;
  data.timing.drift.spread = 1.18;
  data.timing.memory_moved = c.memory_moved;
  if (c.memory_moved) {
    data.timing.memory_range = CeilingRange{"gb_per_s t=6", 38.0, 88.0, 1, 5};
  }
  SuiteRun suite;
  // One more than the 12 steps handed over in RunWhere, which gives the interrupted row its "12 of
  // 13".
  suite.planned_steps = 13;
  const Table table = trust_table(suite, data, RunWhere{"", 0.0, 12, c.interrupted});
  EXPECT_TRUE(table.title.starts_with("Trust: ")) << table.title;
  // The verdict is carried by the title alone, so the table has no rows.
  EXPECT_TRUE(table.rows.empty());
  for (const auto& text : c.says) {
    EXPECT_NE(table.title.find(text), std::string::npos) << table.title << "\nlacks: " << text;
  }
}

INSTANTIATE_TEST_SUITE_P(
    Runs, TrustLine,
    ::testing::Values(
        TrustCase{"quiet", 0, false, TimingKind::clean, false, false,
                  {"results valid (10 checks passed)", "timing clean"}},
        TrustCase{"disturbed", 0, false, TimingKind::disturbed, false, false,
                  {"timing DISTURBED: 12 of 95 runs"}},
        TrustCase{"drifting", 0, false, TimingKind::unsteady, true, true,
                  {"timing NOT STEADY: round 5 ran 1.18× slower than round 2",
                   "the memory ceiling moved 38–88 GB/s"}},
        TrustCase{"failed", 3, false, TimingKind::clean, false, false,
                  {"results WRONG: 3 of 10 checks failed"}},
        TrustCase{"interrupted", 0, true, TimingKind::unknown, false, false,
                  {"interrupted after 12 of 13 steps", "timing unknown"}}),
    [](const auto& info) { return std::string(info.param.name); });

// When --budget ended -r auto's rounds, the Answers' notes say so and name
// each measurement left outside the target, with its width or without one.
TEST(AnswersTable, SaysTheBudgetStoppedTheRoundsAndWhatItLeftShort) {
  SuiteRun suite;
  // Shown as minutes and seconds, 0:20; the target width of 0.05 below is shown as +-5 %.
  suite.settings.budget_seconds = 20.0;
  AutoRepetitions rule;
  rule.target_width = 0.05;
  suite.settings.auto_repetitions = rule;
  suite.budget_stop = BudgetStop{
      7,
      {ShortOfTarget{MeasurementKey{Program::seq_sum, Quantity::time, 1}, 0.0412},
       ShortOfTarget{MeasurementKey{Program::omp_sum, Quantity::time, 4}, std::nullopt},
       ShortOfTarget{MeasurementKey{Program::rank_total, Quantity::communication_longest, 2},
                     0.25}}};
  // Widths are rounded to one decimal, 0.0412 to 4.1 %, and a missing width reads "no interval
  // yet". The team is written t= for omp-sum and P= for rank-total, and is left out for seq-sum.
  const std::string said =
      "the budget of 0:20 stopped -r auto's rounds after repetition 7; not within +-5 %: "
      "seq-sum time (+-4.1 %), omp-sum t=4 time (no interval yet), rank-total P=2 "
      "communication_longest (+-25.0 %)";
  EXPECT_EQ(budget_stop_text(*suite.budget_stop, suite.settings), said);
  const Table table = answers_table(suite, ReportData{}, RunWhere{"", 3.0, 7, false});
  EXPECT_NE(std::ranges::find(table.notes, said), table.notes.end());

  // Only the stop is cleared, while the budget and the automatic repetitions stay set: a budget
  // that did not end the rounds must leave no note.
  suite.budget_stop.reset();
  for (const auto& note : answers_table(suite, ReportData{}, RunWhere{"", 3.0, 7, false}).notes) {
    EXPECT_EQ(note.find("budget"), std::string::npos) << note;
  }
}

}  // namespace
