#pragma once

#include "report/records/plan.hpp"
#include "report/records/settings.hpp"
#include "report/render/tables.hpp"

namespace report {

// The plan as a table (stderr before the first step, report.md): one row per
// program and one for the probes, the estimate in the title, the calibrated
// rate and, above kLongRunSeconds, the options that shorten it in notes.
Table plan_table(const PlanEstimate& plan, const Settings& settings);

}  // namespace report
