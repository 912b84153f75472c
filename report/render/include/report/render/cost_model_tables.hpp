#pragma once

#include <string>
#include <vector>

#include "report/analysis/cost_model.hpp"
#include "report/analysis/diagnosis.hpp"
#include "report/render/tables.hpp"

namespace report {

// One table per family (sums, barrier, messages) with the notes on the
// model's sources.
std::vector<Table> cost_model_tables(const CostModel& model,
                                     const std::vector<Diagnosis>& diagnoses = {});

// The one sentence under a family's table: where it stops scaling, what
// bounds it there with the figures, and what would lift it.
std::string diagnosis_text(const Diagnosis& d);

}  // namespace report
