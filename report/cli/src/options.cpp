#include "report/cli/options.hpp"

#include <fmt/format.h>

#include <charconv>
#include <cmath>
#include <system_error>

#include "suite/text.hpp"

namespace report {

std::string quoted_input(std::string_view text) {
  constexpr std::size_t kShown = 24;
  const std::string whole = suite::visible(text);
  if (suite::first_characters(whole, kShown).size() < whole.size()) {
    return fmt::format("'{}' ({} characters)", suite::cut_text(text, kShown), text.size());
  }
  return fmt::format("'{}'", whole);
}

namespace {

bool all_digits(std::string_view text) {
  return !text.empty() &&
         text.find_first_not_of("0123456789") == std::string_view::npos;
}

}  // namespace

std::optional<long long> parse_count(std::string_view text, long long low, long long high,
                                     std::string& error) {
  const std::string allowed = fmt::format("allowed: {} to {}", low, high);
  if (!all_digits(text)) {
    error = fmt::format("{} is not a whole number; {}", quoted_input(text), allowed);
    return std::nullopt;
  }
  long long value = 0;
  const auto [end, status] = std::from_chars(text.data(), text.data() + text.size(), value);
  if (status != std::errc{} || end != text.data() + text.size() || value < low || value > high) {
    error = fmt::format("{} is out of range; {}", quoted_input(text), allowed);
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
    std::string entry_error;
    const auto count = parse_count(entry, low, high, entry_error);
    if (!count && comma == std::string_view::npos && begin == 0) {
      error = fmt::format("{} is {}; {}", quoted_input(entry),
                          all_digits(entry) ? "out of range" : "not a whole number", allowed);
      return std::nullopt;
    }
    if (!count) {
      error = fmt::format("{} in {}: {}", quoted_input(entry), quoted_input(text),
                          all_digits(entry) ? "out of range" : "not a whole number") +
              "; " + allowed;
      return std::nullopt;
    }
    counts.push_back(static_cast<int>(*count));
    if (comma == std::string_view::npos) {
      return counts;
    }
    begin = comma + 1;
  }
}

namespace {

// Digits with at most one point, and at least one digit: no sign, exponent,
// "nan" or "inf", so that no text can stand for a number that every
// comparison with a limit passes.
bool plain_decimal(std::string_view text) {
  const std::size_t point = text.find('.');
  return !text.empty() && text != "." &&
         text.find_first_not_of("0123456789.") == std::string_view::npos &&
         (point == std::string_view::npos || text.find('.', point + 1) == std::string_view::npos);
}

std::optional<double> decimal_within(std::string_view text, double low, double high,
                                     const std::string& allowed, std::string& error) {
  if (!plain_decimal(text)) {
    error = fmt::format("{} is not a number; {}", quoted_input(text), allowed);
    return std::nullopt;
  }
  double value = 0.0;
  const auto [end, status] = std::from_chars(text.data(), text.data() + text.size(), value);
  if (status != std::errc{} || end != text.data() + text.size() || !std::isfinite(value) ||
      value < low || value > high) {
    error = fmt::format("{} is out of range; {}", quoted_input(text), allowed);
    return std::nullopt;
  }
  return value;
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

std::string out_root_fault(const std::filesystem::path& out) {
  if (out.empty()) {
    return "an empty path; give the folder for the result folders (default bench-results)";
  }
  std::error_code error;
  const auto link = std::filesystem::symlink_status(out, error);
  if (!error && std::filesystem::is_symlink(link) && !std::filesystem::exists(out, error)) {
    const auto target = std::filesystem::read_symlink(out, error);
    return fmt::format("{} is a symbolic link to {}, which does not exist; create it or give "
                       "another folder",
                       out.string(), target.string());
  }
  return "";
}

}  // namespace report
