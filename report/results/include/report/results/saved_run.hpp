#pragma once

#include <cstddef>
#include <filesystem>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "report/analysis/cost_model.hpp"
#include "report/machine/context.hpp"
#include "report/records/run_record.hpp"
#include "report/records/samples.hpp"
#include "report/records/settings.hpp"

namespace report {

// How far a saved run came: whether every planned step ran, whether a
// signal broke it off, and whether everything it measured validated.
// Fields a document lacks read as the worst case (not complete, not
// validated).
struct RunStatus {
  bool complete = false;
  bool interrupted = false;
  int interrupt_signal = 0;
  std::string state;  // "complete", "interrupted", "unfinished"; empty when not given
  std::size_t steps_done = 0;
  std::size_t steps_planned = 0;
  bool validated = false;
};

// Why a run is no ground for a verdict ("interrupted by signal 2, 2 of 6
// steps done", "did not validate ..."), or "" when it is complete and valid.
std::string status_fault(const RunStatus& status);

// One earlier bench-report run, read from its folder or its results.json:
// its context and settings, how far it came, and the measurements of its
// raw samples.
struct SavedRun {
  std::filesystem::path file;
  Context context;
  SettingsRecord settings;
  RunStatus status;
  Measurements measurements;
  std::vector<ChildRun> runs;  // "runs": how each child ended
  std::map<RegimeKey, std::string> regimes;  // the cost model's, where it predicted
};

// nullopt, with the reason in `error`, when the file cannot be read (or is
// not a regular file), is not JSON (the parser's position is given), is not
// bench-report's, or holds a sample whose fields do not fit: an unknown
// program or quantity, a setting, repetition or index that is no int, or a
// time that is not a positive finite number of seconds.
std::optional<SavedRun> load_saved_run(const std::filesystem::path& folder_or_file,
                                       std::string& error);

}  // namespace report
