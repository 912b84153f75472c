#include "report/analysis/report_data.hpp"

#include <optional>

namespace report {

namespace {

// What the cost model may put a long wait down to: interference only when
// the counters said the machine was busy; nothing when they could not say.
std::optional<bool> disturbed_for_model(const TimingVerdict& timing) {
  if (timing.kind == TimingKind::unknown) {
    return std::nullopt;
  }
  return timing.kind == TimingKind::disturbed;
}

}  // namespace

ReportData analyse(const SuiteRun& suite, const LimitProbes& probes) {
  ReportData data;
  data.figures = derive_figures(measurements_from_samples(suite.samples));
  data.validation = validate_suite(suite);
  data.limits = read_machine_limits(probes);
  const RoundCeilings ceilings = round_ceilings(probes);
  data.timing = judge_timing(suite, data.figures.statistics, data.limits, ceilings);
  data.model = build_cost_model(data.figures, data.limits, suite.settings.launcher,
                                disturbed_for_model(data.timing), data.timing.drift,
                                sum_times_by_round(suite.samples), ceilings);
  // Where the sums were set against their rounds' ceilings, so is the
  // diagnosis: the bandwidth a sum reads beside what the machine read then.
  const bool rounds = data.model.terms_at_round_ceilings;
  data.diagnoses =
      diagnose(data.figures, data.model,
               rounds ? limits_of_round(data.limits, typical_ceiling(ceilings)) : data.limits);
  for (Diagnosis& d : data.diagnoses) {
    d.limits_of_its_rounds = rounds;
  }
  return data;
}

}  // namespace report
