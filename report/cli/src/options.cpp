#include "report/cli/options.hpp"

#include <fmt/format.h>

#include <charconv>
#include <climits>
#include <cmath>
#include <system_error>

#include "suite/text.hpp"

namespace report {

namespace {

// Whether a message shows `text` cut: its visible form is longer than the
// characters a message shows of a value.
bool cut(std::string_view text) {
  const std::string whole = suite::visible(text);
  return suite::first_characters(whole, suite::kShownCharacters).size() < whole.size();
}

}  // namespace

std::string quoted_input(std::string_view text) {
  if (cut(text)) {
    return fmt::format("'{}' ({} characters)", suite::cut_text(text), text.size());
  }
  return fmt::format("'{}'", suite::visible(text));
}

std::string shown_input(std::string_view text) {
  if (cut(text)) {
    return fmt::format("{} ({} characters)", suite::cut_text(text), text.size());
  }
  return suite::visible(text);
}

namespace {

// Digits with at most one point, and at least one digit.
bool plain_decimal(std::string_view text) {
  const std::size_t point = text.find('.');
  return !text.empty() && text != "." &&
         text.find_first_not_of("0123456789.") == std::string_view::npos &&
         (point == std::string_view::npos || text.find('.', point + 1) == std::string_view::npos);
}

bool hexadecimal(std::string_view text) {
  return text.size() > 2 && (text.starts_with("0x") || text.starts_with("0X")) &&
         text.find_first_not_of("0123456789abcdefABCDEF", 2) == std::string_view::npos;
}

enum class Notation {
  plain,  // an optional sign, then digits with at most one point: "-5", "2.5"
  other,  // a number in a notation the options do not take: "1e3", "0x2"
  none,   // not a number at all: "abc", "nan", "inf", ""
};

struct ReadNumber {
  Notation notation = Notation::none;
  double value = 0.0;  // when plain: +-HUGE_VAL past the doubles
  bool whole = false;  // when plain: no fraction
};

// Reads a number in plain digits only, so that no text (an exponent, "nan"
// or "inf") can stand for a number that every comparison with a limit
// passes; says which other notation a refused text is in.
ReadNumber read_number(std::string_view text) {
  std::string_view digits = text;
  const bool negative = digits.starts_with('-');
  if (negative || digits.starts_with('+')) {
    digits.remove_prefix(1);
  }
  const char* const end = digits.data() + digits.size();
  double value = 0.0;
  if (plain_decimal(digits)) {
    const auto [stop, status] = std::from_chars(digits.data(), end, value, std::chars_format::fixed);
    if (status == std::errc::result_out_of_range) {
      value = HUGE_VAL;
    }
    // + 0.0 turns "-0" into 0.
    return {Notation::plain, (negative ? -value : value) + 0.0, std::floor(value) == value};
  }
  const auto [stop, status] = std::from_chars(digits.data(), end, value);
  const bool read_whole = stop == end && !digits.empty();
  if ((read_whole && status == std::errc{} && std::isfinite(value)) ||
      (read_whole && status == std::errc::result_out_of_range) || hexadecimal(digits)) {
    return {Notation::other};
  }
  return {};
}

// Why a number of the command line is refused: "<subject> <reason>", where
// a list places its own words between the two.
struct Refusal {
  std::string subject;      // the value as the message shows it
  std::string reason;       // "is not a number", "is outside 1 to 4096"
  bool names_range = false;  // the reason says what is allowed
};

std::optional<Refusal> refusal_of(const ReadNumber& number, std::string_view text, double low,
                                  double high, bool whole_only, const std::string& range) {
  switch (number.notation) {
    case Notation::none: return Refusal{quoted_input(text), "is not a number"};
    case Notation::other: return Refusal{quoted_input(text), "is not written in plain digits"};
    case Notation::plain: break;
  }
  if (number.value < low || number.value > high) {
    return Refusal{shown_input(text), "is outside " + range, true};
  }
  if (whole_only && !number.whole) {
    return Refusal{shown_input(text), "is not a whole number"};
  }
  return std::nullopt;
}

std::string count_range(long long low, long long high) {
  return fmt::format("{} to {}", low, high);
}

std::optional<Refusal> count_refusal(std::string_view text, long long low, long long high,
                                     long long& value) {
  const ReadNumber number = read_number(text);
  auto refusal = refusal_of(number, text, static_cast<double>(low), static_cast<double>(high),
                            true, count_range(low, high));
  if (!refusal) {
    // Within [low, high], which a double holds exactly.
    value = static_cast<long long>(number.value);
  }
  return refusal;
}

std::string with_allowed(const Refusal& refusal, const std::string& allowed) {
  const std::string line = refusal.subject + " " + refusal.reason;
  return refusal.names_range ? line : line + "; " + allowed;
}

}  // namespace

std::optional<long long> parse_count(std::string_view text, long long low, long long high,
                                     std::string& error, std::string_view or_word) {
  long long value = 0;
  if (const auto refusal = count_refusal(text, low, high, value)) {
    if (or_word.empty()) {
      error = with_allowed(*refusal, "allowed: " + count_range(low, high));
    } else if (refusal->names_range) {
      error = fmt::format("{} {}, and is not {}", refusal->subject, refusal->reason, or_word);
    } else {
      error = with_allowed(*refusal,
                           fmt::format("allowed: {}, or {}", count_range(low, high), or_word));
    }
    return std::nullopt;
  }
  return value;
}

std::optional<std::vector<int>> parse_count_list(std::string_view text, int low, int high,
                                                 std::string& error) {
  const std::string allowed =
      fmt::format("allowed: whole numbers from {} to {}, separated by commas", low, high);
  std::vector<int> counts;
  std::size_t begin = 0;
  for (;;) {
    const std::size_t comma = text.find(',', begin);
    const std::string_view entry =
        text.substr(begin, comma == std::string_view::npos ? std::string_view::npos : comma - begin);
    if (entry.empty()) {
      error = fmt::format("{} has an empty entry; {}", quoted_input(text), allowed);
      return std::nullopt;
    }
    long long count = 0;
    if (auto refusal = count_refusal(entry, low, high, count)) {
      if (entry.size() != text.size()) {
        refusal->subject += " in " + quoted_input(text);
      }
      error = with_allowed(*refusal, allowed);
      return std::nullopt;
    }
    counts.push_back(static_cast<int>(count));
    if (comma == std::string_view::npos) {
      return counts;
    }
    begin = comma + 1;
  }
}

namespace {

std::optional<double> decimal_within(std::string_view text, double low, double high,
                                     const std::string& allowed, std::string& error) {
  const ReadNumber number = read_number(text);
  if (const auto refusal =
          refusal_of(number, text, low, high, false, fmt::format("{} to {}", low, high))) {
    error = with_allowed(*refusal, allowed);
    return std::nullopt;
  }
  return number.value;
}

}  // namespace

std::optional<double> parse_percentage(std::string_view text, double high, std::string& error) {
  return decimal_within(text, 0.0, high, fmt::format("allowed: a percentage from 0 to {}", high),
                        error);
}

std::optional<double> parse_decimal(std::string_view text, double low, double high,
                                    std::string& error) {
  return decimal_within(text, low, high, fmt::format("allowed: {} to {}", low, high), error);
}

std::string path_fault(std::string_view text) {
  // PATH_MAX counts the terminating zero.
  constexpr std::size_t kLongestPath = PATH_MAX - 1;
  if (text.size() > kLongestPath) {
    return fmt::format("{} is longer than a path may be ({} characters)", quoted_input(text),
                       kLongestPath);
  }
  return "";
}

std::string out_root_fault(const std::filesystem::path& out) {
  if (out.empty()) {
    return "an empty path; give the folder for the result folders (default bench-results)";
  }
  if (std::string fault = path_fault(out.native()); !fault.empty()) {
    return fault;
  }
  std::error_code error;
  const auto link = std::filesystem::symlink_status(out, error);
  if (error || !std::filesystem::is_symlink(link)) {
    return "";
  }
  // The link's target, followed to its end; a loop ends in ELOOP.
  static_cast<void>(std::filesystem::status(out, error));
  if (error == std::errc::no_such_file_or_directory) {
    std::error_code read_error;
    const auto target = std::filesystem::read_symlink(out, read_error);
    return fmt::format("{} is a symbolic link to {}, which does not exist; create it or give "
                       "another folder",
                       shown_input(out.native()), shown_input(target.native()));
  }
  if (error) {
    return fmt::format("{} cannot be followed: {}; give another folder",
                       shown_input(out.native()), error.message());
  }
  return "";
}

}  // namespace report
