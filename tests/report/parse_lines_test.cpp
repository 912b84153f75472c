/*
 * Checks how the programs' printed lines are read back, first one line at a time and then as whole
 * outputs. Single lines go through a table of parsers that answer only yes or no, so one list of
 * good and nearly good lines can cover the different kinds; a separate test then looks at the
 * values those parsers return. Whole outputs go through parse_program_output, which yields either
 * a typed result or one message naming the program and, where a line is at fault, its number and
 * text. The strictness is the point: a changed blank or digit has to be noticed, not skipped.
 */
#include <gtest/gtest.h>

#include <functional>
#include <string>

#include "report/records/parse_lines.hpp"
#include "report/records/parse_output.hpp"
#include "report/results/schema.hpp"

namespace {

using namespace report;

// Every line kind behind one signature, so one table can hold them all.
const std::map<std::string, std::function<bool(std::string_view)>>& parsers() {
  // Built on the first call and kept, so it does not depend on the order in which global objects
  // are initialised. The parsers return different types; each lambda reduces its result to whether
  // there was one, which gives them a common signature.
  static const std::map<std::string, std::function<bool(std::string_view)>> table = {
      {"sequential", [](auto l) { return parse_sequential_line(l).has_value(); }},
      {"parallel", [](auto l) { return parse_parallel_line(l).has_value(); }},
      {"strong_size", [](auto l) { return parse_strong_size_line(l).has_value(); }},
      {"strong_pass", [](auto l) { return parse_strong_pass_line(l).has_value(); }},
      {"weak_header", [](auto l) { return parse_weak_header_line(l).has_value(); }},
      {"weak_pass", [](auto l) { return parse_weak_pass_line(l).has_value(); }},
      {"before", [](auto l) { return parse_before_line(l).has_value(); }},
      {"barrier", [](auto l) { return parse_barrier_line(l).has_value(); }},
      {"after", [](auto l) { return parse_after_line(l).has_value(); }},
      {"execution", [](auto l) { return parse_execution_line(l).has_value(); }},
      {"computation", [](auto l) { return parse_computation_line(l).has_value(); }},
      {"communication", [](auto l) { return parse_communication_line(l).has_value(); }},
      {"total_sum", [](auto l) { return parse_total_sum_line(l).has_value(); }},
  };
  return table;
}

// One line and whether its kind accepts it. The kind must be a key of parsers(), and the reason is
// there for the failure message.
struct LineCase {
  const char* kind;
  const char* line;
  bool valid;
  const char* why;
};

class LineKinds : public ::testing::TestWithParam<LineCase> {};

TEST_P(LineKinds, AcceptExactlyThePrintedText) {
  const LineCase& c = GetParam();
  // Uses at() because the map is const and because a misspelt kind then throws and fails the test,
  // rather than passing as a line that was refused.
  EXPECT_EQ(parsers().at(c.kind)(c.line), c.valid) << c.kind << " \"" << c.line << "\": " << c.why;
}

// Most refused rows are a good line changed in a single place, so a failure points at the rule
// that was lost. Blanks at the end depend on the kind: the weak_header, before and after lines
// require exactly one, while a barrier or sequential line must have none. Integers are tried at
// their edges, such as 2147483648, one more than a 32-bit int holds. Kinds repeat, so the index
// makes the test names unique; a row put in the middle renumbers those after it.
INSTANTIATE_TEST_SUITE_P(
    Lines, LineKinds,
    ::testing::Values(
        LineCase{"sequential", "Sequential sum: 50001084.285723, Time: 0.096753 seconds", true, "as printed"},
        LineCase{"sequential", "sequential sum: 50001084.285723, Time: 0.096753 seconds", false, "wrong text"},
        LineCase{"sequential", "Sequential sum: 50001084.285723,Time: 0.096753 seconds", false, "missing blank"},
        LineCase{"sequential", "Sequential sum: 50001084.285723, Time: 0.096753 seconds ", false, "trailing blank"},
        LineCase{"sequential", "Sequential sum: 50001084.285723, Time: 0.096753 seconds\r", false, "carriage return"},
        LineCase{"sequential", "Sequential sum: 50001084.28572, Time: 0.096753 seconds", false, "five decimals"},
        LineCase{"sequential", "Sequential sum: 50001084.2857231, Time: 0.096753 seconds", false, "seven decimals"},
        LineCase{"sequential", "Sequential sum: 5.000108e+07, Time: 0.096753 seconds", false, "exponent"},
        LineCase{"sequential", "Sequential sum: 50001084.285723, Time: -0.000001 seconds", false, "negative time"},
        LineCase{"sequential", "Parallel sum: 50001084.285723, Time: 0.096753 seconds", false, "the other program's line"},
        LineCase{"parallel", "Parallel sum: 50001084.285745, Time: 0.050537 seconds", true, "as printed"},
        LineCase{"parallel", "Parallel sum: +50001084.285745, Time: 0.050537 seconds", false, "plus sign"},
        LineCase{"parallel", "Parallel sum: 050001084.285745, Time: 0.050537 seconds", false, "leading zero"},
        LineCase{"parallel", "Parallel sum: 50001084.285745, Time: .050537 seconds", false, "no integer part"},
        LineCase{"strong_size", "Strong Scaling Size: 100000000)", true, "as printed, with its parenthesis"},
        LineCase{"strong_size", "Strong Scaling Size: 100000000", false, "parenthesis missing"},
        LineCase{"strong_size", "Strong Scaling Size: 100000000))", false, "trailing character"},
        LineCase{"strong_size", "Strong Scaling Size: 2147483648)", false, "beyond a 32-bit int"},
        LineCase{"strong_size", "Strong Scaling Size:100000000)", false, "missing blank"},
        LineCase{"strong_pass", "Threads: 1, Time: 0.097000 seconds, Sum: 50001084.285723", true, "as printed"},
        LineCase{"strong_pass", "Threads: 0, Time: 0.097000 seconds, Sum: 50001084.285723", false, "no team of 0"},
        LineCase{"strong_pass", "Threads: 1, Time: 0.097000 seconds, Sum: 50001084.285723x", false, "trailing character"},
        LineCase{"strong_pass", "Threads: 1, Time: 0.097000 seconds, Sum: 50001084.285723 ", false, "trailing blank"},
        LineCase{"strong_pass", "Threads: 1.0, Time: 0.097000 seconds, Sum: 50001084.285723", false, "%d as a fraction"},
        LineCase{"weak_header", "Weak Scaling start size: 10000000 ", true, "as printed, blank before the newline"},
        LineCase{"weak_header", "Weak Scaling start size: 10000000", false, "blank missing"},
        LineCase{"weak_header", "Weak Scaling start size: 10000000  ", false, "two blanks"},
        LineCase{"weak_pass", "Threads: 2, Size: 20000000, Time: 0.010000 seconds, Result: 10000372.123456", true, "as printed"},
        LineCase{"weak_pass", "Threads: 2, Size: 20000000, Time: 0.010000 seconds, Sum: 10000372.123456", false, "sweep-fixed's word"},
        LineCase{"weak_pass", "Threads: 2, Size: -20000000, Time: 0.010000 seconds, Result: 10000372.123456", false, "negative size"},
        LineCase{"weak_pass", "Threads: 2, Size: 99999999999, Time: 0.010000 seconds, Result: 10000372.123456", false, "beyond a 32-bit int"},
        LineCase{"before", "Before - The tid is 0 and the array A[9] is 22 ", true, "as printed, blank before the newline"},
        LineCase{"before", "Before - The tid is 0 and the array A[9] is 22", false, "blank missing"},
        LineCase{"before", "Before - The tid is -1 and the array A[9] is 22 ", false, "negative tid"},
        LineCase{"before", "Before - The tid is 00 and the array A[9] is 22 ", false, "leading zero"},
        LineCase{"before", "Before - the tid is 0 and the array A[9] is 22 ", false, "wrong text"},
        LineCase{"after", "After - The tid is 3 and the array A[9] is 999 ", true, "as printed"},
        LineCase{"after", "After - The tid is 3 and the array A[9] is 999 x", false, "trailing character"},
        LineCase{"after", "After - The tid is 3 and the array A[9] is -0 ", false, "printf never prints -0"},
        LineCase{"after", "After - The tid is 1 and the array A[9] is 999  ", false, "two blanks"},
        LineCase{"barrier", "Barrier time[3] is 0.000014 seconds", true, "as printed"},
        LineCase{"barrier", "Barrier time [3] is 0.000014 seconds", false, "extra blank"},
        LineCase{"barrier", "Barrier time[3] is -0.000000 seconds", false, "negative time"},
        LineCase{"barrier", "Barrier time[1] is 0.000001 seconds ", false, "trailing blank"},
        LineCase{"execution", "Execution time is 0.000153 seconds", true, "as printed"},
        LineCase{"execution", "Execution time is 0.000153 second", false, "wrong text"},
        LineCase{"execution", "Execution time is 0.02 seconds", false, "two decimals"},
        LineCase{"execution", "Execution time is 1e-05 seconds", false, "exponent"},
        LineCase{"computation", "Computation Time[1]: 0.000700 seconds", true, "as printed"},
        LineCase{"computation", "Computation Time[1] : 0.000700 seconds", false, "extra blank"},
        LineCase{"computation", "Computation Time[-1]: 0.000700 seconds", false, "negative rank"},
        LineCase{"communication", "Communication Time[1]: 0.000030 seconds", true, "as printed"},
        LineCase{"communication", "Communication Time[1]: 0.000030 seconds.", false, "trailing character"},
        LineCase{"total_sum", "Total Sum: 1999999000000", true, "as printed"},
        LineCase{"total_sum", "Total Sum: 9223372036854775807", true, "largest 64-bit value"},
        LineCase{"total_sum", "Total Sum: 9223372036854775808", false, "beyond 64 bits"},
        LineCase{"total_sum", "Total Sum: 1999999000000.000000", false, "%lld as a fraction"},
        LineCase{"total_sum", "Total Sum:1999999000000", false, "missing blank"}),
    [](const auto& info) { return std::string(info.param.kind) + "_" + std::to_string(info.index); });

// The typed values of one line of each kind, bit for bit: "%f" text parses
// to the double nearest it, which is what the literal gives too.
TEST(LineValues, AreReadIntoTheirFields) {
  // The parser returns an optional, so each block asserts that there is a value before it looks
  // inside; a refused line then stops the test instead of being dereferenced.
  const auto seq = parse_sequential_line("Sequential sum: 50001084.285723, Time: 0.096753 seconds");
  ASSERT_TRUE(seq);
  EXPECT_EQ(seq->sum, 50001084.285723);
  // The printed digits are kept beside the number, so the sum can also be compared or shown
  // exactly as the program wrote it.
  EXPECT_EQ(seq->sum_text, "50001084.285723");
  EXPECT_EQ(seq->seconds, 0.096753);

  // Has four numbers of differing types in one line, so two fields swapped in the parser would
  // show up here.
  const auto pass = parse_weak_pass_line(
      "Threads: 3, Size: 30000000, Time: 1.500000 seconds, Result: 15000123.000001");
  ASSERT_TRUE(pass);
  EXPECT_EQ(pass->threads, 3);
  EXPECT_EQ(pass->size, 30000000);
  EXPECT_EQ(pass->seconds, 1.5);
  // Fifteen significant digits, which a double still tells apart, so the last decimal counts in
  // this comparison.
  EXPECT_EQ(pass->result, 15000123.000001);
  EXPECT_EQ(pass->result_text, "15000123.000001");

  // A tid of two digits, and the blank at the end that this kind of line requires.
  const auto before = parse_before_line("Before - The tid is 14 and the array A[9] is 999 ");
  ASSERT_TRUE(before);
  EXPECT_EQ(before->tid, 14);
  EXPECT_EQ(before->value, 999);

  // Has the same fields as a before line and differs only in its first word, so tid and value are
  // checked for this parser as well.
  const auto after = parse_after_line("After - The tid is 0 and the array A[9] is 999 ");
  ASSERT_TRUE(after);
  EXPECT_EQ(after->tid, 0);
  EXPECT_EQ(after->value, 999);

  // Two digits before the point: the time is not limited to values below ten.
  const auto barrier = parse_barrier_line("Barrier time[7] is 12.345678 seconds");
  ASSERT_TRUE(barrier);
  EXPECT_EQ(barrier->tid, 7);
  EXPECT_EQ(barrier->seconds, 12.345678);
  EXPECT_EQ(parse_barrier_line("Barrier time[3] is 0.000001 seconds")->seconds, 0.000001);
  // This parser returns the number itself and not a struct, so the optional is compared directly
  // with a double; a refusal would be unequal to it.
  EXPECT_EQ(parse_execution_line("Execution time is 0.020000 seconds"), 0.02);

  // A negative time has the form of "%f" but is no time a run prints.
  const auto negative = match_format(suite::formats::barrier, "Barrier time[3] is -0.000000 seconds");
  ASSERT_TRUE(negative);
  // Index 0 is the thread number and index 1 the time. match_format looks only at the form and so
  // lets the minus sign through; it is parse_barrier_line that refuses the same text, as the table
  // above has it.
  EXPECT_EQ((*negative)[1].text, "-0.000000");

  const auto total = parse_total_sum_line("Total Sum: -9223372036854775808");
  ASSERT_TRUE(total);
  // The smallest value has no positive counterpart in a long long. A reader that took the digits
  // first and the sign afterwards would overflow here.
  EXPECT_EQ(*total, std::numeric_limits<long long>::min());

  // The largest 32-bit int is accepted; the table above refuses the number that follows it. The
  // closing parenthesis is part of the printed line, though nothing opens it.
  const auto size = parse_strong_size_line("Strong Scaling Size: 2147483647)");
  ASSERT_TRUE(size);
  EXPECT_EQ(*size, 2147483647);
}

// ---- whole outputs -----------------------------------------------------------

struct OutputCase {
  // Decides which lines are expected and in what order; its printed name also begins the error
  // message.
  Program program;
  const char* text;
  // Whether lines must carry the launcher's "[job,rank]<stdout>:" in front. When set, a line
  // without it is an error.
  bool tagged;
  const char* error;  // "" when the output reads
};

// Shares its name with a plain test further down only in part: that one is written with TEST, and
// this fixture serves the table.
class ProgramOutputs : public ::testing::TestWithParam<OutputCase> {};

TEST_P(ProgramOutputs, ReadInOrderOrNameTheProgramAndLine) {
  const OutputCase& c = GetParam();
  const ParsedOutput parsed = parse_program_output(c.program, c.text, c.tagged);
  // Wrapped in a string so that the content is tested and not the pointer.
  if (std::string(c.error).empty()) {
    EXPECT_TRUE(parsed.output.has_value()) << parsed.error;
  } else {
    EXPECT_FALSE(parsed.output.has_value());
    // The whole message is compared, including the line number, which counts from 1, and the
    // quoted line.
    EXPECT_EQ(parsed.error, c.error);
  }
}

// Each program has its own order. For sync-visibility the before lines come first, then barrier,
// then after, and the execution time ends the output; threads within a group may come in any
// order, as the accepted row has barrier 1 ahead of barrier 0. For rank-total the ranks may
// interleave, so with tags the order is checked per rank: computation first, then the total for
// rank 0 or the communication time for another rank. Without tags the accepted row again starts
// with rank 1.
INSTANTIATE_TEST_SUITE_P(
    Outputs, ProgramOutputs,
    ::testing::Values(
        OutputCase{Program::seq_sum, "Sequential sum: 1.000000, Time: 0.100000 seconds\n", false, ""},
        OutputCase{Program::seq_sum, "", false, "seq-sum: printed nothing"},
        OutputCase{Program::seq_sum, "Sequential sum: 1.000000, Time: 0.100000 seconds", false,
                   "seq-sum: line 1 has no newline: \"Sequential sum: 1.000000, Time: 0.100000 seconds\""},
        OutputCase{Program::seq_sum, "Memory allocation failed!\n", false,
                   "seq-sum: line 1 is not a \"Sequential sum\" line: \"Memory allocation failed!\""},
        OutputCase{Program::omp_sum,
                   "Parallel sum: 1.000000, Time: 0.100000 seconds\nParallel sum: 1.000000, Time: 0.100000 seconds\n",
                   false, "omp-sum: printed 2 lines, not 1"},
        OutputCase{Program::sweep_fixed,
                   "Strong Scaling Size: 100000000)\nThreads: 1, Time: 0.1 seconds, Sum: 5.000000\n", false,
                   "sweep-fixed: line 2 is not a \"Threads: ..., Sum\" pass line: \"Threads: 1, Time: 0.1 seconds, Sum: 5.000000\""},
        OutputCase{Program::sweep_fixed, "Threads: 1, Time: 0.100000 seconds, Sum: 5.000000\n", false,
                   "sweep-fixed: line 1 is not the \"Strong Scaling Size\" line: \"Threads: 1, Time: 0.100000 seconds, Sum: 5.000000\""},
        OutputCase{Program::sweep_grow,
                   "Weak Scaling start size: 10000000 \nThreads: 1, Size: 10000000, Time: 0.010000 seconds, Result: 5000000.000000\n",
                   false, ""},
        OutputCase{Program::sync_visibility,
                   "Before - The tid is 0 and the array A[9] is 22 \nBefore - The tid is 1 and the array A[9] is 999 \n"
                   "Barrier time[1] is 0.000001 seconds\nBarrier time[0] is 0.000002 seconds\n"
                   "After - The tid is 0 and the array A[9] is 999 \nAfter - The tid is 1 and the array A[9] is 999 \n"
                   "Execution time is 0.000100 seconds\n",
                   false, ""},
        OutputCase{Program::sync_visibility,
                   "Before - The tid is 0 and the array A[9] is 22 \nBarrier time[0] is 0.000002 seconds\n"
                   "Before - The tid is 1 and the array A[9] is 999 \nExecution time is 0.000100 seconds\n",
                   false,
                   "sync-visibility: line 3 is not in order: a before line after the barrier: \"Before - The tid is 1 and the array A[9] is 999 \""},
        OutputCase{Program::sync_visibility,
                   "Execution time is 0.000100 seconds\nBefore - The tid is 0 and the array A[9] is 22 \n", false,
                   "sync-visibility: line 1 is not in order: the \"Execution time\" line comes last: \"Execution time is 0.000100 seconds\""},
        OutputCase{Program::sync_visibility,
                   "Before - The tid is 0 and the array A[9] is 22 \nBarrier time[0] is 0.000002 seconds\n", false,
                   "sync-visibility: line 2 is not the \"Execution time\" line, which comes last: \"Barrier time[0] is 0.000002 seconds\""},
        OutputCase{Program::solo_visibility,
                   "After - The tid is 0 and the array A[9] is 999 \nBefore - The tid is 0 and the array A[9] is 22 \n"
                   "Execution time is 0.000001 seconds\n",
                   false, "solo-visibility: line 1 is not a \"Before\" line: \"After - The tid is 0 and the array A[9] is 999 \""},
        OutputCase{Program::rank_total,
                   "Computation Time[1]: 0.000700 seconds\nComputation Time[0]: 0.000700 seconds\n"
                   "Communication Time[1]: 0.000030 seconds\nTotal Sum: 1999999000000\n",
                   false, ""},
        OutputCase{Program::rank_total,
                   "[1,1]<stdout>:Computation Time[1]: 0.000700 seconds\n[1,0]<stdout>:Computation Time[0]: 0.000700 seconds\n"
                   "[1,1]<stdout>:Communication Time[1]: 0.000030 seconds\n[1,0]<stdout>:Total Sum: 1999999000000\n",
                   true, ""},
        OutputCase{Program::rank_total, "Computation Time[0]: 0.000700 seconds\nTotal Sum: 499999500000\n", true,
                   "rank-total: line 1 is not a line tagged \"[job,rank]<stdout>:\": \"Computation Time[0]: 0.000700 seconds\""},
        OutputCase{Program::rank_total,
                   "[1,1]<stdout>:Computation Time[0]: 0.000700 seconds\n", true,
                   "rank-total: line 1 is not the first line of the rank it names: \"[1,1]<stdout>:Computation Time[0]: 0.000700 seconds\""},
        OutputCase{Program::rank_total,
                   "[1,1]<stdout>:Communication Time[1]: 0.000030 seconds\n[1,1]<stdout>:Computation Time[1]: 0.000700 seconds\n",
                   true,
                   "rank-total: line 1 is not the second line of the rank it names: \"[1,1]<stdout>:Communication Time[1]: 0.000030 seconds\""},
        OutputCase{Program::rank_total,
                   "[1,1]<stdout>:Computation Time[1]: 0.000700 seconds\n[1,1]<stdout>:Total Sum: 1999999000000\n", true,
                   "rank-total: line 2 is not rank 0's second line: \"[1,1]<stdout>:Total Sum: 1999999000000\""},
        OutputCase{Program::rank_total, "Computation Time[0]: 0.000700 seconds\nhello\n", false,
                   "rank-total: line 2 is not a computation, communication or total line: \"hello\""}),
    [](const auto& info) { return std::string("case_") + std::to_string(info.index); });

TEST(ProgramOutputs, KeepEveryLineOfASweepInOrder) {
  // Leaves out the tag argument, so these lines are read as plain ones.
  const ParsedOutput parsed = parse_program_output(
      Program::sweep_fixed,
      "Strong Scaling Size: 100000000)\n"
      "Threads: 1, Time: 0.096000 seconds, Sum: 50001084.285723\n"
      "Threads: 2, Time: 0.050000 seconds, Sum: 50001084.285745\n");
  // Comes before the std::get below, since the optional may be dereferenced only when the output
  // was read; the parser's own message explains a failure.
  ASSERT_TRUE(parsed.output) << parsed.error;
  // The result is a variant with a type per kind of output. Asking for the wrong one throws, so
  // this line also checks that a sweep-fixed run gives a SweepFixedOutput.
  const auto& sweep = std::get<SweepFixedOutput>(*parsed.output);
  EXPECT_EQ(sweep.size, 100000000);
  // An assertion and not an expectation, because the lines below index the second pass and would
  // reach past the end of a shorter list.
  ASSERT_EQ(sweep.passes.size(), 2u);
  // The second pass is the line printed second: 2 threads, 0.05 s. Its sum differs from the first
  // one's only in the last decimals, 745 against 723, so the text shows that each pass kept its
  // own.
  EXPECT_EQ(sweep.passes[1].threads, 2);
  EXPECT_EQ(sweep.passes[1].seconds, 0.05);
  EXPECT_EQ(sweep.passes[1].sum_text, "50001084.285745");
}

}  // namespace
