#pragma once

#include <string>
#include <vector>

#include "report/tables.hpp"

namespace report {

// report.md: a heading, then every table in Markdown.
std::string markdown_report(const std::vector<Table>& tables);

// The same tables as the terminal shows them.
std::string text_report(const std::vector<Table>& tables);

}  // namespace report
