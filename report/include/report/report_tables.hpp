#pragma once

#include <string>
#include <vector>

#include "report/figures.hpp"
#include "report/suite.hpp"
#include "report/tables.hpp"

namespace report {

// The context header as a table of labels and values.
Table context_table(const SuiteRun& suite);

// The figures' tables, only those of programs that were measured, then the
// failures when there are any.
std::vector<Table> figure_tables(const SuiteRun& suite, const Figures& figures);

// "Validation: PASSED (n checks)" or "Validation: FAILED (k of n checks)",
// with the failed checks as rows; an interrupted run never passes:
// "Validation: interrupted after N of M steps; ..." with what its checks found.
Table validation_table(const Validation& validation, bool interrupted, std::size_t steps_done,
                       std::size_t steps_planned);

// Cells as the tables print them; "-" for a figure that does not exist.
std::string seconds_cell(double seconds);
std::string ratio_cell(const std::optional<double>& ratio);
std::string percent_cell(const std::optional<double>& fraction);
std::string cv_cell(const Statistics& stats);

}  // namespace report
