/*
 * Converts samples, settings, checks, runs, probe runs and file losses to JSON, and samples,
 * settings and child runs back again; plan_json does the same for a plan's estimate, in one
 * direction. Programs, quantities, probes and phases are stored by name, not by number. The two
 * kinds of run share the ChildRun writer, which adds its keys to an object that the caller has
 * already begun. Optional parts are either left out or written as null, depending on the record.
 */
#include "report/results/schema.hpp"

#include <stdexcept>

namespace report {

void to_json(Json& json, const Sample& sample) {
  json = Json{{"program", suite::program_name(sample.program)},
              {"setting", sample.setting},
              {"repetition", sample.repetition},
              {"quantity", quantity_name(sample.quantity)},
              {"index", sample.index},
              {"seconds", sample.seconds},
              {"value", sample.value}};
  // Left out when there is none, so the reader must treat a missing key as normal.
  if (sample.interference) {
    json["interference"] = *sample.interference;
  }
}

void from_json(const Json& json, Sample& sample) {
  // get would throw on a field that is not a string, so such a field and a missing one both give
  // an empty name and the lookups below decide.
  const auto name_at = [&json](std::string_view key) {
    const Json* field = suite::field_of(json, key);
    return field != nullptr && field->is_string() ? field->get<std::string>() : std::string();
  };
  const auto program = suite::program_from_name(name_at("program"));
  const auto quantity = quantity_from_name(name_at("quantity"));
  const auto setting = suite::integer_field<int>(json, "setting");
  const auto repetition = suite::integer_field<int>(json, "repetition");
  const auto index = suite::integer_field<int>(json, "index");
  const auto seconds = suite::number_field(json, "seconds");
  // These six are required and their absence is an exception, where sample_fault returns a
  // message. No range is tested here: the lower bounds on setting, repetition, index and seconds
  // are sample_fault's.
  if (!program || !quantity || !setting || !repetition || !index || !seconds) {
    throw std::invalid_argument("not a sample");
  }
  // The values are matched by position, and that order differs from the JSON's: the quantity comes
  // after the repetition. The last two members start empty and are filled below if the entry has
  // them.
  sample = Sample{*program, *setting, *repetition, *quantity, *index, *seconds, {}, std::nullopt};
  read_field(json, "value", sample.value);
  if (const Json* interference = suite::field_of(json, "interference");
      interference != nullptr && interference->is_object()) {
    sample.interference = interference->get<Interference>();
  }
}

namespace {

// Every field of results.json's "settings", in order, for the writer and
// the reader alike: `visit(key, member)`.
template <typename Record, typename Visit>
void settings_fields(Record& r, Visit&& visit) {
  visit("threads", r.threads);
  visit("ranks", r.ranks);
  visit("repetitions", r.repetitions);
  visit("programs", r.programs);
  visit("sweep_fixed_max", r.sweep_fixed_max);
  visit("sweep_grow_max", r.sweep_grow_max);
  visit("pin", r.pin);
  visit("timeout_seconds", r.timeout_seconds);
  visit("launcher", r.launcher);
  visit("bin_dir", r.bin_dir);
  visit("quick", r.quick);
  visit("disturbed_threshold_cores", r.disturbed_threshold_cores);
}

}  // namespace

void to_json(Json& json, const SettingsRecord& record) {
  json = Json::object();
  settings_fields(record, [&json](const char* key, const auto& value) { json[key] = value; });
  // Has to follow the visit, which has just stored the empty list under this key.
  if (record.launcher.empty()) {
    json["launcher"] = "default";
  }
}

void from_json(const Json& json, SettingsRecord& record) {
  // Starts from the defaults, so that a field the file lacks can't keep a value from the caller's
  // record.
  record = SettingsRecord{};
  // "default" is no list and reads as the empty one.
  settings_fields(record, [&json](const char* key, auto& value) { read_field(json, key, value); });
}


void to_json(Json& json, const Check& check) {
  json = Json{{"name", check.name}, {"passed", check.passed}, {"detail", check.detail}};
}

void to_json(Json& json, const ChildRun& run) {
  // `json` is not reset, on purpose of the callers below: they put their own keys in first and
  // these are added. A null `json` becomes an object on this first assignment.
  json["argv"] = run.argv;
  json["environment"] = run.environment;
  json["end"] = run.end;
  json["ok"] = run.ok;
  json["wall_seconds"] = run.wall_seconds;
  json["output_left_open"] = run.output_left_open;
  json["minor_page_faults"] = run.minor_page_faults;
  // A failed run keeps its failure and both streams, even empty ones. A successful run's stdout is
  // not written, and its stderr only when it said something or lost something: an empty err with
  // 500 bytes not kept still gives a "stderr" of "".
  if (!run.ok) {
    json["failure"] = run.failure;
    json["stdout"] = run.out;
    json["stderr"] = run.err;
  } else if (!run.err.empty() || run.err_not_kept_bytes > 0) {
    json["stderr"] = run.err;
  }
  // Said only of a stream that was cut, beside what was kept of it.
  if (run.out_not_kept_bytes > 0) {
    json["stdout_not_kept_bytes"] = run.out_not_kept_bytes;
  }
  if (run.err_not_kept_bytes > 0) {
    json["stderr_not_kept_bytes"] = run.err_not_kept_bytes;
  }
}

void from_json(const Json& json, ChildRun& run) {
  run = ChildRun{};
  read_field(json, "argv", run.argv);
  read_field(json, "environment", run.environment);
  read_field(json, "end", run.end);
  read_field(json, "ok", run.ok);
  read_field(json, "wall_seconds", run.wall_seconds);
  // Absent in files written before it was recorded: nothing was known left open.
  read_field(json, "output_left_open", run.output_left_open);
  read_field(json, "minor_page_faults", run.minor_page_faults);
  read_field(json, "failure", run.failure);
  read_field(json, "stdout", run.out);
  read_field(json, "stderr", run.err);
}

void to_json(Json& json, const RunRecord& run) {
  // The assignment replaces the whole object, so it has to come before the shared writer adds its
  // keys.
  json = Json{{"program", suite::program_name(run.step.program)},
              {"setting", run.step.setting},
              {"repetition", run.step.repetition}};
  // The cast selects the ChildRun overload; without it this function would call itself without
  // end.
  to_json(json, static_cast<const ChildRun&>(run));
  if (run.interference) {
    json["interference"] = *run.interference;
  }
}

void to_json(Json& json, const ProbeRun& run) {
  json = Json{{"probe", probe_name(run.probe)}, {"phase", phase_name(run.phase)}};
  // The round and the start time are written for canary probes alone, so a reader can't expect
  // them in other phases.
  if (run.phase == ProbePhase::canary) {
    json["round"] = run.round;
    json["started_seconds"] = run.started_seconds;
  }
  to_json(json, static_cast<const ChildRun&>(run));
  // A probe without a document still has the key, with null, while missing interference leaves no
  // key at all.
  json["document"] = run.document ? Json(*run.document) : Json(nullptr);
  if (run.interference) {
    json["interference"] = *run.interference;
  }
}

void to_json(Json& json, const FileLoss& loss) {
  // The number of runs is given only for a file that is appended to, and is null for others. The
  // last key holds the loss in words, from describe_loss.
  json = Json{{"file", loss.name},
              {"runs", loss.appended ? Json(loss.runs) : Json(nullptr)},
              {"close_failed", loss.close_failed},
              {"error", loss.error},
              {"says", describe_loss(loss)}};
}

Json plan_json(const PlanEstimate& plan) {
  Json programs = Json::array();
  for (const ProgramPlan& program : plan.programs) {
    programs.push_back(Json{{"program", suite::program_name(program.program)},
                            {"runs", program.runs},
                            {"settings", program.settings},
                            {"values_per_run", program.values_per_run},
                            {"values", program.values},
                            {"estimated_seconds", program.seconds}});
  }
  // Stays null when the plan has no automatic rounds. Within them, the budget is null in its turn
  // when none was set, so a reader has two places to test.
  Json auto_rounds = nullptr;
  if (const auto& rounds = plan.auto_rounds) {
    auto_rounds = Json{{"most_repetitions", rounds->most_repetitions},
                       {"most_steps", rounds->most_steps},
                       {"round_seconds", rounds->round_seconds},
                       {"most_seconds", rounds->most_seconds},
                       {"budget_seconds", rounds->budget_seconds ? Json(*rounds->budget_seconds)
                                                                 : Json(nullptr)}};
  }
  return Json{{"steps", plan.steps},
              {"values", plan.values},
              {"seconds_per_value", plan.seconds_per_value},
              {"probe_seconds", plan.probe_seconds},
              {"estimated_seconds", plan.seconds},
              {"programs", programs},
              {"auto_rounds", auto_rounds}};
}

}  // namespace report
