/*
 * Decides which probes a set of settings calls for and gives probes and their runs their names. A
 * table holds one row per probe with a test for the programs it bounds, and probes_needed applies
 * that test to the chosen programs. It then drops probes that would have no team or no world to
 * run with.
 */
#include "report/records/probes.hpp"

#include <fmt/format.h>

#include <algorithm>

#include "limits/records.hpp"

namespace report {

namespace {

bool bounded_by_the_machine(const suite::ProgramInfo& program) {
  return program.program != Program::solo_visibility && !program.uses_mpi;
}

bool sends_messages(const suite::ProgramInfo& program) { return program.uses_mpi; }

bool starts_a_team(const suite::ProgramInfo& program) {
  return program.setting == suite::SettingKind::threads;
}

// probe_info indexes this table by the enum's value, so the rows must stand in the order of Probe.
constexpr std::array<ProbeInfo, 4> kProbeInfos{{
    {Probe::bench_limits, "bench-limits", limits::kMachineLimitsKind, bounded_by_the_machine},
    {Probe::pingpong, "limits-pingpong", limits::kLatencyKind, sends_messages},
    {Probe::init_spread, "limits-init-spread", limits::kInitSpreadKind, sends_messages},
    {Probe::team_start, "limits-team-start", limits::kTeamStartKind, starts_a_team},
}};

}  // namespace

const ProbeInfo& probe_info(Probe probe) { return kProbeInfos[static_cast<std::size_t>(probe)]; }
std::string_view phase_name(ProbePhase phase) {
  switch (phase) {
    case ProbePhase::before: return "before";
    case ProbePhase::after: return "after";
    case ProbePhase::recheck: return "recheck";
    case ProbePhase::canary: return "canary";
  }
  // Reached only by a value outside the enum.
  return "before";
}
std::string probe_run_label(const ProbeRun& run) {
  // Canary runs are told apart by their round, the other phases by the phase name alone.
  if (run.phase == ProbePhase::canary) {
    return fmt::format("{} canary round {}", probe_name(run.probe), run.round);
  }
  return fmt::format("{} {}", probe_name(run.probe), phase_name(run.phase));
}

bool probe_takes_teams(Probe probe) {
  return probe == Probe::bench_limits || probe == Probe::team_start;
}

std::vector<Probe> probes_needed(const Settings& settings) {
  std::vector<Probe> probes;
  if (!settings.measure_limits) {
    return probes;
  }
  for (const Probe id : kProbes) {
    const ProbeInfo& probe = probe_info(id);
    const bool bounds_one = std::ranges::any_of(settings.programs, [&](Program program) {
      return probe.bounds(suite::info(program));
    });
    // A probe that runs with teams needs at least one thread count to be given.
    const bool has_teams = !probe_takes_teams(probe.probe) || !settings.threads.empty();
    // The spread across ranks needs a world of two or more: ranks {1} leaves the probe out, {1, 4}
    // keeps it. The pingpong probe is not held to this here.
    const bool has_worlds = probe.probe != Probe::init_spread ||
                            std::ranges::any_of(settings.ranks, [](int p) { return p > 1; });
    if (bounds_one && has_teams && has_worlds) {
      probes.push_back(probe.probe);
    }
  }
  return probes;
}

}  // namespace report
