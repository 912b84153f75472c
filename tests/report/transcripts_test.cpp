// Whole transcripts of sync-visibility and of rank-total under mpirun
// --tag-output, each made to break one rule the program keeps, read as
// bench-report reads them: parsed, then validated. Every fault must be named.

#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "program_output.hpp"

namespace {

using suite::Program;
using Lines = std::vector<std::string>;

// Ends each line with a newline, the last one too. An empty list therefore gives an empty text,
// while a list holding "" gives a blank line; empty_output and stray_line depend on these being
// different.
std::string text_of(const Lines& lines) {
  std::string text;
  for (const auto& line : lines) {
    text += line + "\n";
  }
  return text;
}

// A well-formed run of a team of three: thread 2 happened to read the new
// value before the barrier, thread 0 arrived last and waited for nobody.
const Lines kTeamOfThree = {
    "Before - The tid is 1 and the array A[9] is 22 ",
    "Before - The tid is 0 and the array A[9] is 22 ",
    "Before - The tid is 2 and the array A[9] is 999 ",
    "Barrier time[2] is 0.000410 seconds",
    "Barrier time[0] is 0.000002 seconds",
    "After - The tid is 2 and the array A[9] is 999 ",
    "Barrier time[1] is 0.000515 seconds",
    "After - The tid is 0 and the array A[9] is 999 ",
    "After - The tid is 1 and the array A[9] is 999 ",
    "Execution time is 0.001200 seconds",
};

// The lines of the threads are mixed on purpose: thread 2 prints its after line while thread 1 has
// yet to print its barrier time. What must hold is the order within one thread, and all before
// lines ahead of the first barrier time.
TEST(SyncVisibilityTranscript, AWellFormedRunInAnyThreadOrderReads) {
  const ReadRun team = read_run(Program::sync_visibility, text_of(kTeamOfThree), 3);
  EXPECT_EQ(joined(team.faults), "");
  // Stops the test here when nothing was read, because the next statement dereferences output.
  ASSERT_TRUE(team.output);
  EXPECT_EQ(std::get<report::SyncVisibilityOutput>(*team.output).before.size(), 3u);

  // A team of one prints exactly these four lines.
  const Lines solo = {"Before - The tid is 0 and the array A[9] is 22 ",
                      "Barrier time[0] is 0.000000 seconds",
                      "After - The tid is 0 and the array A[9] is 999 ",
                      "Execution time is 0.000000 seconds"};
  // With a team of one there is no other thread to wait for, so a barrier time and a total of zero
  // are both accepted.
  EXPECT_EQ(joined(read_run(Program::sync_visibility, text_of(solo), 1).faults), "");
}

// One edit of kTeamOfThree and the fault it must cause. The edit changes the lines in place, so a
// case states just what differs from the good run.
struct BrokenSync {
  const char* name;
  // Gets a copy of the good run, so it may erase, insert or clear lines without touching the other
  // cases.
  std::function<void(Lines&)> edit;
  const char* fault;  // a text the list of faults must contain ("": none)
  int team = 3;       // what the validator is told
};

class SyncVisibilityTranscriptFaults : public ::testing::TestWithParam<BrokenSync> {};

// Looks for the fault as a part of the joined list, so one edit may cause further faults without
// failing the case. On failure the whole list is printed.
TEST_P(SyncVisibilityTranscriptFaults, AreNamed) {
  Lines lines = kTeamOfThree;
  GetParam().edit(lines);
  const std::string faults =
      joined(read_run(Program::sync_visibility, text_of(lines), GetParam().team).faults);
  // An empty fault needs its own branch: find("") succeeds at position 0 of any text, so the
  // search below would pass even for a run with faults.
  if (std::string(GetParam().fault).empty()) {
    EXPECT_EQ(faults, "");
  } else {
    EXPECT_NE(faults.find(GetParam().fault), std::string::npos) << faults;
  }
}

void swap_lines(Lines& lines, std::size_t a, std::size_t b) { std::swap(lines[a], lines[b]); }

INSTANTIATE_TEST_SUITE_P(
    Edits, SyncVisibilityTranscriptFaults,
    ::testing::Values(
        BrokenSync{"missing_after_line", [](Lines& l) { l.erase(l.begin() + 8); },
                   "2 after lines for a team of 3"},
        // Thread 1's after line then has no barrier time ahead of it.
        BrokenSync{"missing_barrier_line", [](Lines& l) { l.erase(l.begin() + 6); },
                   "line 8 is not in order: an after line ahead of its thread's barrier time"},
        BrokenSync{"second_before_line",
                   [](Lines& l) { l[2] = "Before - The tid is 1 and the array A[9] is 22 "; },
                   "before line with tid 1 in a team of 3"},
        BrokenSync{"tid_beyond_team",
                   [](Lines& l) {
                     // Both later lines of thread 1 get the new number together, so that tid 3
                     // still has its barrier time ahead of its after line. What remains is a
                     // number past the end, as a team of 3 has tids 0 to 2.
                     l[6] = "Barrier time[3] is 0.000515 seconds";
                     l[8] = "After - The tid is 3 and the array A[9] is 999 ";
                   },
                   "barrier time line with tid 3 in a team of 3"},
        BrokenSync{"before_line_after_barrier", [](Lines& l) { swap_lines(l, 2, 3); },
                   "line 4 is not in order: a before line after the barrier"},
        BrokenSync{"after_ahead_of_own_barrier_line", [](Lines& l) { swap_lines(l, 6, 8); },
                   "line 7 is not in order: an after line ahead of its thread's barrier time"},
        BrokenSync{"thread0_saw_its_own_store_early",
                   [](Lines& l) { l[1] = "Before - The tid is 0 and the array A[9] is 999 "; },
                   "thread 0 sees 22 before, the others 22 or 999: tid 0 saw 999"},
        BrokenSync{"other_value_before",
                   [](Lines& l) { l[0] = "Before - The tid is 1 and the array A[9] is 0 "; },
                   "tid 1 saw 0"},
        BrokenSync{"stale_value_after",
                   [](Lines& l) { l[5] = "After - The tid is 2 and the array A[9] is 22 "; },
                   "every thread sees 999 after the barrier: tid 2 saw 22"},
        BrokenSync{"negative_barrier_time",
                   [](Lines& l) { l[4] = "Barrier time[0] is -0.000001 seconds"; },
                   "line 5 is not a before, barrier time or after line"},
        BrokenSync{"total_below_longest_barrier",
                   [](Lines& l) { l[9] = "Execution time is 0.000513 seconds"; },
                   "total 513 us below the barrier time of 515 us of tid 1"},
        // Each figure is rounded to the microsecond on its own.
        BrokenSync{"total_one_rounding_step_below",
                   [](Lines& l) { l[9] = "Execution time is 0.000514 seconds"; }, ""},
        BrokenSync{"total_not_last", [](Lines& l) { swap_lines(l, 8, 9); },
                   "line 9 is not in order: the \"Execution time\" line comes last"},
        BrokenSync{"total_missing", [](Lines& l) { l.pop_back(); },
                   "line 9 is not the \"Execution time\" line, which comes last"},
        BrokenSync{"format_without_trailing_blank",
                   [](Lines& l) { l[0] = "Before - The tid is 1 and the array A[9] is 22"; },
                   "line 1 is not a before, barrier time or after line"},
        BrokenSync{"stray_line", [](Lines& l) { l.insert(l.begin() + 3, ""); },
                   "line 4 is not a before, barrier time or after line"},
        BrokenSync{"team_smaller_than_expected", [](Lines&) {}, "3 before lines for a team of 4", 4},
        BrokenSync{"empty_output", [](Lines& l) { l.clear(); }, "sync-visibility: printed nothing"}),
    [](const auto& info) { return std::string(info.param.name); });

// The tag has the form [job,rank]<stream>:text. The text itself holds a colon here, so this also
// shows that the split is made at the colon of the tag and the rest is kept whole.
TEST(TaggedLine, SplitsJobRankStreamAndText) {
  const auto line = report::parse_tagged_line("[1,12]<stdout>:Total Sum: 7");
  // The result is dereferenced below, so a line that fails to parse must end the test here.
  ASSERT_TRUE(line);
  EXPECT_EQ(line->job, 1);
  EXPECT_EQ(line->rank, 12);
  EXPECT_EQ(line->stream, "stdout");
  EXPECT_EQ(line->text, "Total Sum: 7");
  // A stderr line parses like any other. Refusing it is left to the reading of the rank-total
  // transcript, which the line_on_stderr case covers.
  EXPECT_EQ(report::parse_tagged_line("[1,2]<stderr>:warning")->stream, "stderr");
  // In turn: no tag at all, a stream other than stdout and stderr, a negative job, a missing rank,
  // and a blank in place of the comma.
  for (const char* untagged : {"Total Sum: 7", "[1,0]<stdin>:x", "[-1,0]<stdout>:x",
                               "[1,]<stdout>:x", "[1 0]<stdout>:x"}) {
    EXPECT_FALSE(report::parse_tagged_line(untagged)) << untagged;
  }
}

// A good run of three ranks, with the ranks' lines interleaved as mpirun
// forwards them.
const Lines kGoodRunOfThree = {
    "[1,2]<stdout>:Computation Time[2]: 0.000301 seconds",
    "[1,0]<stdout>:Computation Time[0]: 0.000290 seconds",
    "[1,1]<stdout>:Computation Time[1]: 0.000288 seconds",
    "[1,2]<stdout>:Communication Time[2]: 0.000022 seconds",
    "[1,1]<stdout>:Communication Time[1]: 0.000031 seconds",
    "[1,0]<stdout>:Total Sum: 4499998500000",
};

TEST(RankTotalTranscript, AGoodRunInAnyInterleavingReads) {
  // The total is the sum of 0 to 2999999, a million numbers per rank: 3000000 x 2999999 / 2 =
  // 4499998500000.
  EXPECT_EQ(joined(read_run(Program::rank_total, text_of(kGoodRunOfThree), 3, true).faults), "");
  // A world of one has no sender, so rank 0's computation line is followed directly by its total,
  // 1000000 x 999999 / 2 = 499999500000. The job number is 4 here, as it need not be 1 but just
  // the same on all lines.
  EXPECT_EQ(joined(read_run(Program::rank_total,
                            text_of({"[4,0]<stdout>:Computation Time[0]: 0.000266 seconds",
                                     "[4,0]<stdout>:Total Sum: 499999500000"}),
                            1, true)
                       .faults),
            "");
}

// One rule broken per transcript, each a fault the program could make.
struct BrokenRanks {
  const char* name;
  // The world size the reader is told. It is 3 in every case but lines_of_a_rank_swapped, which
  // brings its own transcript of two ranks.
  int world_size;
  Lines lines;
  const char* fault;  // a part of a fault that must be named
};

class RankTotalTranscriptFaults : public ::testing::TestWithParam<BrokenRanks> {};

// Other faults may stand beside the expected one, since a part of the list is enough. There is no
// branch for good runs as in the sync test, so each case must name a fault that is not empty; an
// empty one would match anything.
TEST_P(RankTotalTranscriptFaults, AreNamed) {
  const BrokenRanks& run = GetParam();
  const std::string faults =
      joined(read_run(Program::rank_total, text_of(run.lines), run.world_size, true).faults);
  EXPECT_NE(faults.find(run.fault), std::string::npos) << faults;
}

Lines replaced(std::size_t index, std::string line) {
  Lines lines = kGoodRunOfThree;
  lines[index] = std::move(line);
  return lines;
}

Lines with(std::string line) {
  Lines lines = kGoodRunOfThree;
  lines.push_back(std::move(line));
  return lines;
}

Lines without(std::size_t index) {
  Lines lines = kGoodRunOfThree;
  // Iterator offsets are signed, so the unsigned index is converted explicitly.
  lines.erase(lines.begin() + static_cast<std::ptrdiff_t>(index));
  return lines;
}

INSTANTIATE_TEST_SUITE_P(
    Transcripts, RankTotalTranscriptFaults,
    ::testing::Values(
        BrokenRanks{"wrong_total", 3, replaced(5, "[1,0]<stdout>:Total Sum: 4499998499999"),
                    "one Total Sum of 4499998500000: Total Sum 4499998499999"},
        // The total of the ranks without rank 0's own partial sum.
        BrokenRanks{"total_without_rank_0", 3,
                    replaced(5, "[1,0]<stdout>:Total Sum: 3999999000000"),
                    "one Total Sum of 4499998500000: Total Sum 3999999000000"},
        BrokenRanks{"total_of_a_world_of_two", 3,
                    replaced(5, "[1,0]<stdout>:Total Sum: 1999999000000"),
                    "one Total Sum of 4499998500000: Total Sum 1999999000000"},
        BrokenRanks{"communication_line_for_rank_0", 3,
                    replaced(5, "[1,0]<stdout>:Communication Time[0]: 0.000001 seconds"),
                    "a communication line of rank 0"},
        BrokenRanks{"total_on_a_sender", 3, replaced(4, "[1,1]<stdout>:Total Sum: 4499998500000"),
                    "line 5 is not rank 0's second line"},
        BrokenRanks{"extra_total_on_a_sender", 3, with("[1,1]<stdout>:Total Sum: 4499998500000"),
                    "line 7 is not rank 0's second line"},
        BrokenRanks{"sender_with_no_communication_line", 3, without(3),
                    "one communication line per rank but 0: 1 communication lines"},
        BrokenRanks{"lines_of_a_rank_swapped", 2,
                    {"[1,0]<stdout>:Computation Time[0]: 0.000290 seconds",
                     "[1,1]<stdout>:Communication Time[1]: 0.000031 seconds",
                     "[1,1]<stdout>:Computation Time[1]: 0.000288 seconds",
                     "[1,0]<stdout>:Total Sum: 1999999000000"},
                    "line 2 is not the second line of the rank it names"},
        BrokenRanks{"another_ranks_number", 3,
                    replaced(2, "[1,1]<stdout>:Computation Time[2]: 0.000288 seconds"),
                    "line 3 is not the first line of the rank it names"},
        BrokenRanks{"time_not_in_fixed_notation", 3,
                    replaced(3, "[1,2]<stdout>:Communication Time[2]: 2.2e-05 seconds"),
                    "line 4 is not a computation, communication or total line"},
        BrokenRanks{"untagged_line", 3, with("Total Sum: 4499998500000"),
                    "line 7 is not a line tagged"},
        BrokenRanks{"line_on_stderr", 3, with("[1,2]<stderr>:warning"),
                    "line 7 is not a line tagged"},
        BrokenRanks{"rank_outside_the_world", 3,
                    with("[1,3]<stdout>:Computation Time[3]: 0.000288 seconds"),
                    "a second or foreign computation line of rank 3"},
        BrokenRanks{"second_job", 3,
                    replaced(0, "[2,2]<stdout>:Computation Time[2]: 0.000301 seconds"),
                    "line 2 is not a line of the job of line 1"},
        BrokenRanks{"line_missing", 3, without(1), "line 5 is not rank 0's second line"}),
    [](const auto& info) { return std::string(info.param.name); });

}  // namespace
