#include "report/write_json.hpp"

#include <fstream>

#include "report/repeat.hpp"
#include <system_error>

namespace report {

Json results_json(const SuiteRun& suite, const Figures& figures, const Validation& validation,
                  bool complete) {
  Json statistics = Json::array();
  for (const auto& [key, stats] : figures.statistics) {
    statistics.push_back(Json{{"program", suite::program_name(key.program)},
                              {"quantity", quantity_name(key.quantity)},
                              {"count", key.count},
                              {"statistics", stats}});
  }
  return Json{{"tool", "bench-report"},
              {"started_at", suite.started_at},
              {"complete", complete},
              {"interrupted", suite.interrupted},
              {"interrupt_signal", suite.interrupt_signal},
              {"steps_planned", suite.planned_steps},
              {"steps_done", suite.runs.size()},
              {"elapsed_seconds", suite.elapsed_seconds},
              {"context", suite.context},
              {"settings", record_of(suite.settings)},
              {"auto_repetitions", suite.settings.auto_repetitions
                                       ? Json(*suite.settings.auto_repetitions)
                                       : Json(nullptr)},
              {"validation", validation},
              {"runs", suite.runs},
              {"samples", suite.samples},
              {"statistics", statistics},
              {"derived", figures}};
}

bool write_file_atomically(const std::filesystem::path& path, const std::string& text) {
  auto temporary = path;
  temporary += ".partial";
  {
    std::ofstream file(temporary, std::ios::trunc);
    file << text;
    // A full disk may only show when the last buffer is written out.
    file.close();
    if (file.fail()) {
      return false;
    }
  }
  std::error_code error;
  std::filesystem::rename(temporary, path, error);
  return !error;
}

}  // namespace report
