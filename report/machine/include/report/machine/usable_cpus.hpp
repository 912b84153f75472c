#pragma once

#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace report {

// What limits the CPUs this process may run on, besides the machine itself:
// its affinity mask (taskset, a batch system's cpuset) and the CPU quota of
// its cgroup (cgroup v2's cpu.max, the tightest along the path to the root).
struct CpuLimits {
  int affinity_cpus = 0;             // CPUs in the mask; 0 when it cannot be read
  std::optional<double> quota_cpus;  // quota / period; none when "max" or absent
};

CpuLimits read_cpu_limits();

// CPUs of one cpu.max ("150000 100000" is 1.5; "max 100000" and anything
// malformed is none).
std::optional<double> cpus_of_cpu_max(std::string_view text);

// "The cores" for default team sizes and every comparison against them: the
// physical cores, at most the CPUs of the mask, at most the quota rounded
// down (a team above it is throttled), and at least 1.
int usable_cores(int physical_cores, const CpuLimits& limits);

// Inherited OpenMP settings that would change the team a run measures
// without a word, and what each would do: removed from every OpenMP child,
// so that the team is the one planned, bound as the run binds it, and its
// program prints only its own lines.
struct TeamChangingVariable {
  std::string_view name;
  std::string_view effect;
};

inline constexpr std::string_view kCutsTeams = "would cut every team down without a word";
inline constexpr std::string_view kChangesNesting =
    "would change how many levels of teams run in parallel (0 makes every team one thread) "
    "without a word";
inline constexpr std::string_view kChangesBinding =
    "would bind the threads otherwise than the run's own pinning";
inline constexpr std::string_view kWritesToStderr =
    "would make every OpenMP program write to standard error, which fails its run";

inline constexpr TeamChangingVariable kTeamChangingVariables[] = {
    {"OMP_THREAD_LIMIT", kCutsTeams},          {"KMP_ALL_THREADS", kCutsTeams},
    {"KMP_DEVICE_THREAD_LIMIT", kCutsTeams},   {"KMP_TEAMS_THREAD_LIMIT", kCutsTeams},
    {"OMP_TEAMS_THREAD_LIMIT", kCutsTeams},    {"OMP_MAX_ACTIVE_LEVELS", kChangesNesting},
    {"OMP_NESTED", kChangesNesting},           {"GOMP_CPU_AFFINITY", kChangesBinding},
    {"KMP_AFFINITY", kChangesBinding},         {"OMP_DISPLAY_ENV", kWritesToStderr},
    {"OMP_DISPLAY_AFFINITY", kWritesToStderr},
};

// Of `environment`, the team-changing settings that are set, with what
// each would do.
struct InheritedSetting {
  std::string name;
  std::string value;
  std::string_view effect;
};
std::vector<InheritedSetting> team_changing_settings(
    const std::map<std::string, std::string>& environment);

}  // namespace report
