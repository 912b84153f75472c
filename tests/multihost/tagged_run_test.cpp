/*
 * Checks the transcript rules against hand-written mpirun output, without starting any MPI
 * processes. One well-formed four-rank transcript is the base: it must give no faults, and the
 * parameterized cases each make a single edit to a new copy of it and look for the matching fault.
 * The expected totals are pinned separately as literals, since the checker computes the total it
 * demands from rank 0.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "tagged_run.hpp"

namespace {

TEST(ExpectedTotal, IsTheSumOfAllIntegersBelowPMillion) {
  EXPECT_EQ(expected_total(1), 499'999'500'000);
  EXPECT_EQ(expected_total(3), 4'499'998'500'000);
  // This is also the total that rank 0 prints in four_rank_run().
  EXPECT_EQ(expected_total(4), 7'999'998'000'000);
  // The largest world whose elements fit an int: still exact in 64 bits.
  EXPECT_EQ(expected_total(2147), 2'304'804'498'926'500'000);
}

// A well-formed run of four ranks as mpirun interleaves it.
std::vector<std::string> four_rank_run() {
  // The broken cases pick lines by zero-based position, so reordering or inserting lines here
  // changes what they break.
  return {
      "[1,2]<stdout>:Computation Time[2]: 0.000286 seconds",
      "[1,0]<stdout>:Computation Time[0]: 0.000359 seconds",
      "[1,3]<stdout>:Computation Time[3]: 0.000270 seconds",
      "[1,1]<stdout>:Computation Time[1]: 0.000248 seconds",
      "[1,1]<stdout>:Communication Time[1]: 0.000693 seconds",
      "[1,3]<stdout>:Communication Time[3]: 0.000768 seconds",
      "[1,0]<stdout>:Total Sum: 7999998000000",
      "[1,2]<stdout>:Communication Time[2]: 0.010292 seconds",
  };
}

TEST(CheckTaggedRun, AcceptsAWellFormedRunInAnyRankOrder) {
  EXPECT_EQ(check_tagged_run(four_rank_run(), 4), std::vector<std::string>{});
  const std::vector<std::string> one_rank = {"[1,0]<stdout>:Computation Time[0]: 0.000300 seconds",
                                             "[1,0]<stdout>:Total Sum: 499999500000"};
  EXPECT_EQ(check_tagged_run(one_rank, 1), std::vector<std::string>{});
}

// One edit to the good transcript and the fault it must cause.
struct BrokenRun {
  const char* name;
  int line;             // the line of four_rank_run() to replace or remove
  const char* replaced; // its replacement; nullptr removes the line
  const char* fault;    // a part of the fault that must be reported
};

class CheckTaggedRunFinds : public ::testing::TestWithParam<BrokenRun> {};

TEST_P(CheckTaggedRunFinds, TheFaultMadeInAWellFormedRun) {
  const BrokenRun& broken = GetParam();
  std::vector<std::string> lines = four_rank_run();
  if (broken.replaced == nullptr) {
    lines.erase(lines.begin() + broken.line);
  } else {
    lines[broken.line] = broken.replaced;
  }
  const std::vector<std::string> faults = check_tagged_run(lines, 4);
  ASSERT_FALSE(faults.empty());
  std::string all;
  for (const auto& fault : faults) all += fault + "\n";
  EXPECT_NE(all.find(broken.fault), std::string::npos) << all;
}

// Most edits keep eight lines, so the line count alone would not reveal them. In TwoJobs the line
// still counts for rank 3, which leaves the job number as the only fault. The names become test
// name suffixes and must be unique.
INSTANTIATE_TEST_SUITE_P(
    Faults, CheckTaggedRunFinds,
    ::testing::Values(
        BrokenRun{"WrongTotal", 6, "[1,0]<stdout>:Total Sum: 7999998000001",
                  "rank 0: second line is not"},
        BrokenRun{"TotalOfAnotherWorld", 6, "[1,0]<stdout>:Total Sum: 4499998500000",
                  "rank 0: second line is not"},
        BrokenRun{"MissingCommunicationLine", 4, nullptr, "rank 1: 1 lines"},
        BrokenRun{"RankZeroSendsInstead", 6, "[1,0]<stdout>:Communication Time[0]: 0.000100 seconds",
                  "rank 0: second line is not"},
        BrokenRun{"SenderPrintsATotal", 7, "[1,2]<stdout>:Total Sum: 7999998000000",
                  "rank 2: second line is not"},
        BrokenRun{"LineOfAnotherRank", 3, "[1,1]<stdout>:Computation Time[2]: 0.000248 seconds",
                  "rank 1: first line is not its computation line"},
        BrokenRun{"SendBeforeComputation", 3, "[1,1]<stdout>:Communication Time[1]: 0.000100 seconds",
                  "rank 1: first line is not"},
        BrokenRun{"NotSixDigits", 0, "[1,2]<stdout>:Computation Time[2]: 0.0003 seconds",
                  "rank 2: first line is not"},
        BrokenRun{"UntaggedLine", 5, "Communication Time[3]: 0.000768 seconds",
                  "line without a rank tag"},
        BrokenRun{"RankOutsideTheWorld", 5, "[1,4]<stdout>:Communication Time[4]: 0.000768 seconds",
                  "rank 4 outside a world of 4"},
        BrokenRun{"TwoJobs", 5, "[2,3]<stdout>:Communication Time[3]: 0.000768 seconds",
                  "lines of two jobs"}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(CheckTaggedRun, ReportsALineTooMany) {
  std::vector<std::string> lines = four_rank_run();
  lines.push_back("[1,3]<stdout>:Communication Time[3]: 0.000768 seconds");
  const std::vector<std::string> faults = check_tagged_run(lines, 4);
  // The exact list also fixes the order, run-wide count first, and shows that a rank with the
  // wrong number of lines gets no further checks on their text. The extra parentheses keep the
  // comma in the braces from splitting the macro's arguments.
  EXPECT_EQ(faults, (std::vector<std::string>{"9 lines for 4 ranks", "rank 3: 3 lines"}));
}

}  // namespace
