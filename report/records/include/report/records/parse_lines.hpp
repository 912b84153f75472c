#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "report/records/program_output.hpp"

namespace report {

// One converted conversion of a format: %d and %lld give `integer`, %f gives
// `real`; `text` is the digits as printed.
struct Field {
  long long integer = 0;
  double real = 0.0;
  std::string text;
};

// Matches `line` against a printf format made of literal text, %d, %lld and
// %f, and nothing else; a final newline of the format ends the line and is
// not part of it (suite::formats carry theirs). Literal text must be equal byte for byte. %d is an
// optional '-' and decimal digits without a superfluous leading zero, within
// the 32-bit int range; %lld likewise within 64 bits; %f is what "%f"
// prints: an optional '-', digits, '.', exactly six digits. nullopt when
// anything differs, including a character after the end.
std::optional<std::vector<Field>> match_format(std::string_view format, std::string_view line);

// Typed parsers for every line kind; nullopt for a line that is not exactly
// one of that kind. Besides the format they reject values no run can print:
// a negative time, a thread count below 1, a negative thread id or rank.
std::optional<SumLine> parse_sequential_line(std::string_view line);
std::optional<SumLine> parse_parallel_line(std::string_view line);
std::optional<int> parse_strong_size_line(std::string_view line);
std::optional<StrongPassLine> parse_strong_pass_line(std::string_view line);
std::optional<int> parse_weak_header_line(std::string_view line);
std::optional<WeakPassLine> parse_weak_pass_line(std::string_view line);
std::optional<VisibilityLine> parse_before_line(std::string_view line);
std::optional<BarrierLine> parse_barrier_line(std::string_view line);
std::optional<VisibilityLine> parse_after_line(std::string_view line);
std::optional<double> parse_execution_line(std::string_view line);
std::optional<RankTimeLine> parse_computation_line(std::string_view line);
std::optional<RankTimeLine> parse_communication_line(std::string_view line);
std::optional<long long> parse_total_sum_line(std::string_view line);

// Open MPI's --tag-output prefix "[job,rank]<stream>:" split from the text
// of a line; nullopt for a line without one.
struct TaggedLine {
  int job = 0;
  int rank = 0;
  std::string_view stream;  // "stdout" or "stderr"
  std::string_view text;
};
std::optional<TaggedLine> parse_tagged_line(std::string_view line);

// A program's whole standard output, or an error that names the program and
// the line ("omp-sum: line 1 is not a \"Parallel sum\" line: \"...\"").
struct ParsedOutput {
  std::optional<ProgramOutput> output;
  std::string error;
};

// Reads the whole output of one run of `program`: every line must be one
// that the program prints, in the order it prints them, ending in a newline.
// The number of lines that a setting implies (passes, threads, ranks) is for
// validation; this only reads.
//
// `tagged` is for rank-total under Open MPI's --tag-output: every line then
// starts with "[job,rank]<stdout>:" of one job, the tag's rank must be the
// one the line names (the total comes from rank 0), and each rank's own
// lines must come in its order (computation first). Untagged, rank-total's lines are read
// one by one; each names its rank anyway.
ParsedOutput parse_program_output(Program program, std::string_view text, bool tagged = false);

}  // namespace report
