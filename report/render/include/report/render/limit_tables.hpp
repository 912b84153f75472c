#pragma once

#include <vector>

#include "report/analysis/cost_model.hpp"
#include "report/analysis/limits.hpp"
#include "report/render/tables.hpp"

namespace report {

// The probes' own figures, labelled as the machine's, then how far they
// moved between before and after the suite (`model` says which floors a
// sum beat); the suite's figures against them are the model's tables.
std::vector<Table> limit_tables(const LimitProbes& probes, const MachineLimits& limits,
                                const CostModel& model);

}  // namespace report
