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

}  // namespace report
