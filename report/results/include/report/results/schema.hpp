#pragma once

// The one owner of the driver's saved format: every record's shape in
// results.json and in the journal results.jsonl, written and read here.
// The records' readers are lenient: a field missing or of another type
// keeps its default, so that files written by earlier versions (which carry
// no "schema_version") still load. What a comparison rests on (the tool, the
// state, the settings' counts, every sample) is checked first, by
// results_fault: a value bench-report never writes is refused, not read.

#include <cstddef>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <utility>

#include "report/analysis/cost_model.hpp"
#include "report/analysis/derived.hpp"
#include "report/analysis/diagnosis.hpp"
#include "report/analysis/limits.hpp"
#include "report/analysis/timing.hpp"
#include "report/analysis/validation.hpp"
#include "report/machine/context.hpp"
#include "report/machine/interference.hpp"
#include "report/machine/slurm.hpp"
#include "report/records/file_writes.hpp"
#include "report/records/plan.hpp"
#include "report/records/probes.hpp"
#include "report/records/run_record.hpp"
#include "report/records/samples.hpp"
#include "report/records/settings.hpp"
#include "report/records/validate.hpp"
#include "report/results/json.hpp"
#include "suite/statistics.hpp"

namespace report {

// The version of the run folder's files written now, in results.json and in
// every journal line as "schema_version", beside "tool_version". A document
// without one was written before the field existed and reads as version 0;
// the fields of version 1 are those of version 0, so both read alike.
// Version 2 adds "tool_version", summary.csv, and results.csv's columns
// threads, ranks, thread_id, rank and pass after the others; it drops
// nothing, so every version reads alike.
inline constexpr int kSchemaVersion = 2;

// The version a document declares; 0 when it has none.
int schema_version_of(const Json& document);

// Reading a saved document back. Each fault is one line that names the
// field, "samples[3].setting: -2 is not a team or world size (a whole number
// from 1)", with values cut to suite::kShownCharacters.
//
// A results.json nests a few levels. One nested far deeper is not one, and
// a value nested as deep as such a file asks would be destroyed, printed
// and quoted by recursion as deep: past the stack at 100,000 levels.
inline constexpr std::size_t kDeepestNesting = 64;

// The document in `text`; nullopt, with the fault in `error`, when it is not
// JSON ("not valid JSON: parse error at line 2, column 4: ..."), holds a
// number past the range of a double ("samples[0].seconds: 1e999 is not a
// finite number"), gives a key twice in one object (a parser keeps only
// the last, so the file would not read as its author meant), or nests
// deeper than kDeepestNesting.
std::optional<Json> parse_saved_document(std::string_view text, std::string& error);

// Why a parsed results.json cannot be read as bench-report wrote it, or ""
// when it can: "tool" is not "bench-report"; "schema_version",
// "steps_done", "steps_planned" or "interrupt_signal" is no whole number
// from 0 (or done exceeds planned); "complete", "interrupted" and "state"
// contradict each other or "state" is not a RunState's name; a setting's
// count is not from 1; "validation" or "context" is not an object; or a
// sample is at fault (sample_fault). A field a version-less file lacks is
// no fault: only "tool" and "samples" are required.
std::string results_fault(const Json& document);

// Why an entry of "samples" (in results.json or a journal line) cannot be
// read, or "": a program and a quantity of the suite's, a setting and a
// repetition from 1, an index from 0, and a finite time in seconds above 0
// (a barrier wait may be 0). Names the field ("setting: ..."), or starts
// with ": " when the entry itself is at fault.
std::string sample_fault(const Json& entry);

// Why a line of the journal cannot be read, or "": its program, setting,
// repetition and samples as sample_fault reads them.
std::string journal_line_fault(const Json& line);

// The machine: results.json's "context" (the topology's fields beside the
// others), a run's "interference" (an unknown figure is null) and the
// context's "slurm" (job_id, partition, node_list, cpus_per_task, tasks,
// cpus_on_node, the last three null when not known).
void to_json(Json& json, const Context& context);
void from_json(const Json& json, Context& context);
void to_json(Json& json, const Interference& interference);
void from_json(const Json& json, Interference& interference);
void to_json(Json& json, const SlurmJob& job);
void from_json(const Json& json, SlurmJob& job);

// The records. A sample; from_json throws std::invalid_argument for an
// entry without a known program and raw quantity, integer setting,
// repetition and index, and numeric seconds.
void to_json(Json& json, const Sample& sample);
void from_json(const Json& json, Sample& sample);
// results.json's "settings", as written and as compare reads them back.
void to_json(Json& json, const SettingsRecord& record);
void from_json(const Json& json, SettingsRecord& record);
void to_json(Json& json, const Check& check);
// A child's fields: the argument vector and the environment it was given,
// how it ended and its wall time, whether a descendant left its output open;
// when it failed, why, with its output; and whatever it wrote on standard
// error. A run: its step, then the child's.
void to_json(Json& json, const ChildRun& run);
void from_json(const Json& json, ChildRun& run);
void to_json(Json& json, const RunRecord& run);
void to_json(Json& json, const ProbeRun& run);
// One entry of results.json's "files_not_written": the file, the runs whose
// lines it misses (null for a file written whole), whether its close
// failed, the reason, and the line that says it.
void to_json(Json& json, const FileLoss& loss);
// results.json's "plan".
Json plan_json(const PlanEstimate& plan);

// The analysis. results.json's "validation": passed, the number failed,
// every check; "derived": the figures of every row, from medians; the
// timing verdict and the rule of -r auto.
void to_json(Json& json, const Validation& validation);
void to_json(Json& json, const Figures& figures);
void to_json(Json& json, const TimingVerdict& verdict);
void to_json(Json& json, const AutoRepetitions& rule);
// A range: [low, high], or null.
Json range_json(const std::optional<Range>& range);

// results.json's "limits": a note that these are machine limits, every
// probe's run and document, the limits, and each point against its floor.
Json limits_json(const LimitProbes& probes, const MachineLimits& limits,
                 const CostModel& model);
// results.json's "model": the formula, every prediction with its terms and
// regime, the regime changes and the notes.
Json cost_model_json(const CostModel& model);
// results.json's "model.diagnoses": per family, where it stops scaling and
// the point there (its regime, what it reads against the limit, its ratio).
Json diagnoses_json(const std::vector<Diagnosis>& diagnoses);

// The regime of every predicted sum in a results.json, by program and t.
std::map<RegimeKey, std::string> regimes_of(const Json& results);

}  // namespace report

// A measurement's statistics in results.json; an undefined spread is null.
// The median's interval is {low, high, lower_rank, upper_rank, coverage}, or
// null with a note why.
template <>
struct nlohmann::adl_serializer<suite::Statistics> {
  static void to_json(report::Json& json, const suite::Statistics& s) {
    json = report::Json{{"count", s.count},   {"min", s.min},       {"median", s.median},
                        {"mean", s.mean},     {"max", s.max},       {"stddev", s.stddev},
                        {"cv", s.cv},         {"noisy", s.noisy}};
    if (const auto& i = s.median_interval) {
      json["median_interval"] = report::Json{{"low", i->low},
                                             {"high", i->high},
                                             {"lower_rank", i->lower_rank},
                                             {"upper_rank", i->upper_rank},
                                             {"coverage", i->coverage}};
    } else {
      json["median_interval"] = nullptr;
      json["median_interval_note"] = report::too_few_for_interval_text();
    }
  }
};

