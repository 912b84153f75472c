#include "report/results/write_json.hpp"

#include "report/analysis/amdahl_fit.hpp"
#include "report/analysis/repeat.hpp"
#include "report/results/schema.hpp"
#include "report/results/version.hpp"

namespace report {

std::string_view run_state_name(RunState state) {
  switch (state) {
    case RunState::complete:
      return "complete";
    case RunState::interrupted:
      return "interrupted";
    case RunState::unfinished:
      return "unfinished";
  }
  return "unfinished";
}

namespace {

// The serial fraction the speed-up plot draws, and whether a point it is
// fitted to is noisy (then f is not to be trusted).
Json amdahl_json(const Figures& figures) {
  const auto fit = amdahl_fit_of(figures);
  if (!fit) {
    return nullptr;
  }
  return Json{{"program", fit->program}, {"serial_fraction", fit->serial_fraction}, {"noisy", fit->noisy}};
}

// What the run kept of its children's output, and what it cut, with the
// rule it kept it by.
Json output_kept_json(const SuiteRun& suite) {
  return Json{{"allowance_bytes", suite.settings.output_allowance_bytes},
              {"failures_kept_whole", kFailuresKeptWhole},
              {"excerpt_bytes", kExcerptBytes},
              {"kept_bytes", suite.output.kept_bytes},
              {"not_kept_bytes", suite.output.not_kept_bytes},
              {"runs_cut", suite.output.runs_cut}};
}

// Every file of the folder with something missing but this one: a reader
// that has it in hand has it whole, however an earlier snapshot fared.
Json files_not_written(const FileLedger& files) {
  Json lost = Json::array();
  for (const FileLoss& loss : files.losses()) {
    if (loss.name != kResultsName) {
      lost.push_back(loss);
    }
  }
  return lost;
}

// What ended -r auto's rounds early under --budget; null when it did not.
Json budget_stop_json(const std::optional<BudgetStop>& stop) {
  if (!stop) {
    return nullptr;
  }
  Json figures = Json::array();
  for (const ShortOfTarget& figure : stop->short_of_target) {
    figures.push_back(Json{{"program", suite::program_name(figure.key.program)},
                           {"quantity", quantity_name(figure.key.quantity)},
                           {"threads_or_ranks", figure.key.count},
                           {"relative_half_width",
                            figure.half_width ? Json(*figure.half_width) : Json(nullptr)}});
  }
  return Json{{"last_repetition", stop->last_repetition}, {"short_of_target", figures}};
}

}  // namespace

Json results_json(const SuiteRun& suite, const Figures& figures, const Validation& validation,
                  RunState state) {
  // Every measurement with and without the values of disturbed runs; the
  // second is null when every run was disturbed.
  const Measurements quiet = measurements_from_samples(undisturbed_samples(suite.samples));
  const auto disturbed = disturbed_counts(suite.samples);
  Json statistics = Json::array();
  for (const auto& [key, stats] : figures.statistics) {
    const auto kept = quiet.find(key);
    const auto count = disturbed.find(key);
    statistics.push_back(
        Json{{"program", suite::program_name(key.program)},
             {"quantity", quantity_name(key.quantity)},
             {"threads_or_ranks", key.count},
             {"statistics", stats},
             {"disturbed_values", count == disturbed.end() ? 0 : count->second},
             {"statistics_undisturbed", kept == quiet.end() || kept->second.empty()
                                            ? Json(nullptr)
                                            : Json(suite::summarize(kept->second))}});
  }
  return Json{{"tool", "bench-report"},
              {"tool_version", tool_version()},
              {"schema_version", kSchemaVersion},
              {"started_at", suite.started_at},
              {"complete", state == RunState::complete},
              {"interrupted", state != RunState::complete},
              {"state", run_state_name(state)},
              {"interrupt_signal", suite.interrupt_signal},
              {"steps_planned", suite.planned_steps},
              {"steps_done", steps_done(suite)},
              {"elapsed_seconds", suite.elapsed_seconds},
              {"files_not_written", files_not_written(suite.files)},
              {"context", suite.context},
              {"settings", record_of(suite.settings)},
              {"plan", plan_json(suite.plan)},
              {"budget_choice", suite.budget_choice},
              {"budget_stop", budget_stop_json(suite.budget_stop)},
              {"auto_repetitions", suite.settings.auto_repetitions
                                       ? Json(*suite.settings.auto_repetitions)
                                       : Json(nullptr)},
              {"validation", validation},
              {"timing", judge_timing(suite, figures.statistics)},
              {"runs", suite.runs},
              {"output_kept", output_kept_json(suite)},
              {"samples", suite.samples},
              {"statistics", statistics},
              {"derived", figures},
              {"amdahl_fit", amdahl_json(figures)}};
}

Json results_json(const SuiteRun& suite, const LimitProbes& probes, const ReportData& data,
                  RunState state) {
  Json results = results_json(suite, data.figures, data.validation, state);
  // The verdict the report prints, with what the limits and the canaries
  // add to it, not one judged again without them.
  results["timing"] = data.timing;
  results["limits"] = limits_json(probes, data.limits, data.model);
  results["model"] = cost_model_json(data.model);
  results["model"]["diagnoses"] = diagnoses_json(data.diagnoses);
  if (const auto fit = amdahl_fit_of(data.figures); fit && results["amdahl_fit"].is_object()) {
    // Whether the fit explains the loss at all: not where it is bandwidth.
    const AmdahlOffer offer = amdahl_offer(*fit, data.diagnoses);
    results["amdahl_fit"]["offered"] = offer.offered;
    results["amdahl_fit"]["withheld_because"] = offer.offered ? Json(nullptr) : Json(offer.why);
  }
  return results;
}

std::string journal_line(const RunRecord& run, const std::vector<Sample>& samples) {
  Json line = Json{{"schema_version", kSchemaVersion}, {"tool_version", tool_version()}};
  line.update(Json(run));
  line["samples"] = samples;
  // One line: no indentation, invalid UTF-8 in a child's output replaced.
  return line.dump(-1, ' ', false, Json::error_handler_t::replace) + "\n";
}

}  // namespace report
