/*
 * Turns two optional JSON documents into one MachineLimits record, keeping each figure that is
 * finite and above zero and leaving the rest unset. The overload that takes LimitProbes picks the
 * documents out of the runs and hands them as pointers to the other overload, which reads single
 * figures with positive_number and lists with by_team. Text about unusable input gathers in the
 * problems list of the same record, so one bad entry does not stop the reading of the others.
 */
#include "report/limits.hpp"

#include <fmt/format.h>

#include <cmath>

namespace report {

namespace {

using json = nlohmann::json;

// Zero, negative and non-finite numbers count as absent, as does a non-number. The contains test
// has to precede the lookup, because operator[] on a const json object requires the key to exist.
std::optional<double> positive_number(const json& object, const char* field) {
  if (!object.is_object() || !object.contains(field) || !object[field].is_number()) {
    return std::nullopt;
  }
  const double value = object[field].get<double>();
  return std::isfinite(value) && value > 0.0 ? std::optional<double>(value) : std::nullopt;
}

// One figure per team size from an array of entries {"threads": t, field: x}.
std::map<int, double> by_team(const json& document, const char* array, const char* field,
                              std::vector<std::string>& problems) {
  std::map<int, double> figures;
  if (!document.contains(array) || !document[array].is_array()) {
    problems.push_back(fmt::format("bench-limits: no \"{}\" list", array));
    return figures;
  }
  for (const auto& entry : document[array]) {
    const auto threads = positive_number(entry, "threads");
    const auto value = positive_number(entry, field);
    if (threads && value) {
      // Assignment, not insertion: when two entries give the same team size, the later one wins.
      figures[static_cast<int>(*threads)] = *value;
    } else {
      problems.push_back(
          fmt::format("bench-limits: a \"{}\" entry without a positive \"{}\"", array, field));
    }
  }
  return figures;
}

}  // namespace

MachineLimits read_machine_limits(const json* bench_limits, const json* pingpong) {
  MachineLimits limits;
  // A null document leaves its figures unset and adds no problem text.
  if (bench_limits != nullptr) {
    const json& doc = *bench_limits;
    if (doc.contains("chain")) {
      // An unusable additions count is passed over without a problem text, unlike ns_per_addition
      // below.
      const auto additions = positive_number(doc["chain"], "additions");
      limits.ns_per_addition = positive_number(doc["chain"], "ns_per_addition");
      if (additions) {
        limits.chain_additions = static_cast<long long>(*additions);
      }
    }
    if (!limits.ns_per_addition) {
      limits.problems.push_back("bench-limits: no positive chain \"ns_per_addition\"");
    }
    limits.gb_per_s = by_team(doc, "bandwidth", "gb_per_s", limits.problems);
    limits.fork_join_us = by_team(doc, "fork_join", "overhead_us", limits.problems);
    // A barrier cost at or below zero (a noisy reference loop) bounds nothing.
    limits.barrier_us = by_team(doc, "barrier", "overhead_us", limits.problems);
  }
  if (pingpong != nullptr) {
    limits.latency_us = positive_number(*pingpong, "one_way_latency_us");
    if (!limits.latency_us) {
      limits.problems.push_back("limits-pingpong: no positive \"one_way_latency_us\"");
    }
  }
  return limits;
}

MachineLimits read_machine_limits(const LimitProbes& probes) {
  const json* bench_limits = nullptr;
  const json* pingpong = nullptr;
  for (const auto& run : probes.runs) {
    if (run.ok && run.document) {
      (run.probe == Probe::bench_limits ? bench_limits : pingpong) = &*run.document;
    }
  }
  return read_machine_limits(bench_limits, pingpong);
}

}  // namespace report
