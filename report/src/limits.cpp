/*
 * Decides which probes a run needs, runs and judges them, and reads their JSON documents into the
 * MachineLimits that the figures are compared with. The kProbes table ties a probe to its name,
 * its document kind and a test for the programs it bounds, and both the choice and the judging go
 * by it. A document counts only if its run was ok. A limit that is not finite and positive is left
 * unset, so later divisions by a limit need only ask whether it is there.
 */
#include "report/limits.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <system_error>

#include "limits/records.hpp"
#include "mpi-launch.hpp"

namespace report {

namespace {

bool bounded_by_the_machine(const suite::ProgramInfo& program) {
  return program.program != Program::solo_visibility && !program.uses_mpi;
}

bool sends_messages(const suite::ProgramInfo& program) { return program.uses_mpi; }

// The entries must stand in the order of the Probe values, because probe_info uses the value as an
// index. The order is also the one in which the probes run.
constexpr std::array<ProbeInfo, 2> kProbes{{
    {Probe::bench_limits, "bench-limits", limits::kMachineLimitsKind, bounded_by_the_machine},
    {Probe::pingpong, "limits-pingpong", limits::kLatencyKind, sends_messages},
}};

// isfinite turns away infinity, which would pass the comparison; NaN fails both tests.
bool positive(double value) { return std::isfinite(value) && value > 0.0; }

std::optional<double> positive_or_none(double value) {
  return positive(value) ? std::optional<double>(value) : std::nullopt;
}

// One figure per team size from a list of the document's records; a record
// without a positive team and figure is a problem.
template <typename Record>
std::map<int, double> by_team(const nlohmann::json& document, const std::vector<Record>& records,
                              std::string_view list, std::string_view field,
                              double (*figure)(const Record&), std::vector<std::string>& problems) {
  std::map<int, double> figures;
  // Looked up in the raw document because the records alone cannot tell a missing list from an
  // empty one. A missing list is a problem; an empty one just gives no figures.
  const nlohmann::json* present = suite::field_of(document, list);
  if (present == nullptr || !present->is_array()) {
    problems.push_back(fmt::format("bench-limits: no \"{}\" list", list));
    return figures;
  }
  for (const Record& record : records) {
    // Bad records are left out one by one, so one bad team size does not cost the others. If a
    // team size occurs twice, the later record wins.
    if (record.threads > 0 && positive(figure(record))) {
      figures[record.threads] = figure(record);
    } else {
      problems.push_back(
          fmt::format("bench-limits: a \"{}\" entry without a positive \"{}\"", list, field));
    }
  }
  return figures;
}

// The trial counts of the records that have them (documents written before
// the probes counted their trials have none).
template <typename Record>
std::map<int, int> trials_by_team(const std::vector<Record>& records) {
  std::map<int, int> trials;
  for (const Record& record : records) {
    // A team size without a trial count is left out, so an absent entry means unknown and not
    // zero.
    if (record.threads > 0 && record.trials.trials > 0) {
      trials[record.threads] = record.trials.trials;
    }
  }
  return trials;
}

}  // namespace

const ProbeInfo& probe_info(Probe probe) { return kProbes[static_cast<std::size_t>(probe)]; }

std::filesystem::path probe_path(const std::filesystem::path& bin_dir, Probe probe) {
  const auto nested = bin_dir / "limits" / probe_name(probe);
  std::error_code error;
  // The overload with an error code does not throw; a path that cannot be examined counts as
  // absent and the plain folder is used.
  if (std::filesystem::exists(nested, error)) {
    return nested;
  }
  return bin_dir / probe_name(probe);
}

std::vector<Probe> probes_needed(const Settings& settings) {
  std::vector<Probe> probes;
  if (!settings.measure_limits) {
    return probes;
  }
  for (const ProbeInfo& probe : kProbes) {
    // One bounded program is enough to make the probe worth running.
    const bool bounds_one = std::ranges::any_of(settings.programs, [&](Program program) {
      return probe.bounds(suite::info(program));
    });
    // Only bench-limits depends on the thread counts; limits-pingpong runs without any.
    const bool has_teams = probe.probe != Probe::bench_limits || !settings.threads.empty();
    if (bounds_one && has_teams) {
      probes.push_back(probe.probe);
    }
  }
  return probes;
}

// Builds the child for one probe: bench-limits as an OpenMP program that gets all team sizes in
// one call, limits-pingpong through the MPI launcher with two ranks. Both get the suite's own
// timeout.
ChildRequest probe_request(Probe probe, const Settings& settings, bool as_root) {
  ChildRequest request;
  const std::string path = probe_path(settings.bin_dir, probe).string();
  if (probe == Probe::bench_limits) {
    add_openmp_environment(request, settings, sweep_fixed_max(settings));
    request.argv = {path, "--threads", counts_text(settings.threads)};
    if (settings.quick) {
      request.argv.push_back("--quick");
    }
  } else {
    request.argv = launcher_words(settings, 2);
    // Standard output must be the JSON document alone, so the launcher may not tag its lines.
    std::erase(request.argv, std::string("--tag-output"));
    request.argv.push_back(path);
    allow_open_mpi_as_root(request, as_root);
  }
  request.timeout = settings.timeout;
  return request;
}

void to_json(Json& json, const ProbeRun& run) {
  json = Json{{"probe", probe_name(run.probe)}};
  // The cast picks the overload for ChildRun; without it this function would call itself without
  // end.
  to_json(json, static_cast<const ChildRun&>(run));
  json["document"] = run.document ? Json(*run.document) : Json(nullptr);
}

// Judges in the order of cause: first how the child ended, then whether its output is the probe's
// document. A failed run may still carry a document, which read_machine_limits then passes over
// because ok is not set.
ProbeRun judge_probe(Probe probe, const ChildRequest& request, const ChildResult& result) {
  ProbeRun run{child_run_of(request, result), probe, std::nullopt};
  const ProbeInfo& info = probe_info(probe);
  // The false turns exceptions off: output that is not JSON gives a discarded value, and the kind
  // test decides.
  nlohmann::json document = nlohmann::json::parse(result.out, nullptr, false);
  const bool own_kind = limits::is_document_of_kind(document, info.kind);
  if (own_kind) {
    run.document = std::move(document);
  }
  if (!result.succeeded()) {
    run.failure = fmt::format("{}: {}", info.name, run.end);
  } else if (!own_kind) {
    run.failure =
        fmt::format("{}: standard output is not a \"{}\" JSON document", info.name, info.kind);
  } else {
    run.ok = true;
    // The parsed document already holds this text; only failed runs keep their raw output.
    run.out.clear();
  }
  return run;
}

LimitProbes run_limit_probes(const Settings& settings,
                             const std::function<bool()>& stop_requested) {
  LimitProbes probes;
  probes.measured = settings.measure_limits;
  for (const Probe probe : probes_needed(settings)) {
    // running_as_root() matters for the launcher only, as the bench-limits branch does not use it.
    ChildRequest request = probe_request(probe, settings, running_as_root());
    request.stop_requested = stop_requested;
    probes.runs.push_back(judge_probe(probe, request, run_child(request)));
    // The stopped run is recorded before the loop ends, so the results show where the probing
    // broke off.
    if (probes.runs.back().stopped) {
      break;
    }
  }
  return probes;
}

// A null pointer means that the probe gave no usable document; its limits then stay unset and no
// problem is noted. Problems are for documents that are there but lack a usable figure.
MachineLimits read_machine_limits(const nlohmann::json* bench_limits,
                                  const nlohmann::json* pingpong) {
  MachineLimits limits;
  if (bench_limits != nullptr) {
    const auto document = bench_limits->get<limits::MachineLimitsDocument>();
    limits.ns_per_addition = positive_or_none(document.chain.ns_per_addition);
    if (!limits.ns_per_addition) {
      limits.problems.push_back("bench-limits: no positive chain \"ns_per_addition\"");
    }
    // The record type is spelled out because a lambda is not converted to a function pointer while
    // template arguments are deduced. The raw document goes along for the test that the list
    // exists.
    limits.gb_per_s = by_team<limits::BandwidthResult>(
        *bench_limits, document.bandwidth, "bandwidth", "gb_per_s",
        [](const limits::BandwidthResult& r) { return r.gb_per_s; }, limits.problems);
    // The best construct loop less the best reference loop; a document
    // without it gives its median as the figure.
    const auto overhead = [](const limits::OverheadResult& r) { return r.best_us; };
    limits.fork_join_us = by_team<limits::OverheadResult>(
        *bench_limits, document.fork_join, "fork_join", "best_us", overhead, limits.problems);
    // A barrier cost at or below zero (a noisy reference loop) bounds nothing.
    limits.barrier_us = by_team<limits::OverheadResult>(
        *bench_limits, document.barrier, "barrier", "best_us", overhead, limits.problems);
    // Zero trials means that the document did not count them, so the field stays unset.
    if (document.chain.trials.trials > 0) {
      limits.chain_trials = document.chain.trials.trials;
    }
    limits.bandwidth_trials = trials_by_team(document.bandwidth);
    limits.fork_join_trials = trials_by_team(document.fork_join);
    limits.barrier_trials = trials_by_team(document.barrier);
  }
  if (pingpong != nullptr) {
    const auto latency = pingpong->get<limits::LatencyResult>();
    limits.latency_us = positive_or_none(latency.one_way_latency_us);
    // Half a round trip, in microseconds: 0.00005 s there and back gives 25 us one way. Unlike the
    // latency below, its absence is not noted as a problem.
    limits.first_one_way_us = positive_or_none(latency.first_round_trip_seconds / 2.0 * 1e6);
    if (!limits.latency_us) {
      limits.problems.push_back("limits-pingpong: no positive \"one_way_latency_us\"");
    }
  }
  return limits;
}

// Picks one document per probe. When a probe ran more than once, the last good run wins, and a
// failed later run does not displace an earlier good one.
MachineLimits read_machine_limits(const LimitProbes& probes) {
  const nlohmann::json* documents[2] = {nullptr, nullptr};
  for (const auto& run : probes.runs) {
    if (run.ok && run.document) {
      // The Probe value is the index, so 0 is bench-limits and 1 is limits-pingpong, the order of
      // the arguments below. The pointers lead into probes and are used only during this call.
      documents[static_cast<std::size_t>(run.probe)] = &*run.document;
    }
  }
  return read_machine_limits(documents[0], documents[1]);
}

// The figure for exactly this thread count; neighbouring counts are not used to estimate a missing
// one.
std::optional<double> figure_at(const std::map<int, double>& figures, int threads) {
  const auto it = figures.find(threads);
  return it == figures.end() ? std::nullopt : std::optional<double>(it->second);
}

}  // namespace report
