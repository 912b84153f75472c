#include "report/write_json.hpp"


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

Json results_json(const SuiteRun& suite, const Figures& figures, const Validation& validation,
                  RunState state) {
  Json statistics = Json::array();
  for (const auto& [key, stats] : figures.statistics) {
    statistics.push_back(Json{{"program", suite::program_name(key.program)},
                              {"quantity", quantity_name(key.quantity)},
                              {"threads_or_ranks", key.count},
                              {"statistics", stats}});
  }
  return Json{{"tool", "bench-report"},
              {"started_at", suite.started_at},
              {"complete", state == RunState::complete},
              {"interrupted", state != RunState::complete},
              {"state", run_state_name(state)},
              {"interrupt_signal", suite.interrupt_signal},
              {"steps_planned", suite.planned_steps},
              {"steps_done", suite.runs.size()},
              {"elapsed_seconds", suite.elapsed_seconds},
              {"context", suite.context},
              {"settings", record_of(suite.settings)},
              {"plan", plan_json(suite.plan)},
              {"budget_choice", suite.budget_choice},
              {"validation", validation},
              {"runs", suite.runs},
              {"samples", suite.samples},
              {"statistics", statistics},
              {"derived", figures}};
}

std::string journal_line(const RunRecord& run, const std::vector<Sample>& samples) {
  Json line = run;
  line["samples"] = samples;
  // One line: no indentation, invalid UTF-8 in a child's output replaced.
  return line.dump(-1, ' ', false, Json::error_handler_t::replace) + "\n";
}

}  // namespace report
