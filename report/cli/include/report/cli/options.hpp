#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace report {

// Enough of an input to recognise it, for a line of a message rather than a
// page: "'abc'", or "'999999999999999999999999...' (400 characters)".
std::string quoted_input(std::string_view text);

// The command line's numbers, read strictly: decimal digits only (no sign,
// no "0x", no exponent, no blanks), within [low, high]. On failure `error`
// says what was wrong and what is allowed, in one line that quotes at most
// the start of a long input:
//   "'0x2' is not a whole number; allowed: 1 to 4096"
//   "'5000' is out of range; allowed: 1 to 4096"
std::optional<long long> parse_count(std::string_view text, long long low, long long high,
                                     std::string& error);

// A comma-separated list of such numbers ("1,2,8"); an empty list or an
// empty entry ("1,,2", "4,") is refused.
std::optional<std::vector<int>> parse_count_list(std::string_view text, int low, int high,
                                                 std::string& error);

// A percentage: a decimal number (digits with at most one point, no sign,
// exponent, "nan" or "inf") within [0, high].
std::optional<double> parse_percentage(std::string_view text, double high, std::string& error);

// Any other decimal option, read as a percentage is, within [low, high]:
//   "'nan' is not a number; allowed: 0.01 to 100"
std::optional<double> parse_decimal(std::string_view text, double low, double high,
                                    std::string& error);

// Why `out` cannot be the root of the result folders, or "" when it can: an
// empty path (which would mean the current folder), or a symbolic link
// whose target does not exist (mkdir would answer "File exists").
std::string out_root_fault(const std::filesystem::path& out);

}  // namespace report
