/*
 * Works out how many cores a team may use: the physical cores, cut down by the affinity mask and
 * by the tightest CPU quota on the process's cgroup path. Reading the limits is separate from
 * applying them, and a limit that cannot be read counts as no limit. The same code picks the
 * OpenMP settings named in the header's table out of an environment map.
 */
#include "report/machine/usable_cpus.hpp"

#include <sched.h>

#include <algorithm>
#include <charconv>
#include <cmath>
#include <filesystem>
#include <fstream>
#include <sstream>

namespace report {

namespace {

int affinity_cpus() {
  cpu_set_t mask;
  CPU_ZERO(&mask);
  if (sched_getaffinity(0, sizeof mask, &mask) != 0) {
    // 0 stands for unknown; usable_cores then leaves the mask out.
    return 0;
  }
  return CPU_COUNT(&mask);
}

// This process's cgroup v2 folder: the "0::<path>" line of /proc/self/cgroup.
std::optional<std::filesystem::path> cgroup_folder() {
  std::ifstream file("/proc/self/cgroup");
  for (std::string line; std::getline(file, line);) {
    if (line.starts_with("0::")) {
      // The path read here starts with a slash, and joining an absolute path would replace
      // /sys/fs/cgroup, so relative_path drops it.
      return std::filesystem::path("/sys/fs/cgroup") / std::filesystem::path(line.substr(3)).relative_path();
    }
  }
  return std::nullopt;
}

// The tightest quota from the process's cgroup up to the root: a parent's
// limit holds for everything below it.
std::optional<double> cgroup_quota_cpus() {
  const auto folder = cgroup_folder();
  if (!folder) {
    return std::nullopt;
  }
  std::optional<double> tightest;
  for (std::filesystem::path at = *folder;; at = at.parent_path()) {
    std::ifstream file(at / "cpu.max");
    std::string text;
    if (std::getline(file, text)) {
      if (const auto cpus = cpus_of_cpu_max(text); cpus && (!tightest || *cpus < *tightest)) {
        tightest = cpus;
      }
    }
    // The parent of "/" is "/" itself, so the second test ends the walk even if it never meets the
    // mount point.
    if (at == "/sys/fs/cgroup" || at == at.parent_path()) {
      break;
    }
  }
  return tightest;
}

}  // namespace

std::optional<double> cpus_of_cpu_max(std::string_view text) {
  std::istringstream words{std::string(text)};
  std::string quota;
  std::string period;
  if (!(words >> quota >> period) || quota == "max") {
    return std::nullopt;
  }
  long long quota_us = 0;
  long long period_us = 0;
  const auto read = [](const std::string& word, long long& value) {
    const auto [end, status] = std::from_chars(word.data(), word.data() + word.size(), value);
    return status == std::errc{} && end == word.data() + word.size() && value > 0;
  };
  if (!read(quota, quota_us) || !read(period, period_us)) {
    return std::nullopt;
  }
  return static_cast<double>(quota_us) / static_cast<double>(period_us);
}

CpuLimits read_cpu_limits() { return CpuLimits{affinity_cpus(), cgroup_quota_cpus()}; }

// 8 cores, a mask of 6 and a quota of 3.5 give 3; a quota of 0.5 floors to 0 and is raised to 1.
int usable_cores(int physical_cores, const CpuLimits& limits) {
  int cores = std::max(1, physical_cores);
  if (limits.affinity_cpus > 0) {
    cores = std::min(cores, limits.affinity_cpus);
  }
  if (limits.quota_cpus) {
    cores = std::min(cores, static_cast<int>(std::max(1.0, std::floor(*limits.quota_cpus))));
  }
  return cores;
}

std::vector<InheritedSetting> team_changing_settings(
    const std::map<std::string, std::string>& environment) {
  std::vector<InheritedSetting> found;
  for (const auto& variable : kTeamChangingVariables) {
    if (const auto it = environment.find(std::string(variable.name)); it != environment.end()) {
      // Name and value are copied and the effect views a constant, so the result may outlive the
      // map.
      found.push_back({it->first, it->second, variable.effect});
    }
  }
  // In the order of their names, as the environment lists them.
  std::sort(found.begin(), found.end(),
            [](const InheritedSetting& a, const InheritedSetting& b) { return a.name < b.name; });
  return found;
}

}  // namespace report
