/*
 * Turns the machine-limit probes, the limits drawn from them and the suite's figures set against
 * those limits into one JSON document. Small helpers shape the optional numbers, per-team maps and
 * probe runs; the main function builds the arrays first and then nests them. Nothing is calculated
 * here, and the ordered JSON type keeps keys in the order they are inserted.
 */
#include "report/limit_figures.hpp"

#include "report/write_json.hpp"

namespace report {

namespace {

using json = nlohmann::ordered_json;

// An absent figure is written as null, so its key is present in every row and a reader can tell it
// from a measured 0.
json optional_number(const std::optional<double>& value) {
  return value ? json(*value) : json(nullptr);
}

// `field` names the value in each entry: {2: 12.5} with "gb_per_s" gives [{"threads": 2,
// "gb_per_s": 12.5}]. Entries follow the map's ascending team sizes, and an empty map gives [].
json by_team_json(const std::map<int, double>& figures, const char* field) {
  json list = json::array();
  for (const auto& [threads, value] : figures) {
    list.push_back(json{{"threads", threads}, {field, value}});
  }
  return list;
}

json probe_json(const ProbeRun& run) {
  json entry{{"probe", probe_name(run.probe)}};
  // Called between the two other fields because insertion order is output order: the fields it
  // adds come after "probe" and before "document".
  add_child_fields(entry, run);
  entry["document"] = run.document ? json(*run.document) : json(nullptr);
  return entry;
}

}  // namespace

json limits_json(const LimitProbes& probes, const MachineLimits& limits,
                 const LimitFigures& against) {
  json probe_runs = json::array();
  for (const auto& run : probes.runs) {
    probe_runs.push_back(probe_json(run));
  }
  json sums = json::array();
  for (const auto& row : against.sums) {
    sums.push_back(json{{"program", program_name(row.program)},
                        {"threads", row.threads},
                        {"median_seconds", row.median_seconds},
                        {"floor_seconds", optional_number(row.floor_seconds)},
                        {"fraction_of_limit", optional_number(row.fraction_of_limit)}});
  }
  // Units differ within a row, as the key suffixes say: the waits are in seconds, the barrier and
  // fork-join costs in microseconds. The ratio is copied from the row as it stands.
  json barriers = json::array();
  for (const auto& row : against.barriers) {
    barriers.push_back(json{{"threads", row.threads},
                            {"longest_wait_median_seconds", row.longest_wait_seconds},
                            {"median_wait_median_seconds", row.median_wait_seconds},
                            {"barrier_us", optional_number(row.barrier_us)},
                            {"fork_join_us", optional_number(row.fork_join_us)},
                            {"longest_over_barrier", optional_number(row.longest_over_barrier)}});
  }
  json communication = json::array();
  for (const auto& row : against.communication) {
    communication.push_back(json{{"ranks", row.ranks},
                                 {"communication_longest_median_seconds", row.communication_seconds},
                                 {"latency_us", optional_number(row.latency_us)},
                                 {"over_latency", optional_number(row.over_latency)}});
  }
  // Each braced element must remain a pair that starts with a string, or the library builds an
  // array instead of an object.
  return json{
      {"kind", "machine-limits"},
      {"note", "limits of this machine measured beside the suite by bench-limits and "
               "limits-pingpong; not results of the suite"},
      {"measured", probes.measured},
      {"probes", probe_runs},
      {"figures",
       json{{"ns_per_addition", optional_number(limits.ns_per_addition)},
            {"chain_floor_seconds", optional_number(against.chain_floor_seconds)},
            {"bandwidth_gb_per_s", by_team_json(limits.gb_per_s, "gb_per_s")},
            {"fork_join_us", by_team_json(limits.fork_join_us, "overhead_us")},
            {"barrier_us", by_team_json(limits.barrier_us, "overhead_us")},
            {"one_way_latency_us", optional_number(limits.latency_us)},
            {"problems", limits.problems}}},
      {"against_limits",
       json{{"sums", sums}, {"barriers", barriers}, {"communication", communication}}}};
}

}  // namespace report
