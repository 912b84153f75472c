#pragma once

#include <string>

#include "report/records/plan.hpp"
#include "report/records/settings.hpp"
#include "report/render/tables.hpp"

namespace report {

// The plan as a table (stderr before the first step, report.md): one row per
// program and one for the probes, the estimate in the title, the calibrated
// rate and, above kLongRunSeconds, the options that shorten it in notes.
Table plan_table(const PlanEstimate& plan, const Settings& settings);

// What the title adds for -r auto's later rounds, after the first
// `first_repetitions`: "; then -r auto's rounds of what is not yet within
// +-2 %, up to 7 repetitions (at most 63 runs, ~0:19) within the budget of
// 0:20", or that the budget leaves no time for them; "" when the rule
// allows no round after the first ones.
std::string auto_rounds_text(const AutoRoundsPlan& rounds, const AutoRepetitions& rule,
                             int first_repetitions);

}  // namespace report
