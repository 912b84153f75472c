/*
 * Reads one printed line back into typed values by walking the printf format that made it and the
 * line side by side. match_format does the walk and yields one Field per conversion, holding the
 * printed text and the number. fields_of then applies range rules by position, and the small
 * parsers pick the fields they need by index. A line is accepted whole or not at all: a wrong
 * literal, an odd number form, a broken rule or a leftover character gives nullopt. No state
 * outlives a call, so the parsers can be tried on a line in any order.
 */
#include "report/records/parse_lines.hpp"

#include <charconv>
#include <climits>
#include <initializer_list>

namespace report {

namespace {

namespace formats = suite::formats;

// Compares against the ASCII digits directly, so the locale has no say and a negative char is
// simply not a digit.
bool is_digit(char c) { return c >= '0' && c <= '9'; }

// The extent of "%d"-style digits at `at`: an optional '-' then one or more
// digits, with no leading zero unless the number is 0, and never "-0"
// (printf prints neither). Returns the length, 0 when there is none.
std::size_t integer_length(std::string_view line, std::size_t at) {
  // For "-12 s" at 0, end passes the sign and both digits and stops at 3, so the length is 3 with
  // digits equal to 2.
  std::size_t end = at;
  const bool negative = end < line.size() && line[end] == '-';
  if (negative) {
    ++end;
  }
  const std::size_t first_digit = end;
  while (end < line.size() && is_digit(line[end])) {
    ++end;
  }
  const std::size_t digits = end - first_digit;
  // "007" falls to the second test and "-0" to the third, while a plain "0" passes with one digit.
  // A lone "-" has no digits and falls to the first.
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
  const std::size_t digits = end - first_digit;
  // Unlike integer_length, a sign before a single 0 is let through here, because "%f" does print
  // "-0.000000" for a negative zero or a tiny negative value.
  if (digits == 0 || (digits > 1 && line[first_digit] == '0')) {
    return 0;
  }
  if (end >= line.size() || line[end] != '.') {
    return 0;
  }
  ++end;
  // Six digits are taken and a seventh is not looked at. For "1.2345678" the length is 8 and the
  // last "8" stays in the line, where match_format finds that it fits neither the next literal nor
  // the end.
  for (int i = 0; i < 6; ++i, ++end) {
    if (end >= line.size() || !is_digit(line[end])) {
      return 0;
    }
  }
  return end - at;
}

// Reads an integer at `at` and moves `at` past it. On failure `at` stays where it was. low and
// high are the limits of the type the conversion prints.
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
  // A digit string too long for long long is reported by from_chars as an error, and one that fits
  // long long but not the conversion's type fails the bounds. With "%d", 3000000000 is refused
  // this way where int has 32 bits.
  if (error != std::errc() || field.integer < low || field.integer > high) {
    return std::nullopt;
  }
  at += length;
  return field;
}

// Same contract as scan_integer, for real numbers. "inf" and "nan" have no leading digit, so
// fixed_length already turns them away. The text is kept beside the value because converting to
// double may round the printed digits.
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

// What a conversion must hold besides its format: values that no run of the
// programs can print are not theirs. A time is a later reading minus an
// earlier one; a team has a thread; ids, ranks and sizes are not negative.
enum class Rule { any, time, positive, non_negative };

bool holds(Rule rule, const Field& field) {
  switch (rule) {
    case Rule::any: return true;
    // "-0.000000" reads as negative zero, which compares as >= 0.0, so the sign has to be looked
    // for in the text. The text is not empty here, since the scanners refuse a length of 0.
    case Rule::time: return field.real >= 0.0 && field.text[0] != '-';
    case Rule::positive: return field.integer >= 1;
    case Rule::non_negative: return field.integer >= 0;
  }
  // Reached only by a value outside the enum. The switch has no default, so compilers can warn
  // when a new rule lacks a case.
  return false;
}

// The fields of `line` in `format`, each holding the rule at its place
// (missing rules are Rule::any).
std::optional<std::vector<Field>> fields_of(std::string_view format, std::string_view line,
                                            std::initializer_list<Rule> rules = {}) {
  auto fields = match_format(format, line);
  if (!fields) {
    return std::nullopt;
  }
  auto rule = rules.begin();
  // Rules pair with fields from the left and the shorter list ends the loop, so trailing fields
  // without a rule are accepted as they are.
  for (std::size_t i = 0; i < fields->size() && rule != rules.end(); ++i, ++rule) {
    if (!holds(*rule, (*fields)[i])) {
      return std::nullopt;
    }
  }
  return fields;
}

// A field read through "%d" has been held to the range of int by match_format, so the cast keeps
// its value. One read through "%lld" need not fit.
int as_int(const Field& field) { return static_cast<int>(field.integer); }

// The format must have the sum first and the seconds second, since the fields are taken by index
// with no check on their number. The sum may have either sign.
std::optional<SumLine> parse_sum_line(std::string_view format, std::string_view line) {
  const auto f = fields_of(format, line, {Rule::any, Rule::time});
  if (!f) {
    return std::nullopt;
  }
  return SumLine{(*f)[0].real, (*f)[0].text, (*f)[1].real};
}

std::optional<VisibilityLine> parse_visibility_line(std::string_view format,
                                                    std::string_view line) {
  // The rule covers the thread id alone. The second value may be any int, negative ones included.
  const auto f = fields_of(format, line, {Rule::non_negative});
  if (!f) {
    return std::nullopt;
  }
  return VisibilityLine{as_int((*f)[0]), as_int((*f)[1])};
}

std::optional<RankTimeLine> parse_rank_time_line(std::string_view format, std::string_view line) {
  const auto f = fields_of(format, line, {Rule::non_negative, Rule::time});
  if (!f) {
    return std::nullopt;
  }
  return RankTimeLine{as_int((*f)[0]), (*f)[1].real};
}

std::optional<int> parse_size_line(std::string_view format, std::string_view line) {
  const auto f = fields_of(format, line, {Rule::non_negative});
  if (!f) {
    return std::nullopt;
  }
  return as_int((*f)[0]);
}

}  // namespace

// Walks format and line with one index each: f over the format, at over the line. With format "T:
// %d" and line "T: 12", three literals match, then scan_integer takes "12" and moves at to 5, the
// line's end, giving one field.
std::optional<std::vector<Field>> match_format(std::string_view format, std::string_view line) {
  format = suite::line_format(format);
  std::vector<Field> fields;
  std::size_t f = 0;
  std::size_t at = 0;
  while (f < format.size()) {
    if (format[f] != '%') {
      if (at >= line.size() || line[at] != format[f]) {
        return std::nullopt;
      }
      ++f;
      ++at;
      continue;
    }
    // Stays empty when a scan fails and also when the conversion is none of the three below, so an
    // unknown conversion ends in nullopt and the loop cannot stall on it.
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
    if (!field) {
      return std::nullopt;
    }
    fields.push_back(std::move(*field));
  }
  // The format is used up, so whatever is left of the line was not printed by it.
  if (at != line.size()) {
    return std::nullopt;
  }
  return fields;
}

std::optional<SumLine> parse_sequential_line(std::string_view line) {
  return parse_sum_line(formats::sequential_sum, line);
}

std::optional<SumLine> parse_parallel_line(std::string_view line) {
  return parse_sum_line(formats::parallel_sum, line);
}

std::optional<int> parse_strong_size_line(std::string_view line) {
  return parse_size_line(formats::strong_size, line);
}

std::optional<StrongPassLine> parse_strong_pass_line(std::string_view line) {
  const auto f = fields_of(formats::strong_pass, line, {Rule::positive, Rule::time});
  if (!f) {
    return std::nullopt;
  }
  // The third field is the sum. It has no rule, and it is kept both as a number and as printed.
  return StrongPassLine{as_int((*f)[0]), (*f)[1].real, (*f)[2].real, (*f)[2].text};
}

std::optional<int> parse_weak_header_line(std::string_view line) {
  return parse_size_line(formats::weak_header, line);
}

std::optional<WeakPassLine> parse_weak_pass_line(std::string_view line) {
  const auto f =
      fields_of(formats::weak_pass, line, {Rule::positive, Rule::non_negative, Rule::time});
  if (!f) {
    return std::nullopt;
  }
  return WeakPassLine{as_int((*f)[0]), as_int((*f)[1]), (*f)[2].real, (*f)[3].real,
                      (*f)[3].text};
}

std::optional<VisibilityLine> parse_before_line(std::string_view line) {
  return parse_visibility_line(formats::before, line);
}

std::optional<VisibilityLine> parse_after_line(std::string_view line) {
  return parse_visibility_line(formats::after, line);
}

std::optional<BarrierLine> parse_barrier_line(std::string_view line) {
  const auto f = fields_of(formats::barrier, line, {Rule::non_negative, Rule::time});
  if (!f) {
    return std::nullopt;
  }
  return BarrierLine{as_int((*f)[0]), (*f)[1].real};
}

std::optional<double> parse_execution_line(std::string_view line) {
  const auto f = fields_of(formats::execution, line, {Rule::time});
  if (!f) {
    return std::nullopt;
  }
  return (*f)[0].real;
}

std::optional<RankTimeLine> parse_computation_line(std::string_view line) {
  return parse_rank_time_line(formats::computation, line);
}

std::optional<RankTimeLine> parse_communication_line(std::string_view line) {
  return parse_rank_time_line(formats::communication, line);
}

std::optional<long long> parse_total_sum_line(std::string_view line) {
  // No rule applies: the total may be negative and is kept as long long, not narrowed.
  const auto f = fields_of(formats::total_sum, line);
  if (!f) {
    return std::nullopt;
  }
  return (*f)[0].integer;
}

}  // namespace report
