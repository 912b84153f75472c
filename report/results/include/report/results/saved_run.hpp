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

// An unfinished run's results.json is a snapshot taken at the end of a
// phase; the journal beside it gained a line as each run ended. When the
// journal holds more runs, they are what was measured.
struct JournalRead {
  std::filesystem::path file;
  std::size_t snapshot_runs = 0;  // the runs results.json holds
  std::size_t journal_runs = 0;   // the complete lines of the journal
};

// One earlier bench-report run, read from its folder or its results.json:
// its context and settings, how far it came, and the measurements of its
// raw samples (from the journal, when `journal` is set).
struct SavedRun {
  std::filesystem::path file;
  Context context;
  SettingsRecord settings;
  RunStatus status;
  Measurements measurements;
  std::vector<ChildRun> runs;  // "runs": how each child ended
  std::map<RegimeKey, std::string> regimes;  // the cost model's, where it predicted
  std::optional<JournalRead> journal;
};

// nullopt, with the reason in `error` (one line: the file, the field and
// what is wrong with it), when the file cannot be read (or is not a regular
// file), is not JSON, is not what bench-report writes (parse_saved_document,
// results_fault), or gives one sample twice. A run that is not complete is
// read from its journal results.jsonl instead, when that holds more runs; a
// last line cut short (the writer was killed) is left out.
std::optional<SavedRun> load_saved_run(const std::filesystem::path& folder_or_file,
                                       std::string& error);

}  // namespace report
