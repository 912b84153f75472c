#pragma once

#include "report/analysis/cost_model.hpp"
#include "report/analysis/derived.hpp"
#include "report/analysis/diagnosis.hpp"
#include "report/analysis/limits.hpp"
#include "report/analysis/timing.hpp"
#include "report/analysis/validation.hpp"
#include "report/records/probes.hpp"
#include "report/records/suite_run.hpp"

namespace report {

// Everything the report says about the runs so far, worked out once: every
// output (the terminal, report.md, results.json, the plots) renders this
// value and computes nothing of its own.
struct ReportData {
  Figures figures;         // from the medians of every measurement
  Validation validation;   // every run's checks and the sums across runs
  MachineLimits limits;    // the best of the probes' phases
  TimingVerdict timing;    // what else ran beside the runs
  CostModel model;         // every measured point against the limits: floor and prediction
  std::vector<Diagnosis> diagnoses;  // where each family stops scaling, and why
};

// A pure function of the records: the same runs and probes give the same
// value, however often it is called (at the ends of rounds, before the
// floors' recheck, at the end).
ReportData analyse(const SuiteRun& suite, const LimitProbes& probes);

}  // namespace report
