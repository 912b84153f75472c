#pragma once

// Reading a program's lines in the tests by the very formats the programs
// print with (suite::formats) and the driver's matcher, so that a test holds
// no copy of a line's text.

#include <optional>
#include <string_view>
#include <vector>

#include "report/records/parse_lines.hpp"
#include "suite/programs.hpp"

// The fields of `line` (without its newline) when it is exactly a line of
// `format`, one of suite::formats; nullopt when it is not.
inline std::optional<std::vector<report::Field>> match_program_line(std::string_view format,
                                                                    std::string_view line) {
  return report::match_format(suite::line_format(format), line);
}

// The one line "Memory allocation failed!" and its newline, as puts() writes it.
inline std::string allocation_failure_output() {
  return std::string(suite::formats::allocation_failed) + "\n";
}
