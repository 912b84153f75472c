#pragma once

#include <vector>

#include "report/analysis/report_data.hpp"
#include "report/records/probes.hpp"
#include "report/records/suite_run.hpp"
#include "report/render/answers_table.hpp"
#include "report/render/tables.hpp"

namespace report {

// The report's tables in their order: the trust line and the answers (the
// first screen), then the figures, the machine's limits and the suite
// against them, the model, the validation (interrupted when a stop signal
// ended the run), the timing verdict and the glossary of every table's
// words. The context and the plan go after the answers (kFirstScreenTables).
inline constexpr std::size_t kFirstScreenTables = 2;
std::vector<Table> result_tables(const SuiteRun& suite, const LimitProbes& probes,
                                 const ReportData& data, const RunWhere& where);

}  // namespace report
