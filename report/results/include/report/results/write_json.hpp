#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "report/analysis/derived.hpp"
#include "report/analysis/report_data.hpp"
#include "report/analysis/validation.hpp"
#include "report/records/probes.hpp"
#include "report/records/suite_run.hpp"
#include "report/results/json.hpp"

namespace report {

// How far a run had come when its results.json was written:
//   complete: every planned step ran (whatever they gave);
//   interrupted: a stop signal ended it early, and it wrote its end;
//   unfinished: written at the end of a phase while the run went on. Once
//     no bench-report is at work on it, the run was killed before it could
//     write its end (SIGKILL, a crash, a power cut): interrupted as well.
// So "complete": false never comes with "interrupted": false.
enum class RunState { complete, interrupted, unfinished };

std::string_view run_state_name(RunState state);

inline constexpr const char* kResultsName = "results.json";

// results.json: the context, the settings, every run (with the output of a
// failed one), every raw sample, the statistics of every measurement, the
// derived figures and the validation, and what of the folder's other files
// is missing so far ("files_not_written").
Json results_json(const SuiteRun& suite, const Figures& figures, const Validation& validation,
                  RunState state);

// The whole results.json: the above, with the machine's limits beside the
// figures under a key of their own ("limits") and the model ("model").
Json results_json(const SuiteRun& suite, const LimitProbes& probes, const ReportData& data,
                  RunState state);

// The journal beside results.csv: one JSON line per run, appended as the
// run ends (its step, how the child ended, its samples), so that the
// record of every run costs the same however many came before it.
inline constexpr const char* kJournalName = "results.jsonl";
std::string journal_line(const RunRecord& run, const std::vector<Sample>& samples);

}  // namespace report
