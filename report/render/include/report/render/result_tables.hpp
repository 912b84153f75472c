#pragma once

#include <vector>

#include "report/analysis/report_data.hpp"
#include "report/records/probes.hpp"
#include "report/records/suite_run.hpp"
#include "report/render/tables.hpp"

namespace report {

// The report's tables after the context and the plan, in their order: the
// figures, the machine's limits and the suite against them, the model, the
// validation (`interrupted`: a stop signal ended the run) and the timing
// verdict.
std::vector<Table> result_tables(const SuiteRun& suite, const LimitProbes& probes,
                                 const ReportData& data, bool interrupted);

}  // namespace report
