#pragma once

#include <cstdint>
#include <ctime>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "report/json.hpp"
#include "report/settings.hpp"

namespace report {

// The local time now, for the stamps of a run.
std::tm local_now();

// The machine as hwloc sees it.
struct Topology {
  int packages = 0;
  int cores = 0;             // physical cores
  int hardware_threads = 0;  // processing units
  int numa_nodes = 0;
  std::string cpu_model;
  std::vector<std::string> caches;  // e.g. "L2 512 KiB x 15"
  std::uint64_t memory_bytes = 0;
};

Topology read_topology();

// What a reader needs to judge the figures, as benchmark tools print it
// ahead of their results.
struct Context {
  std::string date;  // local time, ISO 8601
  std::string host;
  std::string kernel;
  Topology topology;
  std::string compiler;  // the suite's, with its version
  std::string build_type;
  std::string cxx_flags;
  std::string openmp_version;
  std::string mpi_version;  // the launcher's --version, first line
  std::string governor;     // of cpu0, or "not exposed"
  bool pinned = true;
  std::map<std::string, std::string> omp_settings;  // in force for the OpenMP programs
  std::optional<SlurmJob> slurm;                    // the allocation, when in one
  std::vector<std::string> warnings;
};

// Warnings about settings that make the figures hard to read: team or world
// sizes above the cores (in a Slurm job, world sizes above its tasks, and
// its variables that did not read), a CPU frequency governor other than
// "performance".
std::vector<std::string> context_warnings(const Settings& settings, int cores,
                                          const std::string& governor);

// The OMP_* variables the OpenMP programs see: this process's own, with the
// ones the runs set laid over them.
std::map<std::string, std::string> omp_settings_in_force(const Settings& settings);

Context collect_context(const Settings& settings, const Topology& topology);

// results.json's "context": the topology's fields beside the others. Read
// leniently: a field that is missing or of another type keeps its default.
void to_json(Json& json, const Context& context);
void from_json(const Json& json, Context& context);

}  // namespace report
