#include "report/render/result_tables.hpp"

#include <algorithm>

#include "report/render/cost_model_tables.hpp"
#include "report/render/limit_tables.hpp"
#include "report/render/report_tables.hpp"

namespace report {

std::vector<Table> result_tables(const SuiteRun& suite, const LimitProbes& probes,
                                 const ReportData& data, bool interrupted) {
  std::vector<Table> tables = figure_tables(suite, data.figures, &data.model);
  for (auto& table : limit_tables(probes, data.limits, data.model)) {
    tables.push_back(std::move(table));
  }
  for (auto& table : cost_model_tables(data.model, data.diagnoses)) {
    tables.push_back(std::move(table));
  }
  // A step stopped half-way by the interruption is not one done.
  const auto steps_done = static_cast<std::size_t>(
      std::ranges::count_if(suite.runs, [](const RunRecord& run) { return !run.stopped; }));
  tables.push_back(validation_table(data.validation, interrupted, steps_done,
                                    suite.planned_steps));
  tables.push_back(timing_table(data.timing));
  return tables;
}

}  // namespace report
