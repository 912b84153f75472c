/*
 * Feeds hand-written transcripts to the parser and the checker, so no MPI job is started. Good
 * runs must give no faults. The broken ones are mostly copies of one good run with a line
 * replaced, added or removed, and each names a piece of the fault text it must produce.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "rank_total_run.hpp"

namespace {

// The result is empty exactly when there are no faults, so comparing it with "" makes a failing
// test print the faults themselves.
std::string joined(const std::vector<std::string>& faults) {
  std::string text;
  for (const auto& fault : faults) text += fault + "\n";
  return text;
}

// A good run of three ranks, with the ranks' lines interleaved as mpirun
// forwards them.
const std::vector<std::string> kGoodRunOfThree = {
    "[1,2]<stdout>:Computation Time[2]: 0.000301 seconds",
    "[1,0]<stdout>:Computation Time[0]: 0.000290 seconds",
    "[1,1]<stdout>:Computation Time[1]: 0.000288 seconds",
    "[1,2]<stdout>:Communication Time[2]: 0.000022 seconds",
    "[1,1]<stdout>:Communication Time[1]: 0.000031 seconds",
    "[1,0]<stdout>:Total Sum: 4499998500000",
};

// The rank has two digits to show that the whole number is read. The last two inputs are refused,
// one for having no tag and the other for a stream that is neither stdout nor stderr.
TEST(TaggedLine, SplitsJobRankStreamAndText) {
  const auto line = parse_tagged_line("[1,12]<stdout>:Total Sum: 7");
  ASSERT_TRUE(line);
  EXPECT_EQ(line->job, 1);
  EXPECT_EQ(line->rank, 12);
  EXPECT_EQ(line->stream, "stdout");
  EXPECT_EQ(line->text, "Total Sum: 7");
  EXPECT_FALSE(parse_tagged_line("Total Sum: 7"));
  EXPECT_FALSE(parse_tagged_line("[1,0]<stdin>:x"));
}

TEST(RankTotalRun, AcceptsAGoodRunInAnyInterleaving) {
  EXPECT_EQ(joined(check_rank_total_run(kGoodRunOfThree, 3)), "");
  // The smallest world: rank 0 alone, with no communication line, and a total of 1,000,000 *
  // 999,999 / 2 = 499999500000. Its job number is 4, as no particular job is required.
  EXPECT_EQ(joined(check_rank_total_run({"[4,0]<stdout>:Computation Time[0]: 0.000266 seconds",
                                         "[4,0]<stdout>:Total Sum: 499999500000"},
                                        1)),
            "");
}

// One rule broken per transcript, each a fault the program could make.
struct BrokenRun {
  // Becomes part of the test's name, so it must be unique here and hold just letters, digits and
  // underscores.
  const char* name;
  int world_size;
  std::vector<std::string> lines;
  const char* fault;  // a part of the fault that must be reported
};

class RankTotalRunFaults : public ::testing::TestWithParam<BrokenRun> {};

// Looks for the expected text among all the faults, since one mistake can cause several: an added
// untagged line also makes 7 lines from a world of 3.
TEST_P(RankTotalRunFaults, AreReported) {
  const BrokenRun& run = GetParam();
  const std::string faults = joined(check_rank_total_run(run.lines, run.world_size));
  EXPECT_NE(faults.find(run.fault), std::string::npos) << faults;
}

// Works on a copy, so the shared transcript stays good for the other cases. The index is a
// position in that transcript, not a rank, and must be below 6: 5 is rank 0's total, 3 is rank 2's
// communication line.
std::vector<std::string> replaced(std::size_t index, std::string line) {
  std::vector<std::string> lines = kGoodRunOfThree;
  lines[index] = std::move(line);
  return lines;
}

// The added line comes last, so a tagged one becomes its rank's third line and the total count
// rises to 7.
std::vector<std::string> with(std::string line) {
  std::vector<std::string> lines = kGoodRunOfThree;
  lines.push_back(std::move(line));
  return lines;
}

// Leaves 5 lines. Removing index 3 takes rank 2's second line, and index 1 takes rank 0's first.
// The cast gives the signed offset that iterator arithmetic uses.
std::vector<std::string> without(std::size_t index) {
  std::vector<std::string> lines = kGoodRunOfThree;
  lines.erase(lines.begin() + static_cast<std::ptrdiff_t>(index));
  return lines;
}

// The swapped case keeps the right number of lines, so order alone is at fault. In the second-job
// case the changed line comes first and sets the job to 2, so the five lines of job 1 are the ones
// reported.
INSTANTIATE_TEST_SUITE_P(
    Transcripts, RankTotalRunFaults,
    ::testing::Values(
        BrokenRun{"wrong_total", 3, replaced(5, "[1,0]<stdout>:Total Sum: 4499998499999"),
                  "rank 0: second line"},
        // The total of the ranks without rank 0's own partial sum.
        BrokenRun{"total_without_rank_0", 3, replaced(5, "[1,0]<stdout>:Total Sum: 3999999000000"),
                  "rank 0: second line"},
        BrokenRun{"total_of_a_world_of_two", 3,
                  replaced(5, "[1,0]<stdout>:Total Sum: 1999999000000"), "rank 0: second line"},
        BrokenRun{"communication_line_for_rank_0", 3,
                  replaced(5, "[1,0]<stdout>:Communication Time[0]: 0.000001 seconds"),
                  "rank 0: second line"},
        BrokenRun{"total_on_a_sender", 3, replaced(4, "[1,1]<stdout>:Total Sum: 4499998500000"),
                  "rank 1: second line"},
        BrokenRun{"extra_total_on_a_sender", 3, with("[1,1]<stdout>:Total Sum: 4499998500000"),
                  "rank 1: 3 lines"},
        BrokenRun{"sender_with_no_communication_line", 3, without(3), "rank 2: 1 lines"},
        BrokenRun{"lines_of_a_rank_swapped", 2,
                  {"[1,0]<stdout>:Computation Time[0]: 0.000290 seconds",
                   "[1,1]<stdout>:Communication Time[1]: 0.000031 seconds",
                   "[1,1]<stdout>:Computation Time[1]: 0.000288 seconds",
                   "[1,0]<stdout>:Total Sum: 1999999000000"},
                  "rank 1: first line"},
        BrokenRun{"another_ranks_number", 3,
                  replaced(2, "[1,1]<stdout>:Computation Time[2]: 0.000288 seconds"),
                  "rank 1: first line"},
        BrokenRun{"time_not_in_fixed_notation", 3,
                  replaced(3, "[1,2]<stdout>:Communication Time[2]: 2.2e-05 seconds"),
                  "rank 2: second line"},
        BrokenRun{"untagged_line", 3, with("Total Sum: 4499998500000"), "without a rank tag"},
        BrokenRun{"line_on_stderr", 3, with("[1,2]<stderr>:warning"), "line on stderr"},
        BrokenRun{"rank_outside_the_world", 3,
                  with("[1,3]<stdout>:Computation Time[3]: 0.000288 seconds"), "outside a world"},
        BrokenRun{"second_job", 3,
                  replaced(0, "[2,2]<stdout>:Computation Time[2]: 0.000301 seconds"),
                  "lines of two jobs"},
        BrokenRun{"line_missing", 3, without(1), "5 lines from a world of 3"}),
    [](const auto& info) { return std::string(info.param.name); });

}  // namespace
