#pragma once

#include "report/run/run_folder.hpp"

namespace report {

// Writes report.html beside report.md, from the report.md that is in the
// folder, so that the page is the same report; the drawings come from the
// folder's SVG files. False when report.md cannot be read or report.html
// cannot be written.
bool write_html_report(const RunFolder& folder);

}  // namespace report
