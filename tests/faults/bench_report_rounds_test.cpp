// bench-report's rounds and its counts of them, with a stand-in seq-sum
// that prints a valid line at once but a time that never settles, so that
// -r auto always wants another round: --budget ends the rounds where the
// plan said it would, and an interrupted run gives one count of the steps
// it finished on the terminal, in report.md and in results.json. Only
// counts are compared, never how long anything took.

#include <gtest/gtest.h>
#include <signal.h>

#include <chrono>
#include <filesystem>
#include <regex>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "child-process.hpp"
#include "program_output.hpp"

namespace {

namespace fs = std::filesystem;
using json = nlohmann::json;

// A seq-sum whose n-th run prints the same sum in 0.10 to 0.98 s, in an
// order that jumps about, so no median's interval comes near +-2 %. On its
// `stop_at`-th run (0: never) it sends bench-report `signal` and sleeps
// until it is stopped, so that run is the one the interruption cuts.
void write_unsettled_seq_sum(const fs::path& folder, int stop_at, int signal) {
  const std::string counter = (folder / "runs").string();
  std::string body = "n=$(cat '" + counter + "' 2>/dev/null || echo 0)\nn=$((n + 1))\necho $n > '" +
                     counter + "'\n";
  if (stop_at > 0) {
    body += "if [ $n -eq " + std::to_string(stop_at) + " ]; then kill -" +
            std::to_string(signal) + " $PPID; exec sleep 60; fi\n";
  }
  body += "echo \"Sequential sum: 50001084.285723, Time: 0.$(( (n * 37) % 89 + 10 ))0000 "
          "seconds\"";
  write_stand_in(folder, "seq-sum", body);
}

// bench-report with its plan and progress on standard error (not --quiet),
// on the stand-ins in `bin_dir`.
ChildResult run_bench_report(const fs::path& bin_dir, const fs::path& out,
                             const std::vector<std::string>& arguments) {
  ChildRequest request;
  request.argv = {BENCH_REPORT_PATH, "--no-pin",  "--no-limits", "--bin-dir",
                  bin_dir.string(),  "--out",     out.string(),  "--only",
                  "seq-sum"};
  request.argv.insert(request.argv.end(), arguments.begin(), arguments.end());
  request.timeout = std::chrono::minutes(2);
  return run_child(request);
}

std::size_t count_of(const std::string& text, const std::string& part) {
  std::size_t count = 0;
  for (auto at = text.find(part); at != std::string::npos; at = text.find(part, at + 1)) {
    ++count;
  }
  return count;
}

// ---- --budget bounds -r auto's rounds ---------------------------------------

// With a budget the plan counts the rounds -r auto may add, and the run
// keeps to it: it stops adding rounds at the plan's most, though every
// measurement still wants more, and says so and what it left short.
TEST(AutoRoundsWithABudget, StayWithinThePlannedRunsAndSayTheBudgetStoppedThem) {
  const ScratchDir scratch;
  write_unsettled_seq_sum(scratch.path(), 0, 0);
  const fs::path out = scratch.path() / "out";
  // The rule alone would go on for 1000 repetitions: the budget must end it.
  const ChildResult run = run_bench_report(
      scratch.path(), out, {"-r", "auto", "--max-repetitions", "1000", "--budget", "30s"});
  ASSERT_TRUE(run.exited) << describe_end(run) << run.err;
  EXPECT_EQ(run.exit_status, 0) << run.out << run.err;

  const fs::path folder = only_run_folder(out);
  ASSERT_FALSE(folder.empty());
  const json results = json::parse(read_text_file(folder / "results.json"));
  const json& rounds = results["plan"]["auto_rounds"];
  ASSERT_TRUE(rounds.is_object()) << results["plan"].dump(1);
  EXPECT_EQ(rounds["budget_seconds"], 30.0);
  const int first = results["settings"]["repetitions"];
  const int most = rounds["most_repetitions"];
  const std::size_t most_runs = rounds["most_steps"];
  ASSERT_GE(most, first);
  ASSERT_LT(most, 1000);
  // seq-sum has one run a round.
  EXPECT_EQ(most_runs, static_cast<std::size_t>(most));

  // The plan the run printed first counts those rounds as results.json
  // keeps them.
  if (most > first) {
    EXPECT_NE(run.err.find(", up to " + std::to_string(most) + " repetitions (at most " +
                           std::to_string(most_runs) + " runs, ~"),
              std::string::npos)
        << run.err;
    EXPECT_NE(run.err.find("within the budget of 0:30"), std::string::npos) << run.err;
  } else {
    EXPECT_NE(run.err.find("the budget of 0:30 leaves no time for -r auto's rounds"),
              std::string::npos)
        << run.err;
  }

  const std::size_t runs = results["runs"].size();
  EXPECT_GE(runs, static_cast<std::size_t>(first));
  EXPECT_LE(runs, most_runs);
  EXPECT_EQ(results["steps_done"], runs);
  EXPECT_EQ(results["steps_planned"], runs);
  for (const json& one : results["runs"]) {
    EXPECT_TRUE(one["ok"]) << one.dump(1);
  }

  // What stopped the rounds, and what they left outside the target.
  const json& stop = results["budget_stop"];
  ASSERT_TRUE(stop.is_object()) << results.dump(1).substr(0, 2000);
  EXPECT_EQ(stop["last_repetition"], runs);
  ASSERT_EQ(stop["short_of_target"].size(), 1u);
  EXPECT_EQ(stop["short_of_target"][0]["program"], "seq-sum");
  EXPECT_EQ(stop["short_of_target"][0]["quantity"], "time");
  const std::string said = "the budget of 0:30 stopped -r auto's rounds after repetition " +
                           std::to_string(runs) + "; not within +-2 %: seq-sum time (";
  EXPECT_NE(run.err.find("bench-report: " + said), std::string::npos) << run.err;
  EXPECT_NE(run.out.find(said), std::string::npos) << run.out;
  EXPECT_NE(read_text_file(folder / "report.md").find(said), std::string::npos);
}

// The dry run's plan is the header's: it counts -r auto's rounds within the
// budget, and nothing runs.
TEST(AutoRoundsWithABudget, TheDryRunCountsThemAndRunsNothing) {
  const ScratchDir scratch;
  write_unsettled_seq_sum(scratch.path(), 0, 0);
  const fs::path out = scratch.path() / "out";
  const ChildResult run =
      run_bench_report(scratch.path(), out,
                       {"--dry-run", "-r", "auto", "--max-repetitions", "1000", "--budget", "30s"});
  ASSERT_TRUE(run.exited) << describe_end(run) << run.err;
  EXPECT_EQ(run.exit_status, 0) << run.out << run.err;
  const std::regex counted(
      R"(^Plan: (\d+) runs? in \1 rounds?, estimated wall time ~\d+:\d\d(; then -r auto's rounds )"
      R"(of what is not yet within \+-2 %, up to \d+ repetitions \(at most \d+ runs, ~0:[0-3]\d\) )"
      R"(within the|; the) budget of 0:30)");
  EXPECT_TRUE(std::regex_search(run.out, counted)) << run.out;
  EXPECT_FALSE(fs::exists(out));
  EXPECT_FALSE(fs::exists(scratch.path() / "runs"));
}

// ---- One count of the steps done -------------------------------------------

struct Interrupted {
  const char* name;
  std::string repetitions;  // -r
  int stop_at;              // the run the stand-in interrupts
};

const Interrupted kInterrupted[] = {
    // In -r auto's third added round, after the five first ones.
    {"auto_in_a_later_round", "auto", 8},
    {"fixed_repetitions", "4", 3},
};

class InterruptedCounts : public ::testing::TestWithParam<Interrupted> {};

// The run cut by the signal is filed, stopped, but not done: every count
// of steps done leaves it out, and it is no failed check.
TEST_P(InterruptedCounts, AgreeOnTheTerminalInReportMdAndInResultsJson) {
  const Interrupted& c = GetParam();
  const ScratchDir scratch;
  write_unsettled_seq_sum(scratch.path(), c.stop_at, SIGINT);
  const fs::path out = scratch.path() / "out";
  const ChildResult run = run_bench_report(scratch.path(), out, {"-r", c.repetitions});
  ASSERT_TRUE(run.exited) << describe_end(run) << run.err;
  EXPECT_EQ(run.exit_status, 128 + SIGINT) << run.out << run.err;

  const fs::path folder = only_run_folder(out);
  ASSERT_FALSE(folder.empty());
  const json results = json::parse(read_text_file(folder / "results.json"));
  const std::size_t done = static_cast<std::size_t>(c.stop_at - 1);
  const std::size_t planned = results["steps_planned"];
  EXPECT_GE(planned, static_cast<std::size_t>(c.stop_at));
  EXPECT_EQ(results["steps_done"], done);
  ASSERT_EQ(results["runs"].size(), done + 1);
  EXPECT_EQ(results["runs"][done]["end"], "stopped on request");
  EXPECT_EQ(results["validation"]["failed"], 0) << results["validation"].dump(1);

  const std::string of = std::to_string(done) + " of " + std::to_string(planned);
  EXPECT_NE(run.err.find("bench-report: interrupted by signal 2; reported the " + of +
                         " runs done"),
            std::string::npos)
      << run.err;
  // The last progress line: the stopped run named, not counted.
  EXPECT_NE(run.err.find("[" + std::to_string(done) + "/" + std::to_string(planned) +
                         "] seq-sum rep " + std::to_string(c.stop_at) + ": stopped  "),
            std::string::npos)
      << run.err;
  // The Trust line and the Validation table, on the terminal and in
  // report.md alike, with no check failed and no other count.
  const std::string report = read_text_file(folder / "report.md");
  for (const std::string* text : {&run.out, &report}) {
    EXPECT_NE(text->find("interrupted after " + of + " steps, so incomplete (0 of "),
              std::string::npos)
        << *text;
    EXPECT_NE(text->find("Validation: interrupted after " + of + " steps; the "),
              std::string::npos)
        << *text;
    EXPECT_EQ(count_of(*text, "interrupted after "), 2u) << *text;
    EXPECT_EQ(text->find("ran and printed its lines"), std::string::npos) << *text;
    EXPECT_EQ(text->find("Failed runs"), std::string::npos) << *text;
  }
}

INSTANTIATE_TEST_SUITE_P(Runs, InterruptedCounts, ::testing::ValuesIn(kInterrupted),
                         [](const auto& info) { return std::string(info.param.name); });

}  // namespace
