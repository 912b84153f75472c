#pragma once

// A report's analysis built from fed figures and limits, for tests of what
// renders it: the same cost model the run works out, without a run.

#include <utility>

#include "report/analysis/cost_model.hpp"
#include "report/analysis/report_data.hpp"

namespace report {

inline ReportData report_data_of(Figures figures, MachineLimits limits = {}) {
  ReportData data;
  data.model = build_cost_model(figures, limits, {});
  data.figures = std::move(figures);
  data.limits = std::move(limits);
  return data;
}

}  // namespace report
