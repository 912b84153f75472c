/*
 * Turns the record of a machine, of the interference seen during a run and of a Slurm job into
 * JSON and back. One field list per record, a template over a visitor, serves both directions:
 * to_json passes a visitor that stores members under their keys, from_json one that reads them
 * into a record first reset to its defaults. The Slurm job and the load at the start are handled
 * by hand after the context's list, since they may be missing. The context's pair reaches the
 * Slurm pair through nlohmann's own conversion, on assignment and in get.
 */
#include "report/results/schema.hpp"

#include <type_traits>

namespace report {

namespace {

// Every field of results.json's "context", in order, for the writer and the
// reader alike: `visit(key, member)`.
template <typename Record, typename Visit>
void context_fields(Record& c, Visit&& visit) {
  visit("date", c.date);
  visit("host", c.host);
  visit("kernel", c.kernel);
  // The topology's members are written flat beside the context's own, so the JSON holds no nested
  // topology object. Changing a key here changes it for writer and reader together, and files
  // saved under the old key then no longer match.
  visit("cpu_model", c.topology.cpu_model);
  visit("packages", c.topology.packages);
  visit("cores", c.topology.cores);
  visit("usable_cores", c.usable_cores);
  visit("affinity_cpus", c.affinity_cpus);
  visit("quota_cpus", c.quota_cpus);
  visit("hardware_threads", c.topology.hardware_threads);
  visit("numa_nodes", c.topology.numa_nodes);
  visit("caches", c.topology.caches);
  visit("memory_bytes", c.topology.memory_bytes);
  visit("compiler", c.compiler);
  visit("build_type", c.build_type);
  visit("cxx_flags", c.cxx_flags);
  visit("openmp_version", c.openmp_version);
  visit("mpi_version", c.mpi_version);
  visit("governor", c.governor);
  visit("pinned", c.pinned);
  visit("omp_settings", c.omp_settings);
  visit("huge_pages", c.huge_pages);
  visit("glibc_tunables", c.glibc_tunables);
  visit("transparent_huge_pages", c.transparent_huge_pages);
  visit("warnings", c.warnings);
  visit("allowed_cpu_count", c.allowed_cpu_count);
  visit("allowed_cpus", c.allowed_cpus);
}

}  // namespace

void to_json(Json& json, const Context& context) {
  json = Json::object();
  context_fields(context, [&json](const char* key, const auto& value) { json[key] = value; });
  // Absent, not null, outside Slurm.
  if (context.slurm) {
    json["slurm"] = *context.slurm;
  }
  // Unlike "slurm", this key is present even without a load, and then holds null.
  json["load_at_start"] = nullptr;
  if (const auto& load = context.load_at_start) {
    json["load_at_start"] = Json{{"one_minute", load->one_minute},
                                 {"five_minutes", load->five_minutes},
                                 {"fifteen_minutes", load->fifteen_minutes},
                                 {"runnable", load->runnable},
                                 {"tasks", load->tasks}};
  }
}

void from_json(const Json& json, Context& context) {
  // A fresh Context drops whatever the caller's object held, so a missing job or load reads as
  // none and not as a leftover.
  context = Context{};
  context_fields(context, [&json](const char* key, auto& value) { read_field(json, key, value); });
  if (const Json* job = suite::field_of(json, "slurm"); job != nullptr && job->is_object()) {
    context.slurm = job->get<SlurmJob>();
  }
  // The null written for a missing load is not an object, so it leaves the member empty.
  if (const Json* load = suite::field_of(json, "load_at_start"); load && load->is_object()) {
    LoadAverage average;
    read_field(*load, "one_minute", average.one_minute);
    read_field(*load, "five_minutes", average.five_minutes);
    read_field(*load, "fifteen_minutes", average.fifteen_minutes);
    read_field(*load, "runnable", average.runnable);
    read_field(*load, "tasks", average.tasks);
    context.load_at_start = average;
  }
}

namespace {

// Record is deduced as const for the writer and as mutable for the reader, which is what lets one
// list serve both.
template <typename Record, typename Visit>
void interference_fields(Record& r, Visit&& visit) {
  visit("wall_seconds", r.wall_seconds);
  visit("others_cpu_seconds", r.others_cpu_seconds);
  visit("others_cores", r.others_cores);
  visit("steal_seconds", r.steal_seconds);
  visit("steal_cores", r.steal_cores);
  visit("resolution_seconds", r.resolution_seconds);
  visit("counters_went_backwards", r.counters_went_backwards);
  visit("load_before", r.load_before);
  visit("load_after", r.load_after);
  visit("involuntary_context_switches", r.involuntary_context_switches);
  visit("disturbed", r.disturbed);
}

}  // namespace

void to_json(Json& json, const Interference& interference) {
  json = Json::object();
  interference_fields(interference, [&json](const char* key, const auto& value) {
    // Optional members are told apart by their has_value: an empty one is written as null, a
    // filled one as its bare value.
    if constexpr (requires { value.has_value(); }) {
      json[key] = value ? Json(*value) : Json(nullptr);
    } else {
      json[key] = value;
    }
  });
}

void from_json(const Json& json, Interference& interference) {
  interference = Interference{};
  interference_fields(interference, [&json](const char* key, auto& value) {
    // The same test as in to_json keeps the two directions in step. The optional that number_field
    // returns is assigned whole, so an empty result empties the member.
    if constexpr (requires { value.has_value(); }) {
      value = suite::number_field(json, key);
    } else {
      read_field(json, key, value);
    }
  });
}

namespace {

template <typename Record, typename Visit>
void slurm_fields(Record& job, Visit&& visit) {
  visit("job_id", job.job_id);
  visit("partition", job.partition);
  visit("node_list", job.node_list);
  visit("cpus_per_task", job.cpus_per_task);
  visit("tasks", job.tasks);
  visit("cpus_on_node", job.cpus_on_node);
  visit("problems", job.problems);
}

}  // namespace

void to_json(Json& json, const SlurmJob& job) {
  json = Json::object();
  slurm_fields(job, [&json](const char* key, const auto& value) { json[key] = value; });
}

void from_json(const Json& json, SlurmJob& job) {
  job = SlurmJob{};
  slurm_fields(job, [&json](const char* key, auto& value) {
    // `value` is a reference, so its type is decayed before it is compared. Optional integers take
    // integer_field's result whole, the other members go through read_field.
    if constexpr (std::is_same_v<std::decay_t<decltype(value)>, std::optional<int>>) {
      value = suite::integer_field<int>(json, key);
    } else {
      read_field(json, key, value);
    }
  });
}

}  // namespace report
