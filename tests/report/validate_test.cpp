/*
 * Checks what bench-report concludes from a program's output once it has been parsed. Each text
 * goes through the real parser first, and the parsed output then goes to validate_run for the
 * rules of its program or to validate_sums for the exact digits of its sums. A third group skips
 * the parser and hands readings straight to sums_agree, which compares sums across programs. The
 * fixtures are texts that parse well but may break a rule, so a failure points at the validation
 * and not at the reading.
 */
#include <gtest/gtest.h>

#include <string>

#include "report/analysis/validation.hpp"
#include "report/records/parse_lines.hpp"
#include "report/records/parse_output.hpp"
#include "report/records/validate.hpp"

namespace {

using namespace report;

// Turns a fixture into the validators' input. A text that does not parse is a mistake in the
// fixture and fails the test with the parser's message.
ProgramOutput parsed(Program program, const std::string& text) {
  const ParsedOutput result = parse_program_output(program, text);
  // EXPECT and not ASSERT, because gtest's ASSERT macros return without a value and so cannot be
  // used in a function that returns one.
  EXPECT_TRUE(result.output) << result.error;
  // Falls back to an empty output, so the caller can go on after the failure above instead of
  // reading an optional that holds nothing.
  return result.output.value_or(ProgramOutput{});
}

// The names of the failed checks, each without its run label.
std::vector<std::string> failed_checks(const std::vector<Check>& checks) {
  std::vector<std::string> names;
  for (const auto& check : checks) {
    if (!check.passed) {
      // Cuts after the first ": ", so the run label must not contain that pair itself. Check names
      // need such a label for the cut to work.
      names.push_back(check.name.substr(check.name.find(": ") + 2));
    }
  }
  return names;
}

// An output, the setting it is checked against and the checks it must fail. Text and setting are
// independent, so a good text with another setting serves as a fault of its own.
struct RunFixture {
  const char* name;
  Program program;
  // The thread count, the highest thread count of a sweep, or the number of ranks, depending on
  // the program.
  int setting;
  std::string text;
  std::vector<std::string> failed;  // empty for good output
};

class RunValidation : public ::testing::TestWithParam<RunFixture> {};

// The failed names must match as a whole list, in the order the checks are made, so a fixture also
// proves that no other check fails.
TEST_P(RunValidation, FlagsExactlyTheFaultsOfTheFixture) {
  const RunFixture& f = GetParam();
  const auto checks = validate_run(f.program, f.setting, 1, parsed(f.program, f.text));
  // Without this, a good fixture would pass when no check had been made at all, since its list of
  // failures is empty too.
  EXPECT_FALSE(checks.empty());
  EXPECT_EQ(failed_checks(checks), f.failed);
}

// The closing bracket without an opening one belongs to the program's format, and strong_sweep
// below writes it too. The sums lie about 1084 above half the size, 0.002 %, well within the 0.1 %
// allowed.
const std::string kFixedGood =
    "Strong Scaling Size: 100000000)\n"
    "Threads: 1, Time: 0.096000 seconds, Sum: 50001084.285723\n"
    "Threads: 2, Time: 0.050000 seconds, Sum: 50001084.285745\n";
// Sizes grow with the thread count, and each result is near half of its own size: 9998722 against
// 10000000 is 0.013 % off. The digits differ from those in the sweep_grow cases of SumDigits,
// which does no harm because validate_run looks at the tolerance and not at the digits.
const std::string kGrowGood =
    "Weak Scaling start size: 10000000 \n"
    "Threads: 1, Size: 10000000, Time: 0.010000 seconds, Result: 5000377.119925\n"
    "Threads: 2, Size: 20000000, Time: 0.011000 seconds, Result: 9998722.407342\n";
// Thread 1 already reads 999 before the barrier, which is allowed for any thread but 0.
const std::string kSyncGood =
    "Before - The tid is 1 and the array A[9] is 999 \n"
    "Before - The tid is 0 and the array A[9] is 22 \n"
    "Barrier time[0] is 0.000010 seconds\n"
    "After - The tid is 0 and the array A[9] is 999 \n"
    "Barrier time[1] is 0.000001 seconds\n"
    "After - The tid is 1 and the array A[9] is 999 \n"
    "Execution time is 0.000200 seconds\n";
// Two ranks print 2P = 4 lines: a computation line each, one communication line from rank 1 and
// the total, the sum of 0 to 1999999. The lines carry no mpirun tags here.
const std::string kRanksGood =
    "Computation Time[0]: 0.000700 seconds\n"
    "Computation Time[1]: 0.000700 seconds\n"
    "Communication Time[1]: 0.000030 seconds\n"
    "Total Sum: 1999999000000\n";

// Most faulty texts are built to fail one check. In sweep_grow_wrapped_size the second result is
// also near half of the size printed beside it, so the size check fails alone. Some faults cannot
// be separated: kRanksGood read as a world of 3 has 4 lines instead of 6, 2 computation lines
// instead of 3, 1 communication line instead of 2 and the total of two ranks. In ranks_rank0_sends
// the communication line takes the place of the total, so the count of 2P lines still holds.
INSTANTIATE_TEST_SUITE_P(
    Fixtures, RunValidation,
    ::testing::Values(
        RunFixture{"sweep_fixed_good", Program::sweep_fixed, 2, kFixedGood, {}},
        RunFixture{"sweep_fixed_wrong_size", Program::sweep_fixed, 2,
                   "Strong Scaling Size: 10000000)\n"
                   "Threads: 1, Time: 0.096000 seconds, Sum: 50001084.285723\n"
                   "Threads: 2, Time: 0.050000 seconds, Sum: 50001084.285745\n",
                   {"size line says 100000000"}},
        RunFixture{"sweep_fixed_pass_missing", Program::sweep_fixed, 3, kFixedGood,
                   {"one pass per thread count 1..maximum"}},
        RunFixture{"sweep_fixed_passes_out_of_order", Program::sweep_fixed, 2,
                   "Strong Scaling Size: 100000000)\n"
                   "Threads: 2, Time: 0.050000 seconds, Sum: 50001084.285745\n"
                   "Threads: 1, Time: 0.096000 seconds, Sum: 50001084.285723\n",
                   {"one pass per thread count 1..maximum"}},
        RunFixture{"sweep_fixed_sum_off_half", Program::sweep_fixed, 2,
                   "Strong Scaling Size: 100000000)\n"
                   "Threads: 1, Time: 0.096000 seconds, Sum: 50001084.285723\n"
                   "Threads: 2, Time: 0.050000 seconds, Sum: 25000542.142872\n",
                   {"every Sum within 0.1 % of half the size"}},
        RunFixture{"sweep_grow_good", Program::sweep_grow, 2, kGrowGood, {}},
        RunFixture{"sweep_grow_wrapped_size", Program::sweep_grow, 2,
                   "Weak Scaling start size: 10000000 \n"
                   "Threads: 1, Size: 10000000, Time: 0.010000 seconds, Result: 5000377.119925\n"
                   "Threads: 2, Size: 10000000, Time: 0.011000 seconds, Result: 5000377.119925\n",
                   {"every Size is t x 10000000"}},
        RunFixture{"sweep_grow_result_of_half_the_data", Program::sweep_grow, 2,
                   "Weak Scaling start size: 10000000 \n"
                   "Threads: 1, Size: 10000000, Time: 0.010000 seconds, Result: 5000377.119925\n"
                   "Threads: 2, Size: 20000000, Time: 0.011000 seconds, Result: 5000377.119925\n",
                   {"every Result within 0.1 % of half its Size"}},
        RunFixture{"sweep_grow_wrong_header", Program::sweep_grow, 1,
                   "Weak Scaling start size: 1000000 \n"
                   "Threads: 1, Size: 10000000, Time: 0.010000 seconds, Result: 5000377.119925\n",
                   {"header says 10000000"}},
        RunFixture{"sync_good", Program::sync_visibility, 2, kSyncGood, {}},
        RunFixture{"sync_team_smaller_than_asked", Program::sync_visibility, 3, kSyncGood,
                   {"one before, barrier and after line per thread"}},
        RunFixture{"sync_thread_twice", Program::sync_visibility, 2,
                   "Before - The tid is 0 and the array A[9] is 22 \n"
                   "Before - The tid is 0 and the array A[9] is 22 \n"
                   "Barrier time[0] is 0.000010 seconds\n"
                   "Barrier time[1] is 0.000001 seconds\n"
                   "After - The tid is 0 and the array A[9] is 999 \n"
                   "After - The tid is 1 and the array A[9] is 999 \n"
                   "Execution time is 0.000200 seconds\n",
                   {"one before, barrier and after line per thread"}},
        RunFixture{"sync_thread0_saw_its_own_write", Program::sync_visibility, 1,
                   "Before - The tid is 0 and the array A[9] is 999 \n"
                   "Barrier time[0] is 0.000001 seconds\n"
                   "After - The tid is 0 and the array A[9] is 999 \n"
                   "Execution time is 0.000020 seconds\n",
                   {"thread 0 sees 22 before, the others 22 or 999"}},
        RunFixture{"sync_stale_after_barrier", Program::sync_visibility, 2,
                   "Before - The tid is 0 and the array A[9] is 22 \n"
                   "Before - The tid is 1 and the array A[9] is 22 \n"
                   "Barrier time[0] is 0.000010 seconds\n"
                   "Barrier time[1] is 0.000001 seconds\n"
                   "After - The tid is 0 and the array A[9] is 999 \n"
                   "After - The tid is 1 and the array A[9] is 22 \n"
                   "Execution time is 0.000200 seconds\n",
                   {"every thread sees 999 after the barrier"}},
        RunFixture{"sync_foreign_value", Program::sync_visibility, 2,
                   "Before - The tid is 0 and the array A[9] is 22 \n"
                   "Before - The tid is 1 and the array A[9] is 0 \n"
                   "Barrier time[0] is 0.000010 seconds\n"
                   "Barrier time[1] is 0.000001 seconds\n"
                   "After - The tid is 0 and the array A[9] is 999 \n"
                   "After - The tid is 1 and the array A[9] is 999 \n"
                   "Execution time is 0.000200 seconds\n",
                   {"thread 0 sees 22 before, the others 22 or 999"}},
        RunFixture{"solo_good", Program::solo_visibility, 1,
                   "Before - The tid is 0 and the array A[9] is 22 \n"
                   "After - The tid is 0 and the array A[9] is 999 \n"
                   "Execution time is 0.000001 seconds\n",
                   {}},
        RunFixture{"solo_no_write", Program::solo_visibility, 1,
                   "Before - The tid is 0 and the array A[9] is 22 \n"
                   "After - The tid is 0 and the array A[9] is 22 \n"
                   "Execution time is 0.000001 seconds\n",
                   {"tid 0 sees 999 after"}},
        RunFixture{"ranks_good", Program::rank_total, 2, kRanksGood, {}},
        RunFixture{"ranks_world_of_one", Program::rank_total, 1,
                   "Computation Time[0]: 0.000700 seconds\nTotal Sum: 499999500000\n", {}},
        RunFixture{"ranks_wrong_total", Program::rank_total, 2,
                   "Computation Time[0]: 0.000700 seconds\n"
                   "Computation Time[1]: 0.000700 seconds\n"
                   "Communication Time[1]: 0.000030 seconds\n"
                   "Total Sum: 499999500000\n",
                   {"one Total Sum of 1999999000000"}},
        RunFixture{"ranks_a_world_too_small", Program::rank_total, 3, kRanksGood,
                   {"2P lines", "one computation line per rank", "one communication line per rank but 0",
                    "one Total Sum of 4499998500000"}},
        RunFixture{"ranks_rank0_sends", Program::rank_total, 1,
                   "Computation Time[0]: 0.000700 seconds\nCommunication Time[0]: 0.000030 seconds\n",
                   {"one communication line per rank but 0", "one Total Sum of 499999500000"}},
        RunFixture{"ranks_two_totals", Program::rank_total, 1,
                   "Computation Time[0]: 0.000700 seconds\nTotal Sum: 499999500000\n"
                   "Total Sum: 499999500000\n",
                   {"2P lines", "one Total Sum of 499999500000"}}),
    [](const auto& info) { return std::string(info.param.name); });

// Readings from several programs and the result expected of each check, in order. An empty passed
// list means that no check may be made.
struct SumsCase {
  const char* name;
  std::vector<SumReading> readings;
  std::vector<bool> passed;  // same digits; within 1e-9
};

class SumsAgree : public ::testing::TestWithParam<SumsCase> {};

// Two checks are made when there is a one-thread sum: the one-thread sums must have the same
// digits, and the other sums must be within 1e-9 of the reference.
TEST_P(SumsAgree, ComparesOneThreadDigitsAndOtherSumsToRounding) {
  const auto checks = sums_agree(GetParam().readings);
  // Ends the test on a different count, because the loop indexes passed by the position of the
  // check.
  ASSERT_EQ(checks.size(), GetParam().passed.size());
  for (std::size_t i = 0; i < checks.size(); ++i) {
    EXPECT_EQ(checks[i].passed, GetParam().passed[i]) << checks[i].name << ": " << checks[i].detail;
  }
}

// Keeps the printed text beside its value: equal digits are a matter of the text, while closeness
// needs the number.
SumReading reading(const char* label, int threads, const char* text) {
  return SumReading{label, threads, text, std::stod(text)};
}

INSTANTIATE_TEST_SUITE_P(
    Readings, SumsAgree,
    ::testing::Values(
        SumsCase{"agree",
                 {reading("seq-sum", 1, "50001084.285723"), reading("omp-sum t=1", 1, "50001084.285723"),
                  reading("omp-sum t=2", 2, "50001084.285745"),
                  reading("sweep-fixed t=16", 16, "50001084.285734")},
                 {true, true}},
        // One digit apart at t = 1 is a different chain of additions.
        SumsCase{"one_thread_digits_differ",
                 {reading("seq-sum", 1, "50001084.285723"), reading("sweep-fixed t=1", 1, "50001084.285724")},
                 {false, true}},
        // 0.06 on 5e7 is above 1e-9 relative (0.05).
        SumsCase{"team_sum_beyond_rounding",
                 {reading("seq-sum", 1, "50001084.285723"), reading("omp-sum t=4", 4, "50001084.345723")},
                 {true, false}},
        // Without a one-thread sum there is nothing to compare against.
        SumsCase{"no_reference", {reading("omp-sum t=4", 4, "50001084.285732")}, {}}),
    [](const auto& info) { return std::string(info.param.name); });

}  // namespace

namespace {

// A run's printed sums against what its team size gives, fed as the
// program prints them. The digits for t = 1, 2, 3, 4 are glibc's, as the
// suite's sums are known to print them; t = 7 and 15 as omp-sum printed
// them at those teams; sweep-grow's as it printed them to a maximum of 3.
struct DigitsCase {
  const char* name;
  Program program;
  // The team size for omp-sum and the highest team size for a sweep, whose text must then hold one
  // sum for each size from 1 up to it.
  int setting;
  std::string text;
  std::string fault;  // the detail of the failed check; empty when it passes
};

// Takes the sum as text, so the digits reach the parser exactly as the case gives them, with no
// rounding on the way.
std::string parallel_sum_line(const char* sum) {
  return std::string("Parallel sum: ") + sum + ", Time: 0.010000 seconds\n";
}

// The position in the list decides the thread count: sums[0] is the pass with one thread. The list
// must therefore start at one thread and leave none out.
std::string strong_sweep(const std::vector<const char*>& sums) {
  std::string text = "Strong Scaling Size: 100000000)\n";
  for (std::size_t i = 0; i < sums.size(); ++i) {
    text += "Threads: " + std::to_string(i + 1) + ", Time: 0.010000 seconds, Sum: " + sums[i] + "\n";
  }
  return text;
}

// Like strong_sweep, but each pass also prints a size that grows with it: the third result goes
// with 3 threads and a size of 30000000.
std::string weak_sweep(const std::vector<const char*>& results) {
  std::string text = "Weak Scaling start size: 10000000 \n";
  for (std::size_t i = 0; i < results.size(); ++i) {
    text += "Threads: " + std::to_string(i + 1) + ", Size: " + std::to_string((i + 1) * 10000000) +
            ", Time: 0.010000 seconds, Result: " + results[i] + "\n";
  }
  return text;
}

class SumDigits : public ::testing::TestWithParam<DigitsCase> {};

// One check covers the whole run, even a sweep of several passes, and its detail is compared in
// full and not as a part. The wording of a fault is therefore fixed by these cases.
TEST_P(SumDigits, PassOnlyTheDigitsOfTheRunsTeamSize) {
  const DigitsCase& c = GetParam();
  // Built anew for each case, so nothing held in it passes from one case to the next.
  ExpectedSums expected;
  const auto checks = validate_sums(c.program, c.setting, 1, parsed(c.program, c.text), expected);
  // Guards the uses of checks[0] below.
  ASSERT_EQ(checks.size(), 1u);
  // The fault serves twice: whether it is empty gives the expected result, and its text gives the
  // expected detail.
  EXPECT_EQ(checks[0].passed, c.fault.empty()) << checks[0].detail;
  EXPECT_EQ(checks[0].detail, c.fault);
  EXPECT_EQ(checks[0].name.substr(checks[0].name.find(": ") + 2),
            "every printed sum is the digits of its team size");
}

INSTANTIATE_TEST_SUITE_P(
    Runs, SumDigits,
    ::testing::Values(
        DigitsCase{"seq_sum", Program::seq_sum, 1,
                   "Sequential sum: 50001084.285723, Time: 0.096000 seconds\n", ""},
        DigitsCase{"omp_sum_t1", Program::omp_sum, 1, parallel_sum_line("50001084.285723"), ""},
        DigitsCase{"omp_sum_t2", Program::omp_sum, 2, parallel_sum_line("50001084.285745"), ""},
        DigitsCase{"omp_sum_t3", Program::omp_sum, 3, parallel_sum_line("50001084.285738"), ""},
        DigitsCase{"omp_sum_t4", Program::omp_sum, 4, parallel_sum_line("50001084.285732"), ""},
        DigitsCase{"omp_sum_t7", Program::omp_sum, 7, parallel_sum_line("50001084.285736"), ""},
        DigitsCase{"omp_sum_t15", Program::omp_sum, 15, parallel_sum_line("50001084.285736"), ""},
        // A team of four that ran as one thread: within 1e-9 of the others,
        // but not the digits of four.
        DigitsCase{"omp_sum_t4_ran_as_one", Program::omp_sum, 4, parallel_sum_line("50001084.285723"),
                   "t=4 printed 50001084.285723, a team of 4 threads gives 50001084.285732: the sum "
                   "of a 1-thread team"},
        DigitsCase{"omp_sum_t4_last_digit", Program::omp_sum, 4, parallel_sum_line("50001084.285731"),
                   "t=4 printed 50001084.285731, a team of 4 threads gives 50001084.285732"},
        DigitsCase{"omp_sum_t3_ran_as_two", Program::omp_sum, 3, parallel_sum_line("50001084.285745"),
                   "t=3 printed 50001084.285745, a team of 3 threads gives 50001084.285738: the sum "
                   "of a 2-thread team"},
        DigitsCase{"seq_sum_last_digit", Program::seq_sum, 1,
                   "Sequential sum: 50001084.285724, Time: 0.096000 seconds\n",
                   "t=1 printed 50001084.285724, a team of 1 thread gives 50001084.285723"},
        DigitsCase{"sweep_fixed_to_4", Program::sweep_fixed, 4,
                   strong_sweep({"50001084.285723", "50001084.285745", "50001084.285738",
                                 "50001084.285732"}),
                   ""},
        // Every team one thread: the flat sweep names its first wrong pass.
        DigitsCase{"sweep_fixed_flat", Program::sweep_fixed, 4,
                   strong_sweep({"50001084.285723", "50001084.285723", "50001084.285723",
                                 "50001084.285723"}),
                   "t=2 printed 50001084.285723, a team of 2 threads gives 50001084.285745: the sum "
                   "of a 1-thread team"},
        DigitsCase{"sweep_grow_to_3", Program::sweep_grow, 3,
                   weak_sweep({"5000335.260518", "9999323.857357", "15001525.696653"}), ""},
        // Pass 3's own array summed by one thread.
        DigitsCase{"sweep_grow_pass_3_ran_as_one", Program::sweep_grow, 3,
                   weak_sweep({"5000335.260518", "9999323.857357", "15001525.696650"}),
                   "t=3 printed 15001525.696650, a team of 3 threads gives 15001525.696653: the sum "
                   "of a 1-thread team"},
        DigitsCase{"sweep_grow_pass_1_last_digit", Program::sweep_grow, 1,
                   weak_sweep({"5000335.260519"}),
                   "t=1 printed 5000335.260519, a team of 1 thread gives 5000335.260518"}),
    [](const auto& info) { return std::string(info.param.name); });

// The programs that print no sum have no such check.
TEST(SumDigitsOfOtherPrograms, AreNotChecked) {
  ExpectedSums expected;
  // The text is a good solo-visibility run, so parsed reports nothing and the test rests on the
  // list being empty: no check is made, rather than one that passes.
  EXPECT_TRUE(validate_sums(Program::solo_visibility, 1, 1,
                            parsed(Program::solo_visibility,
                                   "Before - The tid is 0 and the array A[9] is 22 \n"
                                   "After - The tid is 0 and the array A[9] is 999 \n"
                                   "Execution time is 0.000001 seconds\n"),
                            expected)
                  .empty());
}

}  // namespace
