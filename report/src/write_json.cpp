/*
 * Gathers one suite run, its figures and its validation into a single JSON document, and puts text
 * on disk by way of a temporary file. The two public functions don't call each other: one returns
 * a value, the other takes text that is already serialised.
 */
#include "report/write_json.hpp"

#include <fstream>

#include "report/plots.hpp"
#include "report/repeat.hpp"
#include <system_error>

namespace report {

namespace {

// The serial fraction the speed-up plot draws, and whether a point it is
// fitted to is noisy (then f is not to be trusted).
Json amdahl_json(const Figures& figures) {
  const auto fit = amdahl_fit_of(figures);
  // Without a fit the document still carries the "amdahl_fit" key, holding null.
  if (!fit) {
    return nullptr;
  }
  return Json{{"program", fit->program}, {"serial_fraction", fit->serial_fraction}, {"noisy", fit->noisy}};
}

}  // namespace

Json results_json(const SuiteRun& suite, const Figures& figures, const Validation& validation,
                  bool complete) {
  Json statistics = Json::array();
  // The map's key is a compound of program, quantity and count, which can't be a JSON object key,
  // so each entry becomes an array element with the key's parts as fields.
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
              {"derived", figures},
              {"amdahl_fit", amdahl_json(figures)}};
}

bool write_file_atomically(const std::filesystem::path& path, const std::string& text) {
  auto temporary = path;
  // Appending keeps the file in the target's folder, so the rename stays within one file system:
  // results.json is first written as results.json.partial.
  temporary += ".partial";
  {
    std::ofstream file(temporary, std::ios::trunc);
    file << text;
    // A full disk may only show when the last buffer is written out.
    file.close();
    // This also catches a file that could not be opened. Returning here leaves whatever was at
    // `path` untouched.
    if (file.fail()) {
      return false;
    }
  }
  // With an error code, a failed rename comes back as false instead of an exception.
  std::error_code error;
  std::filesystem::rename(temporary, path, error);
  return !error;
}

}  // namespace report
