/*
 * Gathers the conditions a run is reported under: the machine, the build, the launcher, the OpenMP
 * and malloc settings, the CPU limits and the warnings that follow from them. collect_context
 * fills one Context from the settings and topology, and the other functions each work out one part
 * of it. Settings for children are derived through the helpers of runner.hpp, so they show what
 * the programs are given. Order matters within collect_context: the tunables come before the
 * huge-page verdict, and the usable cores and governor before the warnings.
 */
#include "report/run/context_collection.hpp"

#include <fmt/chrono.h>
#include <fmt/format.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>

#include "child-process.hpp"
#include "report/machine/affinity.hpp"
#include "report/machine/interference.hpp"
#include "report/machine/usable_cpus.hpp"
#include "report/records/parse_lines.hpp"
#include "report/run/runner.hpp"

// POSIX leaves this declaration to the program; the array ends with a null pointer.
extern char** environ;

namespace report {

namespace {

// Runs only the launcher's first word, without its options for ranks. A failure or silence becomes
// "unknown" text, so a broken launcher does not stop the context being collected.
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

// The comparison is strict and gives one warning per kind: with 8 cores, threads of 4, 8, 16 and
// 32 warn once, and 8 alone does not.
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
  // A known task count replaces the core check for ranks: with 16 tasks on 8 cores, 12 ranks give
  // no warning. A job without one falls back to the cores.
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
  // An empty or unexposed governor is unknown, which is no ground for a warning.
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
    // Splitting at the first '=' keeps any later ones in the value.
    if (text.starts_with("OMP_") && eq != std::string_view::npos) {
      in_force[std::string(text.substr(0, eq))] = std::string(text.substr(eq + 1));
    }
  }
  ChildRequest request;
  add_openmp_environment(request, settings, std::nullopt);
  // Removals go first, so a name both unset and set ends with its set value.
  for (const auto& name : request.unset_env) {
    in_force.erase(name);
  }
  for (const auto& [name, value] : request.set_env) {
    in_force[name] = value;
  }
  // Written last to replace an inherited value, since the team size changes between steps.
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
  // The launcher is started only when a chosen program needs it.
  const bool wants_mpi = std::ranges::any_of(
      settings.programs, [](Program program) { return suite::info(program).uses_mpi; });
  context.mpi_version = wants_mpi ? launcher_version(settings) : "not used";
  context.governor = cpu_governor();
  context.pinned = settings.pin;
  context.omp_settings = omp_settings_in_force(settings);
  context.glibc_tunables =
      glibc_tunables_in_force(settings.huge_pages, std::getenv("GLIBC_TUNABLES"));
  // What the programs get, not what was asked: an inherited hugetlb=0 wins.
  context.huge_pages = huge_pages_in_force(context.glibc_tunables);
  context.transparent_huge_pages =
      transparent_huge_pages_mode();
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
  // Read before the driver starts its probes and steps, so their load is not counted.
  context.load_at_start = read_machine_snapshot().load;
  context.allowed_cpu_count = limits.affinity_cpus;
  context.allowed_cpus = cpu_list_text(allowed_cpus());
  return context;
}
}  // namespace report
