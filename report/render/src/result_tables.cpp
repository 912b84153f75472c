/*
 * Gathers the tables of a run into one list in reading order, from trust and answers through
 * figures, limits, cost model, validation and timing, and ends it with a glossary built from the
 * tables before it.
 */
#include "report/render/result_tables.hpp"

#include <algorithm>

#include "report/render/cost_model_tables.hpp"
#include "report/render/limit_tables.hpp"
#include "report/render/report_tables.hpp"

namespace report {

std::vector<Table> result_tables(const SuiteRun& suite, const LimitProbes& probes,
                                 const ReportData& data, const RunWhere& where) {
  std::vector<Table> tables{trust_table(suite, data, where), answers_table(suite, data, where)};
  for (auto& table : figure_tables(suite, data.figures, &data.model)) {
    tables.push_back(std::move(table));
  }
  for (auto& table : limit_tables(probes, data.limits, data.model)) {
    tables.push_back(std::move(table));
  }
  for (auto& table : cost_model_tables(data.model, data.diagnoses)) {
    tables.push_back(std::move(table));
  }
  tables.push_back(validation_table(data.validation, where.interrupted, where.steps_done,
                                    suite.planned_steps));
  tables.push_back(timing_table(data.timing));
  // Reads the terms off the tables already in the list, so it has to follow the pushes above;
  // without terms it is left out.
  if (Table glossary = glossary_table(tables); !glossary.rows.empty()) {
    tables.push_back(std::move(glossary));
  }
  return tables;
}

}  // namespace report
