#pragma once

#include <cstddef>
#include <filesystem>
#include <functional>
#include <string_view>
#include <vector>

#include "child-process.hpp"
#include "report/machine/interference.hpp"
#include "report/records/probes.hpp"
#include "report/records/settings.hpp"

namespace report {

// Where the limits program `name` is: <bin>/limits/<name> as the build tree
// lays it out, else <bin>/<name> as an installation does.
std::filesystem::path limits_program_path(const std::filesystem::path& bin_dir,
                                          std::string_view name);
std::filesystem::path probe_path(const std::filesystem::path& bin_dir, Probe probe);
// limits-ring, which a run on every node starts over the nodes.
std::filesystem::path ring_probe_path(const std::filesystem::path& bin_dir);

// The child of a probe. bench-limits gets --threads with the run's team sizes
// (its --quick with a quick run) and the OpenMP programs' environment at the
// largest team, so its figures are taken as the suite's are; so does
// limits-team-start, with 5 fresh processes per team size (3 with --quick),
// each of which it gives OMP_NUM_THREADS itself. limits-pingpong runs under
// the launcher of rank-total with two ranks, limits-init-spread with
// rank-total's largest world (--oversubscribe as rank-total gets it), both
// without --tag-output so that the document arrives as printed.
ChildRequest probe_request(Probe probe, const Settings& settings, bool as_root);
// A probe succeeds when it exited 0 in time and its standard output is one
// JSON object of its own kind. A document printed by a probe that then
// failed (bench-limits whose bandwidth sum did not validate) is kept but
// not used.
ProbeRun judge_probe(Probe probe, const ChildRequest& request, const ChildResult& result);
// Runs `only` (every probe the settings need when empty) once, in `phase`,
// and adds the runs to `probes`; stops early when asked to.
// `starting(probe, index, count)`, when given, is called before each, for
// the progress line.
using ProbeStarting = std::function<void(Probe probe, std::size_t index, std::size_t count)>;
// The machine's counters are read around each, as around the programs.
void run_limit_probes(LimitProbes& probes, ProbePhase phase, const Settings& settings,
                      const std::function<bool()>& stop_requested,
                      const std::vector<Probe>& only = {}, const ProbeStarting& starting = {},
                      const SnapshotReader& read_machine = read_machine_snapshot);
// The canary of the ceilings before round `round` (bench-limits --canary, as
// the probe runs but briefly, at the run's team sizes and every pass of the
// sweeps), added to `probes` with its round and start; nothing when the
// settings need no bench-limits.
ChildRequest canary_request(const Settings& settings, bool as_root);
void run_canary(LimitProbes& probes, int round, double started_seconds, const Settings& settings,
                const std::function<bool()>& stop_requested,
                const SnapshotReader& read_machine = read_machine_snapshot);
// The probes of the first phase (before the suite) in a fresh record.
LimitProbes run_limit_probes(const Settings& settings, const std::function<bool()>& stop_requested,
                             const ProbeStarting& starting = {},
                             const SnapshotReader& read_machine = read_machine_snapshot);
}  // namespace report
