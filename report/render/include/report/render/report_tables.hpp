#pragma once

#include <string>
#include <vector>

#include "report/analysis/cost_model.hpp"
#include "report/analysis/derived.hpp"
#include "report/analysis/timing.hpp"
#include "report/analysis/validation.hpp"
#include "report/records/suite_run.hpp"
#include "report/render/tables.hpp"
#include "report/render/units.hpp"

namespace report {

// The context header as a table of labels and values.
Table context_table(const SuiteRun& suite);

// The figures' tables, only those of programs that were measured, a row
// marked where disturbed runs move its median; then the medians with and
// without disturbed samples where they differ, and the failures, when there
// are any.
// `model`, when given, decides where a Karp-Flatt fraction explains a loss:
// at a bandwidth-bound point its cell says "bandwidth" in place of e.
std::vector<Table> figure_tables(const SuiteRun& suite, const Figures& figures,
                                 const CostModel* model = nullptr);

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
// A figure with an interval prints it after it, "2.500 (2.400-2.600)"; an
// efficiency the noise leaves meaningless prints kEfficiencyWithinNoise and a
// Karp-Flatt fraction kWithinNoise in place of the number. The interval of a
// median reads "low-high (n)", or "too few (n of 6)".
inline constexpr const char* kIntervalHeader = "interval";
inline constexpr const char* kEfficiencyWithinNoise = "≈ 100 % (within noise)";
inline constexpr const char* kWithinNoise = "within noise";
std::string seconds_cell(double seconds);
std::string interval_cell(const Statistics& stats, const TimeColumn& time);
// "95% CI ms (n)": the interval column's header in `time`'s unit.
std::string interval_header(const TimeColumn& time);
std::string ratio_cell(const std::optional<double>& ratio, const std::optional<Range>& range);
std::string efficiency_cell(const std::optional<double>& fraction, const std::optional<Range>& range,
                            bool within_noise);
std::string gb_cell(double gb_per_s, const std::optional<Range>& range);
std::string ratio_cell(const std::optional<double>& ratio);
std::string percent_cell(const std::optional<double>& fraction);
std::string cv_cell(const Statistics& stats);
GlossaryEntry interval_entry();

// A median whose interval reaches further than this share of it from the
// median is too wide to quote to its last figure.
inline constexpr double kWideInterval = 0.10;

// Per row, what the noise could change in a reader's conclusion: "wide"
// (the interval beyond kWideInterval of the median) and "overlaps t=4,8"
// (the interval overlaps a neighbouring row's, so the two team sizes or
// worlds cannot be told apart); "" for a row the noise leaves clear, and for
// a null or interval-less row. `settings` names the rows after `label`.
std::vector<std::string> noise_flags(std::string_view label, const std::vector<int>& settings,
                                     const std::vector<const Statistics*>& stats);

}  // namespace report
