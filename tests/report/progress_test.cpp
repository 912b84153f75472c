#include "report/run/progress.hpp"

#include <gtest/gtest.h>

#include <chrono>
#include <cstdio>
#include <memory>
#include <regex>
#include <string>
#include <vector>

#include "report/records/parse_output.hpp"
#include "report/records/suite_run.hpp"

namespace {

using namespace report;

// ---- One time in three figures ----------------------------------------------

struct Rounding {
  double seconds;
  const char* text;
};

class ThreeFigureTime : public ::testing::TestWithParam<Rounding> {};

TEST_P(ThreeFigureTime, KeepsThreeFiguresInTheUnitOfItsMagnitude) {
  EXPECT_EQ(three_figure_time(GetParam().seconds), GetParam().text);
}

INSTANTIATE_TEST_SUITE_P(
    Times, ThreeFigureTime,
    ::testing::Values(Rounding{0.013849, "13.8 ms"}, Rounding{0.073921, "73.9 ms"},
                      Rounding{0.006529, "6.53 ms"}, Rounding{0.1234, "123 ms"},
                      Rounding{1.512345, "1.51 s"}, Rounding{12.34, "12.3 s"},
                      Rounding{0.000319, "319 µs"},
                      // Below 100 µs the programs' microseconds are the last figure.
                      Rounding{0.000095, "95 µs"}, Rounding{0.000003, "3 µs"},
                      Rounding{0.0, "0 µs"},
                      // A carry into a new leading digit moves the unit with it.
                      Rounding{0.0009996, "1.00 ms"}, Rounding{0.0099996, "10.0 ms"},
                      Rounding{0.9996, "1.00 s"}, Rounding{0.000999, "999 µs"}));

// ---- What a run measured ----------------------------------------------------

RunRecord parsed_run(const Step& step, const std::string& text) {
  RunRecord record;
  record.step = step;
  const ParsedOutput parsed = parse_program_output(step.program, text);
  EXPECT_TRUE(parsed.output) << parsed.error;
  record.output = parsed.output;
  record.ok = record.output.has_value();
  return record;
}

RunRecord failed_run(const Step& step, const std::string& failure) {
  RunRecord record;
  record.step = step;
  record.failure = failure;
  return record;
}

// Ended by an interruption of bench-report, as the runner files it.
RunRecord stopped_run(const Step& step) {
  RunRecord record = failed_run(step, suite::program_name(step.program).data() +
                                          std::string(": stopped on request"));
  record.stopped = true;
  record.end = "stopped on request";
  return record;
}

struct Measured {
  const char* name;
  RunRecord record;
  const char* text;
};

void PrintTo(const Measured& c, std::ostream* os) { *os << c.name; }

// The records go through add_run, as the driver files them, and the samples
// it returns are what the line is made of.
class LastMeasured : public ::testing::TestWithParam<Measured> {};

TEST_P(LastMeasured, ShowsTheHeadlineTimeOrHowTheRunFailed) {
  SuiteRun suite;
  const std::vector<Sample> added = add_run(suite, GetParam().record);
  EXPECT_EQ(last_measured(suite.runs.back(), added), GetParam().text);
}

INSTANTIATE_TEST_SUITE_P(
    Runs, LastMeasured,
    ::testing::Values(
        Measured{"seq_sum",
                 parsed_run({Program::seq_sum, 1, 1},
                            "Sequential sum: 50000321.123456, Time: 0.073921 seconds\n"),
                 "73.9 ms"},
        Measured{"omp_sum",
                 parsed_run({Program::omp_sum, 8, 2},
                            "Parallel sum: 50000321.123456, Time: 0.013849 seconds\n"),
                 "13.8 ms"},
        // The pass at the step's own team size, not the first, the last
        // printed nor the fastest.
        Measured{"sweep_fixed",
                 parsed_run({Program::sweep_fixed, 3, 1},
                            "Strong Scaling Size: 100000000)\n"
                            "Threads: 1, Time: 0.071544 seconds, Sum: 50000321.123456\n"
                            "Threads: 3, Time: 0.026053 seconds, Sum: 50000321.123456\n"
                            "Threads: 2, Time: 0.018667 seconds, Sum: 50000321.123456\n"),
                 "26.1 ms"},
        Measured{"sweep_grow",
                 parsed_run(
                     {Program::sweep_grow, 2, 1},
                     "Weak Scaling start size: 10000000 \n"
                     "Threads: 1, Size: 10000000, Time: 0.006529 seconds, Result: 5000.500000\n"
                     "Threads: 2, Size: 20000000, Time: 0.008122 seconds, Result: 10001.000000\n"),
                 "8.12 ms"},
        // The longest wait, not the run's whole execution.
        Measured{"sync_visibility",
                 parsed_run({Program::sync_visibility, 3, 1},
                            "Before - The tid is 0 and the array A[9] is 22 \n"
                            "Before - The tid is 1 and the array A[9] is 22 \n"
                            "Before - The tid is 2 and the array A[9] is 22 \n"
                            "Barrier time[0] is 0.000014 seconds\n"
                            "Barrier time[1] is 0.000069 seconds\n"
                            "Barrier time[2] is 0.000003 seconds\n"
                            "After - The tid is 0 and the array A[9] is 999 \n"
                            "After - The tid is 1 and the array A[9] is 999 \n"
                            "After - The tid is 2 and the array A[9] is 999 \n"
                            "Execution time is 0.000639 seconds\n"),
                 "longest wait 69 µs"},
        Measured{"solo_visibility",
                 parsed_run({Program::solo_visibility, 1, 1},
                            "Before - The tid is 0 and the array A[9] is 22 \n"
                            "After - The tid is 0 and the array A[9] is 999 \n"
                            "Execution time is 0.000008 seconds\n"),
                 "8 µs"},
        // The longest send, not the longer computation.
        Measured{"rank_total",
                 parsed_run({Program::rank_total, 3, 1},
                            "Computation Time[0]: 0.000421 seconds\n"
                            "Computation Time[2]: 0.000437 seconds\n"
                            "Communication Time[2]: 0.000038 seconds\n"
                            "Computation Time[1]: 0.000430 seconds\n"
                            "Communication Time[1]: 0.000051 seconds\n"
                            "Total Sum: 4499998500000\n"),
                 "longest send 51 µs"},
        Measured{"rank_total_alone",
                 parsed_run({Program::rank_total, 1, 1},
                            "Computation Time[0]: 0.000421 seconds\n"
                            "Total Sum: 499999500000\n"),
                 "computation 421 µs"},
        Measured{"exit_status", failed_run({Program::omp_sum, 4, 1}, "omp-sum: exit status 1"),
                 "failed: exit status 1"},
        Measured{"signal",
                 failed_run({Program::sync_visibility, 8, 2},
                            "sync-visibility: killed by signal 11 (in the OpenMP runtime's "
                            "team start)"),
                 "failed: killed by signal 11 (in the OpenMP runtime's team start)"},
        // Stopped is not failed: the run ends with it as interrupted.
        Measured{"stopped", stopped_run({Program::omp_sum, 4, 1}), "stopped"},
        Measured{"parse_error",
                 failed_run({Program::seq_sum, 1, 1}, "seq-sum: printed 2 lines, not 1\nmore"),
                 "failed: printed 2 lines, not 1"}),
    [](const auto& info) { return std::string(info.param.name); });

// ---- Lines cut to the terminal ---------------------------------------------

struct Cut {
  const char* line;
  std::size_t columns;
  const char* fitted;
};

class FitToColumns : public ::testing::TestWithParam<Cut> {};

TEST_P(FitToColumns, CountsCharactersNotBytes) {
  EXPECT_EQ(fit_to_columns(GetParam().line, GetParam().columns), GetParam().fitted);
}

INSTANTIATE_TEST_SUITE_P(Lines, FitToColumns,
                         ::testing::Values(Cut{"[1/9] seq-sum rep 1", 0, "[1/9] seq-sum rep 1"},
                                           Cut{"[1/9] seq-sum rep 1", 19, "[1/9] seq-sum rep 1"},
                                           Cut{"[1/9] seq-sum rep 1", 13, "[1/9] seq-sum"},
                                           Cut{"wait 69 µs  elapsed", 10, "wait 69 µs"},
                                           Cut{"wait 69 µs  elapsed", 9, "wait 69 µ"},
                                           Cut{"wait 69 µs  elapsed", 8, "wait 69 "}));

// ---- The time left ---------------------------------------------------------

struct Left {
  const char* name;
  double elapsed, done_weight, round_left_weight, later_weight;
  std::optional<double> until_budget;
  std::optional<TimeLeft> left;
  const char* text;
};

class TimeLeftOf : public ::testing::TestWithParam<Left> {};

TEST_P(TimeLeftOf, ScalesTheRoundAndTheRoundsThatMayFollowByTheRateSoFar) {
  const Left& c = GetParam();
  const std::optional<TimeLeft> left =
      time_left(c.elapsed, c.done_weight, c.round_left_weight, c.later_weight, c.until_budget);
  ASSERT_EQ(left.has_value(), c.left.has_value());
  if (left) {
    EXPECT_DOUBLE_EQ(left->this_round, c.left->this_round);
    EXPECT_DOUBLE_EQ(left->at_most, c.left->at_most);
  }
  EXPECT_EQ(time_left_text(left), c.text);
}

INSTANTIATE_TEST_SUITE_P(
    Estimates, TimeLeftOf,
    ::testing::Values(
        Left{"one_round_on_plan", 10.0, 10.0, 5.0, 0.0, std::nullopt, TimeLeft{5.0, 5.0}, "~0:05"},
        // Twice as slow as planned: 5 s of estimate take 10, the 20 s of
        // later rounds 40.
        Left{"later_rounds", 10.0, 5.0, 5.0, 20.0, std::nullopt, TimeLeft{10.0, 50.0},
             "~0:10 to ~0:50"},
        Left{"budget_ends_them", 10.0, 5.0, 5.0, 20.0, 30.0, TimeLeft{10.0, 30.0},
             "~0:10 to ~0:30"},
        // The budget stops later rounds, not the one running.
        Left{"budget_all_but_spent", 10.0, 5.0, 5.0, 20.0, 3.0, TimeLeft{10.0, 10.0}, "~0:10"},
        Left{"nothing_done_yet", 0.0, 0.0, 5.0, 20.0, std::nullopt, std::nullopt, "?"}),
    [](const auto& info) { return std::string(info.param.name); });

// ---- The progress lines ----------------------------------------------------

// What a Progress writes, read back whole.
class ProgressLines : public ::testing::Test {
 protected:
  std::string written() {
    std::fflush(file_.get());
    std::rewind(file_.get());
    std::string text;
    for (int c = std::fgetc(file_.get()); c != EOF; c = std::fgetc(file_.get())) {
      text += static_cast<char>(c);
    }
    return text;
  }

  // Three steps: two that measure and one between them that fails.
  void run_three(Progress& progress) {
    const std::vector<RunRecord> records = {
        parsed_run(steps_[0], "Parallel sum: 50000321.123456, Time: 0.013849 seconds\n"),
        failed_run(steps_[1], "sync-visibility: exit status 1"),
        parsed_run(steps_[2],
                   "Computation Time[0]: 0.000421 seconds\n"
                   "Communication Time[1]: 0.000095 seconds\n"
                   "Computation Time[1]: 0.000430 seconds\n"
                   "Total Sum: 1999999000000\n"),
    };
    for (std::size_t i = 0; i < records.size(); ++i) {
      progress.starting(i);
      const std::vector<Sample> added = add_run(suite_, records[i]);
      progress.finished(i, suite_.runs.back(), added);
    }
    progress.close();
  }

  RunPosition first_round() const {
    RunPosition position;
    position.steps_planned = steps_.size();
    position.run_began = std::chrono::steady_clock::now();
    return position;
  }

  std::unique_ptr<std::FILE, int (*)(std::FILE*)> file_{std::tmpfile(), &std::fclose};
  std::vector<Step> steps_ = {
      {Program::omp_sum, 8, 2}, {Program::sync_visibility, 4, 2}, {Program::rank_total, 2, 2}};
  SuiteRun suite_;
};

// "elapsed 0:01  left ~0:02": a clock reading whose digits the machine
// decides, so only its shape is matched.
const std::string kClock = R"(elapsed \d+:\d\d  left (~\d+:\d\d|\?))";

TEST_F(ProgressLines, ALogGetsOneLineAsEachStepEndsWithWhatItMeasured) {
  Progress progress(file_.get(), false, false, steps_, RunCost{}, first_round());
  run_three(progress);
  const std::string text = written();
  EXPECT_EQ(text.find('\r'), std::string::npos);
  EXPECT_EQ(text.find('\033'), std::string::npos);
  const std::regex lines("\\[1/3\\] omp-sum t=8 rep 2: 13\\.8 ms  " + kClock +
                         "\n"
                         "\\[2/3\\] sync-visibility t=4 rep 2: failed: exit status 1  " +
                         kClock +
                         "  1 failed\n"
                         "\\[3/3\\] rank-total P=2 rep 2: longest send 95 µs  " +
                         kClock + "  1 failed\n");
  EXPECT_TRUE(std::regex_match(text, lines)) << text;
}

TEST_F(ProgressLines, ATerminalLineIsRewrittenInPlaceAndEndsOnItsOwnLine) {
  Progress progress(file_.get(), true, false, steps_, RunCost{}, first_round());
  run_three(progress);
  const std::string text = written();
  // Every draw starts at the line's start and erases what a longer one left.
  std::vector<std::string> draws;
  for (std::size_t at = text.find('\r'); at != std::string::npos;) {
    const std::size_t next = text.find('\r', at + 1);
    draws.push_back(text.substr(at + 1, next == std::string::npos ? next : next - at - 1));
    at = next;
  }
  ASSERT_EQ(draws.size(), 4u) << text;
  for (std::size_t i = 0; i < 3; ++i) {
    EXPECT_TRUE(draws[i].ends_with("\033[K")) << draws[i];
  }
  EXPECT_TRUE(std::regex_match(
      draws[0], std::regex(R"(\[0/3\]  )" + kClock + "  now omp-sum t=8 rep 2\033\\[K")))
      << draws[0];
  // While a step runs, the one before it shows what it measured.
  EXPECT_TRUE(
      std::regex_match(draws[1], std::regex(R"(\[1/3\] omp-sum t=8 rep 2: 13\.8 ms  )" + kClock +
                                            "  now sync-visibility t=4 rep 2\033\\[K")))
      << draws[1];
  // The last state stays, with a newline after it and nothing else, so the
  // report's tables start on a clean line.
  EXPECT_TRUE(std::regex_match(
      draws[3], std::regex(R"(\[3/3\] rank-total P=2 rep 2: longest send 95 µs  elapsed \d+:\d\d  )"
                           R"(left ~0:00  1 failed)"
                           "\033\\[K\n")))
      << draws[3];
}

// A round that -r auto adds counts on from the steps before it, and its time
// left reaches past its own steps to the rounds that may follow it.
TEST_F(ProgressLines, ARoundOfAutoRepetitionsCountsOnFromTheRunSoFar) {
  RunPosition later = first_round();
  later.steps_before = 95;
  later.steps_planned = 98;
  later.failures_before = 2;
  // 90 s for 90 s of estimate so far, and ten minutes of rounds to come.
  later.seconds_before = 90.0;
  later.weight_before = 90.0;
  later.later_weight = 600.0;
  Progress progress(file_.get(), false, false, steps_, RunCost{}, later);
  run_three(progress);
  const std::string text = written();
  EXPECT_TRUE(std::regex_search(
      text, std::regex(R"(^\[96/98\] omp-sum t=8 rep 2: 13\.8 ms  elapsed \d+:\d\d  )"
                       R"(left ~0:00 to ~\d+:\d\d  2 failed\n)")))
      << text;
  // Ten minutes at about the rate so far, not this round's fraction of a
  // second.
  EXPECT_TRUE(
      std::regex_search(text, std::regex(R"(left ~0:00 to ~(9:[45]\d|10:0\d)  2 failed\n)")))
      << text;
  EXPECT_TRUE(std::regex_search(text, std::regex(R"(\n\[98/98\] .*  3 failed\n$)"))) << text;
}

// The step an interruption stopped is shown, but neither counted as done
// nor as failed: the count is the same as the report's.
TEST_F(ProgressLines, AStoppedStepIsNeitherDoneNorFailed) {
  Progress progress(file_.get(), false, false, steps_, RunCost{}, first_round());
  const RunRecord first =
      parsed_run(steps_[0], "Parallel sum: 50000321.123456, Time: 0.013849 seconds\n");
  progress.finished(0, first, add_run(suite_, first));
  const RunRecord stopped = stopped_run(steps_[1]);
  progress.finished(1, stopped, add_run(suite_, stopped));
  const std::string text = written();
  EXPECT_TRUE(std::regex_match(
      text, std::regex("\\[1/3\\] omp-sum t=8 rep 2: 13\\.8 ms  " + kClock + "\n" +
                       "\\[1/3\\] sync-visibility t=4 rep 2: stopped  " + kClock + "\n")))
      << text;
  EXPECT_EQ(steps_done(suite_), 1u);
}

TEST_F(ProgressLines, QuietWritesNothing) {
  for (const bool terminal : {false, true}) {
    Progress progress(file_.get(), terminal, true, steps_, RunCost{}, first_round());
    run_three(progress);
  }
  EXPECT_EQ(written(), "");
}

}  // namespace
