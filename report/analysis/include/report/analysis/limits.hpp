#pragma once

#include <functional>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

#include "child-process.hpp"
#include "report/run/runner.hpp"
#include "report/records/settings.hpp"

namespace report {

// The machine-limit probes bench-report runs beside the suite. Their figures
// are limits of the machine, never results of the suite: they live apart in
// results.json ("limits") and in tables of their own.
enum class Probe { bench_limits, pingpong };

struct ProbeInfo {
  Probe probe;
  std::string_view name;  // the executable, in limits/ of the build tree
  std::string_view kind;  // what its document declares
  // Whether it bounds a program: bench-limits those limited by additions,
  // memory bandwidth and barriers, limits-pingpong the one sending messages.
  bool (*bounds)(const suite::ProgramInfo& program);
};

const ProbeInfo& probe_info(Probe probe);
inline std::string_view probe_name(Probe probe) { return probe_info(probe).name; }

// Where a probe is: <bin>/limits/<name> as the build tree lays it out, else
// <bin>/<name>.
std::filesystem::path probe_path(const std::filesystem::path& bin_dir, Probe probe);

// Which probes a run needs: each one that bounds a measured program
// (bench-limits only with team sizes to measure). None when the settings
// turn the limits off.
std::vector<Probe> probes_needed(const Settings& settings);

// The child of a probe. bench-limits gets --threads with the run's team sizes
// (its --quick with a quick run) and the OpenMP programs' environment at the
// largest team, so its figures are taken as the suite's are. limits-pingpong
// runs under the launcher of rank-total with two ranks, without --tag-output
// so that its document arrives as printed.
ChildRequest probe_request(Probe probe, const Settings& settings, bool as_root);

// When a probe ran: before the suite, after it (a floor that moved between
// the two is unstable), or once more after it because a program beat one of
// its floors.
enum class ProbePhase { before, after, recheck };
std::string_view phase_name(ProbePhase phase);  // "before", "after", "recheck"

// A floor that moved between the phases by more than this, relative to the
// smaller of the two, is reported as unstable.
inline constexpr double kUnstableFloorChange = 0.03;

// How one probe went, with its document when it printed one. Its standard
// output is kept only when it failed: the document holds the rest.
struct ProbeRun : ChildRun {
  Probe probe = Probe::bench_limits;
  std::optional<nlohmann::json> document;
  ProbePhase phase = ProbePhase::before;
  // What else the machine did meanwhile: a floor measured beside other work
  // may be too low. Absent for a run judged without the readings around it.
  std::optional<Interference> interference;
};

void to_json(Json& json, const ProbeRun& run);

// A probe succeeds when it exited 0 in time and its standard output is one
// JSON object of its own kind. A document printed by a probe that then
// failed (bench-limits whose bandwidth sum did not validate) is kept but
// not used.
ProbeRun judge_probe(Probe probe, const ChildRequest& request, const ChildResult& result);

struct LimitProbes {
  bool measured = false;  // false with --no-limits
  std::vector<ProbeRun> runs;  // in the order they ran, each with its phase
};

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
// The probes of the first phase (before the suite) in a fresh record.
LimitProbes run_limit_probes(const Settings& settings, const std::function<bool()>& stop_requested,
                             const ProbeStarting& starting = {},
                             const SnapshotReader& read_machine = read_machine_snapshot);

// The figures the report reads the suite against, from the documents of the
// probes that succeeded; a field that is missing or not a positive finite
// number is left out and named in `problems`.
// A figure measured before and after the suite: `change` is |after -
// before| over the smaller of the two.
struct FloorMovement {
  std::string figure;  // "ns_per_addition", "gb_per_s t=2", "barrier_us t=2", ...
  double before = 0.0;
  double after = 0.0;
  double change = 0.0;
  bool unstable = false;  // change > kUnstableFloorChange
};

// Each figure is the best over the phases that measured it: the highest
// bandwidth, the lowest cost or latency.
struct MachineLimits {
  std::optional<double> ns_per_addition;
  std::map<int, double> gb_per_s;      // memory read bandwidth by team size
  std::map<int, double> barrier_us;    // one barrier, best, by team size
  std::map<int, double> fork_join_us;  // one empty parallel region, by team size
  std::optional<double> latency_us;    // one-way, 8-byte message
  // How many trials each figure is the best of, where the document says.
  std::optional<int> chain_trials;
  std::optional<int> latency_trials;
  std::map<int, int> bandwidth_trials;
  std::map<int, int> fork_join_trials;
  std::map<int, int> barrier_trials;
  // Half of the pair's first round trip: one-way latency plus what the
  // transport sets up on a pair's first message. None from a probe that
  // does not record it.
  std::optional<double> first_one_way_us;
  // The floors' own spread, relative: how far the median of a probe's
  // repetitions lies from its best, and at least how far the figure moved
  // between the phases; a program beating a floor by less than this has
  // not beaten it.
  std::optional<double> chain_spread;
  std::map<int, double> gb_per_s_spread;
  std::vector<FloorMovement> movements;  // the figures both phases measured
  bool rechecked = false;  // the floors include a recheck after the suite
  std::vector<std::string> problems;

  bool unstable(std::string_view figure) const;
};

// Figure names for movements: "ns_per_addition", "gb_per_s t=2", ...
std::string figure_name(std::string_view field, std::optional<int> threads = std::nullopt);

// The figures of one phase's documents, then of all phases together.
MachineLimits read_machine_limits(const LimitProbes& probes);
MachineLimits best_of_phases(const MachineLimits& before, const std::optional<MachineLimits>& after,
                             const std::optional<MachineLimits>& recheck);
MachineLimits read_machine_limits(const nlohmann::json* bench_limits,
                                  const nlohmann::json* pingpong);

// The figure at a team size, if there is one.
std::optional<double> figure_at(const std::map<int, double>& figures, int threads);

}  // namespace report
