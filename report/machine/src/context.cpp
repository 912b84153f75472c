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
#include "report/run/runner.hpp"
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
  TopologyHandle handle(topology);
  if (hwloc_topology_load(topology) != 0) {
    return nullptr;
  }
  return handle;
}

int count_of(hwloc_topology_t topology, hwloc_obj_type_t type) {
  return std::max(0, hwloc_get_nbobjs_by_type(topology, type));
}

std::string kib_or_mib(std::uint64_t bytes) {
  if (bytes >= (1u << 20) && bytes % (1u << 20) == 0) {
    return fmt::format("{} MiB", bytes >> 20);
  }
  return fmt::format("{} KiB", bytes >> 10);
}

std::string read_first_line(const char* path) {
  std::ifstream file(path);
  std::string line;
  std::getline(file, line);
  return line;
}

std::string host_name() {
  char name[256] = {};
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

std::string launcher_version(const Settings& settings) {
  ChildRequest request;
  request.argv = {launcher_words(settings, 1).front(), "--version"};
  request.timeout = std::chrono::seconds(20);
  const ChildResult result = run_child(request);
  if (!result.succeeded()) {
    return "unknown (" + describe_end(result) + ")";
  }
  const auto lines = split_lines(result.out);
  return lines.empty() ? "unknown" : lines.front();
}

}  // namespace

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
    result.cores = static_cast<int>(std::max(1u, std::thread::hardware_concurrency()));
  }
  if (result.hardware_threads <= 0) {
    result.hardware_threads = result.cores;
  }
  return result;
}

std::vector<std::string> context_warnings(const Settings& settings, int cores,
                                          const std::string& governor) {
  std::vector<std::string> warnings;
  const auto above = [cores](const std::vector<int>& counts) {
    return std::any_of(counts.begin(), counts.end(), [cores](int c) { return c > cores; });
  };
  if (above(settings.threads)) {
    warnings.push_back(fmt::format(
        "thread counts above the {} cores this process may run on: those teams share cores "
        "and time each other",
        cores));
  }
  // In a job srun places the ranks on the job's tasks, and refuses more.
  const auto& job = settings.slurm;
  if (job && job->tasks) {
    if (std::ranges::any_of(settings.ranks, [&job](int p) { return p > *job->tasks; })) {
      warnings.push_back(fmt::format(
          "world sizes above the job's {} tasks: srun refuses a step of more", *job->tasks));
    }
  } else if (above(settings.ranks)) {
    warnings.push_back(
        fmt::format("world sizes above the {} cores this process may run on run oversubscribed",
                    cores));
  }
  if (job) {
    for (const auto& problem : job->problems) {
      warnings.push_back("Slurm: " + problem);
    }
  }
  if (!governor.empty() && governor != "performance" && governor != "not exposed") {
    warnings.push_back(fmt::format(
        "CPU frequency governor is \"{}\", not \"performance\": clock speed may vary", governor));
  }
  return warnings;
}

std::map<std::string, std::string> omp_settings_in_force(const Settings& settings) {
  std::map<std::string, std::string> in_force;
  for (char** entry = environ; *entry != nullptr; ++entry) {
    const std::string_view text(*entry);
    const auto eq = text.find('=');
    if (text.starts_with("OMP_") && eq != std::string_view::npos) {
      in_force[std::string(text.substr(0, eq))] = std::string(text.substr(eq + 1));
    }
  }
  ChildRequest request;
  add_openmp_environment(request, settings, std::nullopt);
  for (const auto& name : request.unset_env) {
    in_force.erase(name);
  }
  for (const auto& [name, value] : request.set_env) {
    in_force[name] = value;
  }
  in_force["OMP_NUM_THREADS"] = "set per run";
  return in_force;
}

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
  for (const auto& [name, value] : team_limiting_settings(inherited)) {
    warnings.push_back(fmt::format(
        "{}={} is set in this environment and would cut every team down without a word: it "
        "is removed for the runs",
        name, value));
  }
  return warnings;
}

std::string sysfs_choice(const std::string& line) {
  const auto open = line.find('[');
  const auto close = line.find(']', open);
  if (open == std::string::npos || close == std::string::npos) {
    return "not exposed";
  }
  return line.substr(open + 1, close - open - 1);
}

Context collect_context(const Settings& settings, const Topology& topology) {
  Context context;
  context.date = fmt::format("{:%Y-%m-%dT%H:%M:%S%z}", local_now());
  context.host = host_name();
  context.kernel = kernel_release();
  context.topology = topology;
  context.compiler = BENCH_CXX_COMPILER;
  context.build_type = BENCH_BUILD_TYPE;
  context.cxx_flags = BENCH_CXX_FLAGS;
  context.openmp_version = BENCH_OPENMP_VERSION;
  const bool wants_mpi = std::ranges::any_of(
      settings.programs, [](Program program) { return suite::info(program).uses_mpi; });
  context.mpi_version = wants_mpi ? launcher_version(settings) : "not used";
  context.governor = read_first_line("/sys/devices/system/cpu/cpu0/cpufreq/scaling_governor");
  if (context.governor.empty()) {
    context.governor = "not exposed";
  }
  context.pinned = settings.pin;
  context.omp_settings = omp_settings_in_force(settings);
  context.huge_pages = settings.huge_pages;
  context.glibc_tunables =
      glibc_tunables_in_force(settings.huge_pages, std::getenv("GLIBC_TUNABLES"));
  context.transparent_huge_pages =
      sysfs_choice(read_first_line("/sys/kernel/mm/transparent_hugepage/enabled"));
  context.slurm = settings.slurm;
  const CpuLimits limits = read_cpu_limits();
  context.usable_cores = usable_cores(topology.cores, limits);
  context.affinity_cpus = limits.affinity_cpus;
  context.quota_cpus = limits.quota_cpus;
  // Teams above the cores this process may run on share them, whatever a
  // Slurm job's variables say it was given.
  context.warnings = context_warnings(settings, context.usable_cores, context.governor);
  for (auto& warning :
       cpu_limit_warnings(topology.cores, limits, current_environment())) {
    context.warnings.push_back(std::move(warning));
  }
  context.load_at_start = read_machine_snapshot().load;
  context.allowed_cpu_count = limits.affinity_cpus;
  context.allowed_cpus = cpu_list_text(allowed_cpus());
  return context;
}

namespace {

// Every field of results.json's "context", in order, for the writer and the
// reader alike: `visit(key, member)`.
template <typename Record, typename Visit>
void context_fields(Record& c, Visit&& visit) {
  visit("date", c.date);
  visit("host", c.host);
  visit("kernel", c.kernel);
  visit("cpu_model", c.topology.cpu_model);
  visit("packages", c.topology.packages);
  visit("cores", c.topology.cores);
  visit("usable_cores", c.usable_cores);
  visit("affinity_cpus", c.affinity_cpus);
  visit("quota_cpus", c.quota_cpus);
  visit("hardware_threads", c.topology.hardware_threads);
  visit("numa_nodes", c.topology.numa_nodes);
  visit("caches", c.topology.caches);
  visit("memory_bytes", c.topology.memory_bytes);
  visit("compiler", c.compiler);
  visit("build_type", c.build_type);
  visit("cxx_flags", c.cxx_flags);
  visit("openmp_version", c.openmp_version);
  visit("mpi_version", c.mpi_version);
  visit("governor", c.governor);
  visit("pinned", c.pinned);
  visit("omp_settings", c.omp_settings);
  visit("huge_pages", c.huge_pages);
  visit("glibc_tunables", c.glibc_tunables);
  visit("transparent_huge_pages", c.transparent_huge_pages);
  visit("warnings", c.warnings);
  visit("allowed_cpu_count", c.allowed_cpu_count);
  visit("allowed_cpus", c.allowed_cpus);
}

}  // namespace

void to_json(Json& json, const Context& context) {
  json = Json::object();
  context_fields(context, [&json](const char* key, const auto& value) { json[key] = value; });
  // Absent, not null, outside Slurm.
  if (context.slurm) {
    json["slurm"] = *context.slurm;
  }
  json["load_at_start"] = nullptr;
  if (const auto& load = context.load_at_start) {
    json["load_at_start"] = Json{{"one_minute", load->one_minute},
                                 {"five_minutes", load->five_minutes},
                                 {"fifteen_minutes", load->fifteen_minutes},
                                 {"runnable", load->runnable},
                                 {"tasks", load->tasks}};
  }
}

void from_json(const Json& json, Context& context) {
  context = Context{};
  context_fields(context, [&json](const char* key, auto& value) { read_field(json, key, value); });
  if (const Json* job = suite::field_of(json, "slurm"); job != nullptr && job->is_object()) {
    context.slurm = job->get<SlurmJob>();
  }
  if (const Json* load = suite::field_of(json, "load_at_start"); load && load->is_object()) {
    LoadAverage average;
    read_field(*load, "one_minute", average.one_minute);
    read_field(*load, "five_minutes", average.five_minutes);
    read_field(*load, "fifteen_minutes", average.fifteen_minutes);
    read_field(*load, "runnable", average.runnable);
    read_field(*load, "tasks", average.tasks);
    context.load_at_start = average;
  }
}

}  // namespace report
