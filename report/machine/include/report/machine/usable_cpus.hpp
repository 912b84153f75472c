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

// Inherited settings that would make a team smaller than the one asked for
// without a word (OMP_THREAD_LIMIT, LLVM's KMP_ALL_THREADS and the like):
// removed from every OpenMP child, so that the team is the one measured.
inline constexpr std::string_view kTeamLimitingVariables[] = {
    "OMP_THREAD_LIMIT", "KMP_ALL_THREADS", "KMP_DEVICE_THREAD_LIMIT", "KMP_TEAMS_THREAD_LIMIT"};

// Of `environment`, the team-limiting settings that are set.
std::map<std::string, std::string> team_limiting_settings(
    const std::map<std::string, std::string>& environment);

}  // namespace report
