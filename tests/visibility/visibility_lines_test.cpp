/*
 * Runs the parser and the whole-run check of visibility lines on hand-written text, without
 * starting a program. One table feeds single lines to parse_visibility_line and compares every
 * field that comes back. The other starts from a transcript that keeps all the rules, makes one
 * edit to a copy and looks for the resulting fault in the text check_sync_run reports. Both tables
 * also hold cases at the edge of a rule, so a check that grows too strict fails here as well as
 * one that grows too lax.
 */
#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "visibility_lines.hpp"

namespace {

using Lines = std::vector<std::string>;

// Puts each fault on its own line. No faults give an empty string, so comparing with "" makes a
// failing test print the faults themselves and not just a count.
std::string joined(const std::vector<std::string>& faults) {
  std::string text;
  for (const auto& f : faults) text += f + "\n";
  return text;
}

// One line and what the parser must make of it. Fields that a kind does not carry are expected at
// their zero defaults, and they are compared too. With no kind, the remaining fields are not
// looked at.
struct Printed {
  const char* line;
  std::optional<VisibilityLineKind> kind;  // nullopt: no known format
  int tid;
  int value;
  std::int64_t microseconds;
  bool negative;
};

class ParseVisibilityLine : public ::testing::TestWithParam<Printed> {};

TEST_P(ParseVisibilityLine, ReadsTheFieldsOfExactlyTheFourFormats) {
  const Printed& p = GetParam();
  const auto line = parse_visibility_line(p.line);
  // Has to be fatal: the checks below dereference both optionals, which is valid only when both
  // hold a value.
  ASSERT_EQ(line.has_value(), p.kind.has_value()) << p.line;
  if (!line) return;
  EXPECT_EQ(line->kind, *p.kind);
  EXPECT_EQ(line->tid, p.tid);
  EXPECT_EQ(line->value, p.value);
  EXPECT_EQ(line->microseconds, p.microseconds);
  // Checked apart from the microseconds, which drop the sign: "-0.000000" reads as 0 with negative
  // set.
  EXPECT_EQ(line->negative, p.negative);
}

using K = VisibilityLineKind;
// Times are expected as whole microseconds: 12.345678 becomes 12 * 1,000,000 + 345,678 =
// 12'345'678.
INSTANTIATE_TEST_SUITE_P(
    Lines, ParseVisibilityLine,
    ::testing::Values(
        Printed{"Before - The tid is 12 and the array A[9] is 22 ", K::before, 12, 22, 0, false},
        Printed{"After - The tid is 0 and the array A[9] is 999 ", K::after, 0, 999, 0, false},
        Printed{"Barrier time[7] is 12.345678 seconds", K::barrier_wait, 7, 0, 12'345'678, false},
        Printed{"Barrier time[3] is 0.000001 seconds", K::barrier_wait, 3, 0, 1, false},
        Printed{"Barrier time[3] is -0.000000 seconds", K::barrier_wait, 3, 0, 0, true},
        Printed{"Execution time is 0.020000 seconds", K::total, 0, 0, 20'000, false},
        // The trailing blank belongs to the before and after formats, and the
        // barrier and total lines have none.
        Printed{"Before - The tid is 1 and the array A[9] is 22", std::nullopt, 0, 0, 0, false},
        Printed{"After - The tid is 1 and the array A[9] is 999  ", std::nullopt, 0, 0, 0, false},
        Printed{"Barrier time[1] is 0.000001 seconds ", std::nullopt, 0, 0, 0, false},
        // "%f" always has six decimals.
        Printed{"Execution time is 0.02 seconds", std::nullopt, 0, 0, 0, false},
        Printed{"Execution time is 1e-05 seconds", std::nullopt, 0, 0, 0, false},
        Printed{"Barrier time [1] is 0.000001 seconds", std::nullopt, 0, 0, 0, false}));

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

TEST(CheckSyncRun, AcceptsAWellFormedRunInAnyThreadOrder) {
  const SyncRunCheck check = check_sync_run(kTeamOfThree, 3, 3);
  EXPECT_EQ(check.team_size, 3);
  EXPECT_EQ(joined(check.faults), "");

  // A team of one prints exactly these four lines.
  const Lines solo = {"Before - The tid is 0 and the array A[9] is 22 ", "Barrier time[0] is 0.000000 seconds",
                      "After - The tid is 0 and the array A[9] is 999 ", "Execution time is 0.000000 seconds"};
  // Equal times of zero pass, since the total only has to reach the longest barrier time less 1
  // us.
  EXPECT_EQ(joined(check_sync_run(solo, 1, 1).faults), "");
}

// One edit to the well-formed run and the fault it must bring out.
struct Broken {
  const char* name;
  std::function<void(Lines&)> edit;
  const char* fault;  // a text the list of faults must contain ("" : none)
  // Three matches the unedited run; a case overrides it to make the team size itself the fault.
  std::optional<int> expected_team = 3;
};

class CheckSyncRunFinds : public ::testing::TestWithParam<Broken> {};

TEST_P(CheckSyncRunFinds, TheFaultMadeInAWellFormedRun) {
  // A copy, because every case starts from the same shared transcript.
  Lines lines = kTeamOfThree;
  GetParam().edit(lines);
  const std::string faults = joined(check_sync_run(lines, GetParam().expected_team, 3).faults);
  // An empty text is found in any string, so a case that expects no fault needs an exact
  // comparison.
  if (std::string(GetParam().fault).empty()) {
    EXPECT_EQ(faults, "");
  } else {
    // Looks for a part only, as one edit can break several rules: giving thread 2's before line to
    // tid 1 also leaves tid 2 without one.
    EXPECT_NE(faults.find(GetParam().fault), std::string::npos) << faults;
  }
}

void swap_lines(Lines& lines, std::size_t a, std::size_t b) { std::swap(lines[a], lines[b]); }

// The longest barrier time is 515 us, so the two totals straddle the allowance: 513 + 1 is below
// 515 and a fault, 514 + 1 is not. A line of unknown format ends the check early, so those cases
// report format faults alone. The emptied run still gets its team size checked, against a maximum
// of 3.
INSTANTIATE_TEST_SUITE_P(
    Edits, CheckSyncRunFinds,
    ::testing::Values(
        Broken{"missing_after_line", [](Lines& l) { l.erase(l.begin() + 8); }, "tid 1 lacks an after line"},
        Broken{"missing_barrier_line", [](Lines& l) { l.erase(l.begin() + 6); }, "tid 1 lacks a barrier wait line"},
        Broken{"second_before_line",
               [](Lines& l) { l[2] = "Before - The tid is 1 and the array A[9] is 22 "; },
               "tid 1 has a second line"},
        Broken{"tid_beyond_team",
               [](Lines& l) { l[8] = "After - The tid is 3 and the array A[9] is 999 "; },
               "tid 3 outside the team"},
        Broken{"before_line_after_barrier", [](Lines& l) { swap_lines(l, 2, 3); }, "a before line (line 4)"},
        Broken{"after_ahead_of_own_barrier_line", [](Lines& l) { swap_lines(l, 6, 8); },
               "tid 1 prints its after line ahead"},
        Broken{"thread0_saw_its_own_store_early",
               [](Lines& l) { l[1] = "Before - The tid is 0 and the array A[9] is 999 "; },
               "tid 0 read 999 before the barrier"},
        Broken{"other_value_before",
               [](Lines& l) { l[0] = "Before - The tid is 1 and the array A[9] is 0 "; },
               "tid 1 read 0 before the barrier"},
        Broken{"stale_value_after",
               [](Lines& l) { l[5] = "After - The tid is 2 and the array A[9] is 22 "; },
               "tid 2 read 22 after the barrier"},
        Broken{"negative_barrier_time", [](Lines& l) { l[4] = "Barrier time[0] is -0.000001 seconds"; },
               "tid 0 has a negative barrier time"},
        Broken{"total_below_longest_barrier", [](Lines& l) { l[9] = "Execution time is 0.000513 seconds"; },
               "below the longest barrier time of 515 us"},
        // Each figure is rounded to the microsecond on its own.
        Broken{"total_one_rounding_step_below", [](Lines& l) { l[9] = "Execution time is 0.000514 seconds"; }, ""},
        Broken{"total_not_last", [](Lines& l) { swap_lines(l, 8, 9); }, "expected one total line, last"},
        Broken{"total_missing", [](Lines& l) { l.pop_back(); }, "found 0"},
        Broken{"format_without_trailing_blank",
               [](Lines& l) { l[0] = "Before - The tid is 1 and the array A[9] is 22"; }, "line 1 has no known format"},
        Broken{"stray_line", [](Lines& l) { l.insert(l.begin() + 3, ""); }, "line 4 has no known format"},
        Broken{"team_smaller_than_expected", [](Lines&) {}, "team of 3, expected 4", 4},
        Broken{"empty_output", [](Lines& l) { l.clear(); }, "team of 0 outside 1 .. 3"}),
    [](const auto& info) { return std::string(info.param.name); });

}  // namespace
