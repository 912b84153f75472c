/*
 * Records the machine, build and OpenMP settings a benchmark runs under, and stores that record as
 * JSON. The caller gets a Topology from read_topology and passes it with the Settings to
 * collect_context, which adds system facts, the launcher's version and the warnings. The OpenMP
 * settings come from the same add_openmp_environment that prepares the benchmark's children, so
 * the record follows what they receive. Writer and reader share one field list, context_fields,
 * which keeps their keys the same.
 */
#include "report/context.hpp"

#include <fmt/chrono.h>
#include <fmt/format.h>
#include <hwloc.h>
#include <sys/utsname.h>
#include <unistd.h>

#include <algorithm>
#include <ctime>
#include <fstream>
#include <memory>
#include <thread>
#include <type_traits>

#include "child-process.hpp"
#include "report/runner.hpp"

// POSIX has programs declare this variable themselves; omp_settings_in_force walks it.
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
  // Owned from here on, before the load, so that a failed load still destroys the initialised
  // topology.
  TopologyHandle handle(topology);
  if (hwloc_topology_load(topology) != 0) {
    return nullptr;
  }
  return handle;
}

int count_of(hwloc_topology_t topology, hwloc_obj_type_t type) {
  // hwloc answers -1 when objects of a type sit at several depths; that is counted as 0, like a
  // type that is absent.
  return std::max(0, hwloc_get_nbobjs_by_type(topology, type));
}

std::string kib_or_mib(std::uint64_t bytes) {
  // MiB only for whole ones: 2097152 bytes give "2 MiB", while 1310720 bytes (1.25 MiB) give "1280
  // KiB", so nothing is rounded away.
  if (bytes >= (1u << 20) && bytes % (1u << 20) == 0) {
    return fmt::format("{} MiB", bytes >> 20);
  }
  return fmt::format("{} KiB", bytes >> 10);
}

std::string read_first_line(const char* path) {
  std::ifstream file(path);
  // Stays empty if the file cannot be opened, which collect_context turns into "not exposed".
  std::string line;
  std::getline(file, line);
  return line;
}

std::string host_name() {
  char name[256] = {};
  // One byte less than the buffer, which starts zeroed, so the name ends in a zero even if it is
  // cut short.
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
  // Only the launcher's first word is used, for example "mpirun --version"; the rank count of 1
  // and other options are dropped. The time limit keeps a hanging launcher from blocking the
  // report.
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
        // The size is that of the first cache of the level and the count covers the whole machine:
        // eight L2 caches of 1280 KiB give "L2 1280 KiB x 8".
        result.caches.push_back(
            fmt::format("{} {} x {}", cache.name, kib_or_mib(first->attr->cache.size), count));
      }
    }
    result.memory_bytes = hwloc_get_root_obj(topology)->total_memory;
  }
  // Without hwloc's figures, the threads the C++ runtime reports.
  if (result.cores <= 0) {
    // hardware_concurrency may return 0 when it does not know, so the result is at least 1.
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
  // True if at least one count exceeds the cores: with 8 cores, {4, 8, 16} warns because of 16,
  // while {4, 8} does not.
  const auto above = [cores](const std::vector<int>& counts) {
    return std::any_of(counts.begin(), counts.end(), [cores](int c) { return c > cores; });
  };
  if (above(settings.threads)) {
    warnings.push_back(fmt::format(
        "thread counts above the {} cores: those teams share cores and time each other", cores));
  }
  // In a job srun places the ranks on the job's tasks, and refuses more.
  const auto& job = settings.slurm;
  // A known task count replaces the core count as the limit for ranks; a job without one falls
  // back to the cores.
  if (job && job->tasks) {
    if (std::ranges::any_of(settings.ranks, [&job](int p) { return p > *job->tasks; })) {
      warnings.push_back(fmt::format(
          "world sizes above the job's {} tasks: srun refuses a step of more", *job->tasks));
    }
  } else if (above(settings.ranks)) {
    warnings.push_back(
        fmt::format("world sizes above the {} cores run oversubscribed", cores));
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
  // Replays on this process's variables what a child's request would change: removals first, then
  // settings, so a value set there wins over an inherited one.
  ChildRequest request;
  add_openmp_environment(request, settings, std::nullopt);
  for (const auto& name : request.unset_env) {
    in_force.erase(name);
  }
  for (const auto& [name, value] : request.set_env) {
    in_force[name] = value;
  }
  // The thread count differs from run to run, so an inherited value would mislead.
  in_force["OMP_NUM_THREADS"] = "set per run";
  return in_force;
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
  // The launcher is started only if a chosen program uses MPI, so a run without MPI does not need
  // one installed.
  context.mpi_version = wants_mpi ? launcher_version(settings) : "not used";
  context.governor = read_first_line("/sys/devices/system/cpu/cpu0/cpufreq/scaling_governor");
  // Must come before context_warnings, which knows this text and gives no governor warning for it.
  if (context.governor.empty()) {
    context.governor = "not exposed";
  }
  context.pinned = settings.pin;
  context.omp_settings = omp_settings_in_force(settings);
  context.slurm = settings.slurm;
  context.warnings = context_warnings(settings, topology.cores, context.governor);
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
  visit("warnings", c.warnings);
}

}  // namespace

void to_json(Json& json, const Context& context) {
  json = Json::object();
  context_fields(context, [&json](const char* key, const auto& value) { json[key] = value; });
  // Absent, not null, outside Slurm.
  if (context.slurm) {
    json["slurm"] = *context.slurm;
  }
}

void from_json(const Json& json, Context& context) {
  // Starts from defaults so that nothing from the object's earlier contents remains, such as a
  // Slurm job that this JSON does not have.
  context = Context{};
  context_fields(context, [&json](const char* key, auto& value) { read_field(json, key, value); });
  if (const Json* job = suite::field_of(json, "slurm"); job != nullptr && job->is_object()) {
    context.slurm = job->get<SlurmJob>();
  }
}

}  // namespace report
