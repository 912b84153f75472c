#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace report {

// The longest --timeout and --budget: a week. A run meant to last longer is
// a typing error, and a budget far beyond it overflows the plan's clock.
inline constexpr int kLongestDurationSeconds = 7 * 24 * 3600;

// Enough of an input to recognise it, for a line of a message rather than a
// page: at most its first 60 characters, with control characters shown as
// escapes ("\x0a") so that a newline cannot break the line in two.
//   quoted_input: "'abc'", or "'999999999999...' (400 characters)"
//   shown_input:  "-5",    or "999999999999... (400 characters)"
// Every message about a value of the command line quotes it through these.
std::string quoted_input(std::string_view text);
std::string shown_input(std::string_view text);

// The command line's numbers, read strictly: decimal digits, with a sign
// (no "0x", no exponent, no blanks), a whole number within [low, high]. On
// failure `error` says what was wrong and what is allowed, in one line:
//   "'abc' is not a number; allowed: 1 to 4096"
//   "'0x2' is not written in plain digits; allowed: 1 to 4096"
//   "2.5 is not a whole number; allowed: 1 to 4096"
//   "-5 is outside 1 to 4096"
// An option that also takes a word (-r auto) names it in the message:
//   "'abc' is not a number; allowed: 1 to 1000, or auto"
//   "0 is outside 1 to 1000, and is not auto"
std::optional<long long> parse_count(std::string_view text, long long low, long long high,
                                     std::string& error, std::string_view or_word = {});

// A comma-separated list of such numbers ("1,2,8"); an empty list or an
// empty entry ("1,,2", "4,") is refused.
std::optional<std::vector<int>> parse_count_list(std::string_view text, int low, int high,
                                                 std::string& error);

// A percentage: a decimal number (digits with at most one point and a sign,
// no exponent, "nan" or "inf") within [0, high].
std::optional<double> parse_percentage(std::string_view text, double high, std::string& error);

// Any other decimal option, read as a percentage is, within [low, high]:
//   "'nan' is not a number; allowed: 0.01 to 100"
//   "-1 is outside 0.01 to 100"
std::optional<double> parse_decimal(std::string_view text, double low, double high,
                                    std::string& error);

// Why `text` cannot be a path this system opens, or "" when it can: it is
// longer than the kernel takes (ENAMETOOLONG).
std::string path_fault(std::string_view text);

// Why `out` cannot be the root of the result folders, or "" when it can: an
// empty path (which would mean the current folder), a path too long, a
// symbolic link whose target does not exist (mkdir would answer "File
// exists") or that cannot be followed (a loop: the system's own reason).
std::string out_root_fault(const std::filesystem::path& out);

}  // namespace report
