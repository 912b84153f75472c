#pragma once

#include <array>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

#include "report/machine/interference.hpp"
#include "report/records/run_record.hpp"
#include "report/records/settings.hpp"
#include "suite/programs.hpp"

namespace report {

// The machine-limit probes bench-report runs beside the suite. Their figures
// are limits of the machine, never results of the suite: they live apart in
// results.json ("limits") and in tables of their own.
enum class Probe { bench_limits, pingpong, init_spread, team_start };

struct ProbeInfo {
  Probe probe;
  std::string_view name;  // the executable, in limits/ of the build tree
  std::string_view kind;  // what its document declares
  // Whether it bounds a program: bench-limits those limited by additions,
  // memory bandwidth and barriers, limits-pingpong and limits-init-spread
  // the one sending messages, limits-team-start those that start a thread
  // team.
  bool (*bounds)(const suite::ProgramInfo& program);
};

const ProbeInfo& probe_info(Probe probe);
inline std::string_view probe_name(Probe probe) { return probe_info(probe).name; }

// Every probe, in the order a run takes them.
inline constexpr std::array<Probe, 4> kProbes{Probe::bench_limits, Probe::pingpong,
                                              Probe::init_spread, Probe::team_start};

// Whether a probe measures at the run's team sizes (and so needs some).
bool probe_takes_teams(Probe probe);

// When a probe ran: before the suite, after it (a limit that moved between
// the two is unstable), or once more after it because a sum beat the floor
// its limits make; or, briefly, before each round (a canary of the ceilings
// that round's sums meet, never a floor of the machine's best).
enum class ProbePhase { before, after, recheck, canary };
std::string_view phase_name(ProbePhase phase);  // "before", "after", "recheck", "canary"

// A limit that moved between the phases by more than this, relative to the
// smaller of the two, is reported as unstable.
inline constexpr double kUnstableLimitChange = 0.03;

// How one probe went, with its document when it printed one. Its standard
// output is kept only when it failed: the document holds the rest.
struct ProbeRun : ChildRun {
  Probe probe = Probe::bench_limits;
  std::optional<nlohmann::json> document;
  ProbePhase phase = ProbePhase::before;
  // What else the machine did meanwhile: a floor measured beside other work
  // may be too low. Absent for a run judged without the readings around it.
  std::optional<Interference> interference;
  // A canary's round: the repetition it was taken just before (0 for the
  // other phases).
  int round = 0;
  // A canary's start, in seconds since the run began.
  double started_seconds = 0.0;
};

// "bench-limits before", "bench-limits canary round 2".
std::string probe_run_label(const ProbeRun& run);

struct LimitProbes {
  bool measured = false;  // false with --no-limits
  std::vector<ProbeRun> runs;  // in the order they ran, each with its phase
};

// Which probes a run needs: each one that bounds a measured program
// (bench-limits only with team sizes to measure, limits-init-spread only
// with a world of more than one rank). None when the settings
// turn the limits off.
std::vector<Probe> probes_needed(const Settings& settings);

}  // namespace report
