#pragma once

#include <string>
#include <vector>

#include "report/figures.hpp"
#include "report/suite.hpp"
#include "report/tables.hpp"
#include "report/timing.hpp"

namespace report {

// The context header as a table of labels and values.
Table context_table(const SuiteRun& suite);

// The figures' tables, only those of programs that were measured, a row
// marked where disturbed runs move its median; then the medians with and
// without disturbed samples where they differ, and the failures, when there
// are any.
std::vector<Table> figure_tables(const SuiteRun& suite, const Figures& figures);

// The timing verdict as a title, with how it was reached as a note: apart
// from the validation, which says whether the results are right, this says
// whether their times can be trusted.
Table timing_table(const TimingVerdict& verdict);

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
