/*
 * Gathers what describes the machine a run happens on: host, kernel, hwloc topology, CPU frequency
 * governor and huge page mode, plus warnings about limits on this process. The readers share no
 * state, so they can be called in any order. Where hwloc, uname or a sysfs file gives nothing, a
 * fallback figure or text takes its place instead of an error. The warnings are built from limits
 * and an environment map passed in, not from the system itself.
 */
#include "report/machine/context.hpp"

#include <fmt/chrono.h>
#include <fmt/format.h>
#include <fmt/ranges.h>
#include <hwloc.h>
#include <sys/utsname.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <ctime>
#include <fstream>
#include <memory>
#include <thread>
#include <type_traits>

#include "child-process.hpp"
#include "report/machine/affinity.hpp"
#include "report/machine/slurm.hpp"
#include "report/machine/usable_cpus.hpp"

extern char** environ;

namespace report {

namespace {

// hwloc's topology, destroyed with its owner.
struct TopologyDeleter {
  void operator()(hwloc_topology_t topology) const { hwloc_topology_destroy(topology); }
};
using TopologyHandle = std::unique_ptr<std::remove_pointer_t<hwloc_topology_t>, TopologyDeleter>;

TopologyHandle load_topology() {
  hwloc_topology_t topology = nullptr;
  if (hwloc_topology_init(&topology) != 0) {
    return nullptr;
  }
  // Takes ownership before the load, so that a failed load still destroys what init allocated.
  TopologyHandle handle(topology);
  if (hwloc_topology_load(topology) != 0) {
    return nullptr;
  }
  return handle;
}

// hwloc answers -1 when a type sits at several depths; that becomes 0 here, the same as a type the
// machine lacks.
int count_of(hwloc_topology_t topology, hwloc_obj_type_t type) {
  return std::max(0, hwloc_get_nbobjs_by_type(topology, type));
}

// Only whole MiB are written as MiB, so nothing is rounded away there: 2097152 bytes is "2 MiB",
// 1310720 is "1280 KiB".
std::string kib_or_mib(std::uint64_t bytes) {
  if (bytes >= (1u << 20) && bytes % (1u << 20) == 0) {
    return fmt::format("{} MiB", bytes >> 20);
  }
  return fmt::format("{} KiB", bytes >> 10);
}

// A file that cannot be opened leaves the line empty, which the callers turn into "not exposed".
std::string read_first_line(const char* path) {
  std::ifstream file(path);
  std::string line;
  std::getline(file, line);
  return line;
}

}  // namespace

std::string host_name() {
  char name[256] = {};
  // One byte of the zeroed buffer is held back, so a name cut to fit still ends in a null.
  gethostname(name, sizeof name - 1);
  return name;
}

std::string kernel_release() {
  utsname names{};
  if (uname(&names) != 0) {
    return "unknown";
  }
  return fmt::format("{} {} {}", names.sysname, names.release, names.machine);
}


std::tm local_now() {
  const std::time_t now = std::time(nullptr);
  std::tm local{};
  localtime_r(&now, &local);
  return local;
}

Topology read_topology() {
  Topology result;
  if (const TopologyHandle handle = load_topology()) {
    hwloc_topology_t topology = handle.get();
    result.packages = count_of(topology, HWLOC_OBJ_PACKAGE);
    result.cores = count_of(topology, HWLOC_OBJ_CORE);
    result.hardware_threads = count_of(topology, HWLOC_OBJ_PU);
    result.numa_nodes = count_of(topology, HWLOC_OBJ_NUMANODE);
    if (hwloc_obj_t package = hwloc_get_obj_by_type(topology, HWLOC_OBJ_PACKAGE, 0)) {
      if (const char* model = hwloc_obj_get_info_by_name(package, "CPUModel")) {
        result.cpu_model = model;
      }
    }
    const struct {
      hwloc_obj_type_t type;
      const char* name;
    } caches[] = {{HWLOC_OBJ_L1CACHE, "L1d"}, {HWLOC_OBJ_L2CACHE, "L2"},
                  {HWLOC_OBJ_L3CACHE, "L3"}, {HWLOC_OBJ_L4CACHE, "L4"}};
    for (const auto& cache : caches) {
      const int count = count_of(topology, cache.type);
      // The first cache's size stands for every cache of its level; a level the machine lacks is
      // left out.
      hwloc_obj_t first = hwloc_get_obj_by_type(topology, cache.type, 0);
      if (count > 0 && first != nullptr && first->attr != nullptr) {
        result.caches.push_back(
            fmt::format("{} {} x {}", cache.name, kib_or_mib(first->attr->cache.size), count));
      }
    }
    result.memory_bytes = hwloc_get_root_obj(topology)->total_memory;
  }
  // Without hwloc's figures, the threads the C++ runtime reports.
  if (result.cores <= 0) {
    // hardware_concurrency may answer 0 when it does not know, so 1 is the floor.
    result.cores = static_cast<int>(std::max(1u, std::thread::hardware_concurrency()));
  }
  if (result.hardware_threads <= 0) {
    result.hardware_threads = result.cores;
  }
  return result;
}



// Each cause is compared with the cores by itself: with 16 cores, a mask of 8 and a quota of 3.5,
// usable is 3 and both are named, though the quota alone decides it.
std::vector<std::string> cpu_limit_warnings(int physical_cores, const CpuLimits& limits,
                                            const std::map<std::string, std::string>& inherited) {
  std::vector<std::string> warnings;
  const int usable = usable_cores(physical_cores, limits);
  if (usable < physical_cores) {
    std::vector<std::string> causes;
    if (limits.affinity_cpus > 0 && limits.affinity_cpus < physical_cores) {
      causes.push_back(fmt::format("an affinity mask of {} CPUs", limits.affinity_cpus));
    }
    if (limits.quota_cpus && *limits.quota_cpus < physical_cores) {
      causes.push_back(fmt::format("a cgroup CPU quota of {:.2f} CPUs", *limits.quota_cpus));
    }
    warnings.push_back(fmt::format(
        "this process may run on {} of the machine's {} cores ({}): the default teams and "
        "worlds go up to {}, and larger ones share CPUs",
        usable, physical_cores, fmt::join(causes, ", "), usable));
  }
  for (const auto& setting : team_changing_settings(inherited)) {
    warnings.push_back(fmt::format("{}={} is set in this environment and {}: it is removed for "
                                   "the runs",
                                   setting.name, setting.value, setting.effect));
  }
  return warnings;
}

// The kernel puts the active choice in brackets: "always [madvise] never" has them at 7 and 15, so
// the 7 characters from 8 on give "madvise".
std::string sysfs_choice(const std::string& line) {
  const auto open = line.find('[');
  const auto close = line.find(']', open);
  if (open == std::string::npos || close == std::string::npos) {
    return "not exposed";
  }
  return line.substr(open + 1, close - open - 1);
}



std::string cpu_governor() {
  const std::string governor =
      read_first_line("/sys/devices/system/cpu/cpu0/cpufreq/scaling_governor");
  return governor.empty() ? "not exposed" : governor;
}

std::string transparent_huge_pages_mode() {
  return sysfs_choice(read_first_line("/sys/kernel/mm/transparent_hugepage/enabled"));
}

}  // namespace report
