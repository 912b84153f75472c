#pragma once

#include <vector>

#include "report/analysis/cost_model.hpp"
#include "report/render/tables.hpp"

namespace report {

// One table per family (sums, barrier, messages) with the notes on the
// model's sources.
std::vector<Table> cost_model_tables(const CostModel& model);

}  // namespace report
