#pragma once

#include <cstddef>
#include <string>

#include "report/run/run_folder.hpp"

namespace report {

inline constexpr const char* kPageName = "report.html";

// Far above what the report's drawings take (tens of kilobytes each); an
// SVG beyond it is not read whole into the page.
inline constexpr std::size_t kLargestInlinedFileBytes = std::size_t{64} << 20;

// Writes report.html beside report.md, from the text report.md is written
// from, so that the page is the same report even when report.md could not
// be written; the drawings come from the folder's SVG files. "" when it is
// written, else why not.
std::string write_html_report(const RunFolder& folder, const std::string& markdown);

}  // namespace report
