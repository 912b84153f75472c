/*
 * Reads single output lines by matching them against printf-style formats, accepting just the text
 * that printf could have produced. Each public parser hands its format to match_format, which
 * walks format and line together and returns the converted fields in order. The parser then checks
 * the ranges that the format cannot express, such as a rank that is not negative, and builds its
 * record from the fields by position. A failure at any stage gives nullopt, with no hint of which
 * stage refused the line.
 */
#include "report/parse_lines.hpp"

#include <charconv>
#include <climits>

namespace report {

namespace {

bool is_digit(char c) { return c >= '0' && c <= '9'; }

// The extent of "%d"-style digits at `at`: an optional '-' then one or more
// digits, with no leading zero unless the number is 0, and never "-0"
// (printf prints neither). Returns the length, 0 when there is none.
std::size_t integer_length(std::string_view line, std::size_t at) {
  std::size_t end = at;
  const bool negative = end < line.size() && line[end] == '-';
  if (negative) {
    ++end;
  }
  const std::size_t first_digit = end;
  while (end < line.size() && is_digit(line[end])) {
    ++end;
  }
  // The digits are taken greedily before the checks, so "05" is refused whole instead of being
  // read as 0 with a 5 left over. "-12 s" gives 3.
  const std::size_t digits = end - first_digit;
  if (digits == 0 || (digits > 1 && line[first_digit] == '0') ||
      (negative && digits == 1 && line[first_digit] == '0')) {
    return 0;
  }
  return end - at;
}

// The extent of what "%f" prints at `at`: an optional '-', an integer part
// without superfluous leading zeros, '.', exactly six digits.
std::size_t fixed_length(std::string_view line, std::size_t at) {
  std::size_t end = at;
  if (end < line.size() && line[end] == '-') {
    ++end;
  }
  const std::size_t first_digit = end;
  while (end < line.size() && is_digit(line[end])) {
    ++end;
  }
  // Unlike integer_length this lets "-0.000000" through, since printf does print that for a tiny
  // negative number; is_time refuses it later by looking at the text.
  const std::size_t digits = end - first_digit;
  if (digits == 0 || (digits > 1 && line[first_digit] == '0')) {
    return 0;
  }
  if (end >= line.size() || line[end] != '.') {
    return 0;
  }
  ++end;
  // Stops after six digits whatever follows: "3.1415926" gives length 8, and the leftover 6 then
  // fails to match the rest of the format.
  for (int i = 0; i < 6; ++i, ++end) {
    if (end >= line.size() || !is_digit(line[end])) {
      return 0;
    }
  }
  return end - at;
}

// Advances at past the number only on success. The bounds narrow the value to the type that the
// conversion prints, and a number too large even for long long is caught as an error from
// from_chars.
std::optional<Field> scan_integer(std::string_view line, std::size_t& at, long long low,
                                  long long high) {
  const std::size_t length = integer_length(line, at);
  if (length == 0) {
    return std::nullopt;
  }
  Field field;
  field.text = std::string(line.substr(at, length));
  const auto [end, error] =
      std::from_chars(field.text.data(), field.text.data() + field.text.size(), field.integer);
  if (error != std::errc() || field.integer < low || field.integer > high) {
    return std::nullopt;
  }
  at += length;
  return field;
}

// Keeps the printed text beside the converted double, so callers can still see the exact digits
// and a minus sign on zero.
std::optional<Field> scan_fixed(std::string_view line, std::size_t& at) {
  const std::size_t length = fixed_length(line, at);
  if (length == 0) {
    return std::nullopt;
  }
  Field field;
  field.text = std::string(line.substr(at, length));
  const auto [end, error] =
      std::from_chars(field.text.data(), field.text.data() + field.text.size(), field.real);
  if (error != std::errc()) {
    return std::nullopt;
  }
  at += length;
  return field;
}

// A time printed by one of the programs is a later reading minus an earlier
// one, never negative.
bool is_time(const Field& field) { return field.real >= 0.0 && field.text[0] != '-'; }

// Loses nothing for a field read by "%d", because match_format has already held it to the range of
// int.
int as_int(const Field& field) { return static_cast<int>(field.integer); }

// The format must yield at least two "%f" fields, the sum and then the time, as they are taken by
// position. Just the time is barred from being negative.
std::optional<SumLine> parse_sum_line(std::string_view format, std::string_view line) {
  const auto fields = match_format(format, line);
  if (!fields || !is_time((*fields)[1])) {
    return std::nullopt;
  }
  return SumLine{(*fields)[0].real, (*fields)[0].text, (*fields)[1].real};
}

// The first number must not be negative; the second may be any int, as it is an observed value and
// not an index.
std::optional<VisibilityLine> parse_visibility_line(std::string_view format,
                                                    std::string_view line) {
  const auto fields = match_format(format, line);
  if (!fields || (*fields)[0].integer < 0) {
    return std::nullopt;
  }
  return VisibilityLine{as_int((*fields)[0]), as_int((*fields)[1])};
}

std::optional<RankTimeLine> parse_rank_time_line(std::string_view format,
                                                 std::string_view line) {
  const auto fields = match_format(format, line);
  if (!fields || (*fields)[0].integer < 0 || !is_time((*fields)[1])) {
    return std::nullopt;
  }
  return RankTimeLine{as_int((*fields)[0]), (*fields)[1].real};
}

}  // namespace

// The whole line has to match. With the format "n=%d;" the line "n=12;" gives one field holding
// 12, while "n=12" and "n=12;x" both give nullopt.
std::optional<std::vector<Field>> match_format(std::string_view format, std::string_view line) {
  std::vector<Field> fields;
  std::size_t f = 0;
  std::size_t at = 0;
  while (f < format.size()) {
    // Outside a conversion, format and line must agree character by character, spaces included.
    if (format[f] != '%') {
      if (at >= line.size() || line[at] != format[f]) {
        return std::nullopt;
      }
      ++f;
      ++at;
      continue;
    }
    std::optional<Field> field;
    if (format.substr(f, 4) == "%lld") {
      field = scan_integer(line, at, LLONG_MIN, LLONG_MAX);
      f += 4;
    } else if (format.substr(f, 2) == "%d") {
      field = scan_integer(line, at, INT_MIN, INT_MAX);
      f += 2;
    } else if (format.substr(f, 2) == "%f") {
      field = scan_fixed(line, at);
      f += 2;
    }
    // Also catches a '%' that starts none of the three known conversions: field is still empty
    // then, and f has not moved, so going on would loop forever.
    if (!field) {
      return std::nullopt;
    }
    fields.push_back(std::move(*field));
  }
  // The format is used up here, so anything left in the line is surplus text.
  if (at != line.size()) {
    return std::nullopt;
  }
  return fields;
}

std::optional<SumLine> parse_sequential_line(std::string_view line) {
  return parse_sum_line(formats::sequential, line);
}

std::optional<SumLine> parse_parallel_line(std::string_view line) {
  return parse_sum_line(formats::parallel, line);
}

std::optional<int> parse_strong_size_line(std::string_view line) {
  const auto fields = match_format(formats::strong_size, line);
  if (!fields || (*fields)[0].integer < 0) {
    return std::nullopt;
  }
  return as_int((*fields)[0]);
}

// A team has at least one thread, so 0 is refused. The third field is kept both as a number and as
// its printed text.
std::optional<StrongPassLine> parse_strong_pass_line(std::string_view line) {
  const auto fields = match_format(formats::strong_pass, line);
  if (!fields || (*fields)[0].integer < 1 || !is_time((*fields)[1])) {
    return std::nullopt;
  }
  return StrongPassLine{as_int((*fields)[0]), (*fields)[1].real, (*fields)[2].real,
                        (*fields)[2].text};
}

std::optional<int> parse_weak_header_line(std::string_view line) {
  const auto fields = match_format(formats::weak_header, line);
  if (!fields || (*fields)[0].integer < 0) {
    return std::nullopt;
  }
  return as_int((*fields)[0]);
}

// The thread count starts at 1, but the second count may be 0.
std::optional<WeakPassLine> parse_weak_pass_line(std::string_view line) {
  const auto fields = match_format(formats::weak_pass, line);
  if (!fields || (*fields)[0].integer < 1 || (*fields)[1].integer < 0 ||
      !is_time((*fields)[2])) {
    return std::nullopt;
  }
  return WeakPassLine{as_int((*fields)[0]), as_int((*fields)[1]), (*fields)[2].real,
                      (*fields)[3].real, (*fields)[3].text};
}

std::optional<VisibilityLine> parse_before_line(std::string_view line) {
  return parse_visibility_line(formats::before, line);
}

std::optional<VisibilityLine> parse_after_line(std::string_view line) {
  return parse_visibility_line(formats::after, line);
}

std::optional<BarrierLine> parse_barrier_line(std::string_view line) {
  const auto fields = match_format(formats::barrier, line);
  if (!fields || (*fields)[0].integer < 0 || !is_time((*fields)[1])) {
    return std::nullopt;
  }
  return BarrierLine{as_int((*fields)[0]), (*fields)[1].real};
}

std::optional<double> parse_execution_line(std::string_view line) {
  const auto fields = match_format(formats::execution, line);
  if (!fields || !is_time((*fields)[0])) {
    return std::nullopt;
  }
  return (*fields)[0].real;
}

std::optional<RankTimeLine> parse_computation_line(std::string_view line) {
  return parse_rank_time_line(formats::computation, line);
}

std::optional<RankTimeLine> parse_communication_line(std::string_view line) {
  return parse_rank_time_line(formats::communication, line);
}

// No range check follows, so a negative total is accepted.
std::optional<long long> parse_total_sum_line(std::string_view line) {
  const auto fields = match_format(formats::total_sum, line);
  if (!fields) {
    return std::nullopt;
  }
  return (*fields)[0].integer;
}

}  // namespace report
