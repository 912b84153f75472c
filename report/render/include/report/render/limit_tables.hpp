#pragma once

#include <vector>

#include "report/analysis/cost_model.hpp"
#include "report/analysis/limits.hpp"
#include "report/render/tables.hpp"

namespace report {

// The probes' own figures, labelled as the machine's, then the suite's
// figures beside them; only the tables there is something for.
std::vector<Table> limit_tables(const LimitProbes& probes, const MachineLimits& limits,
                                const CostModel& model);

}  // namespace report
