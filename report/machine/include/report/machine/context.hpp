#pragma once

#include <cstdint>
#include <ctime>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "report/machine/interference.hpp"
#include "report/machine/slurm.hpp"
#include "report/machine/usable_cpus.hpp"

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
  // The cores this process may run on (usable_cores): the default team and
  // world sizes and every "above the cores" go by it.
  int usable_cores = 0;
  int affinity_cpus = 0;             // CPUs of the affinity mask
  std::optional<double> quota_cpus;  // the cgroup's CPU quota, when it has one
  std::map<std::string, std::string> omp_settings;  // in force for the OpenMP programs
  // The programs' malloc asks for transparent huge pages; false in files
  // written before bench-report set it, which ran without.
  bool huge_pages = false;
  std::string glibc_tunables;   // the programs' GLIBC_TUNABLES, "" when none
  std::string transparent_huge_pages;  // the kernel's mode: always, madvise, never
  std::optional<SlurmJob> slurm;                    // the allocation, when in one
  // The machine as the run found it: the load average when it began, and
  // the CPUs this process (and so every child) may run on.
  std::optional<LoadAverage> load_at_start;
  int allowed_cpu_count = 0;
  std::string allowed_cpus;  // "0-14"
  std::vector<std::string> warnings;
};

// Warnings about what this process inherited: an affinity mask or a cgroup
// quota narrower than the machine, and settings that would cut teams down
// (which the runs remove).
std::vector<std::string> cpu_limit_warnings(int physical_cores, const CpuLimits& limits,
                                            const std::map<std::string, std::string>& inherited);

// The chosen word of a sysfs choice line: "madvise" of "always [madvise]
// never"; "not exposed" when no word is bracketed.
std::string sysfs_choice(const std::string& line);

// This machine's name, and its kernel as "Linux 6.1.0-28-amd64 x86_64".
std::string host_name();
std::string kernel_release();

// cpu0's frequency governor, "not exposed" where sysfs has none; the
// kernel's transparent huge pages mode (always, madvise, never).
std::string cpu_governor();
std::string transparent_huge_pages_mode();

}  // namespace report
