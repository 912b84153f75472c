#include "report/machine/slurm.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <charconv>
#include <string_view>
#include <system_error>
#include <type_traits>

#include "suite/programs.hpp"

extern char** environ;

namespace report {

namespace {

std::string value_of(const Environment& environment, const std::string& name) {
  const auto found = environment.find(name);
  return found == environment.end() ? std::string() : found->second;
}

// A count from a variable: decimal digits only, at least 1, within int.
// Slurm writes these as plain numbers; anything else ("4(x2)", "-1", "")
// is not what this variable is documented to hold.
std::optional<int> count_of(const Environment& environment, const std::string& name,
                            std::vector<std::string>& problems) {
  const auto found = environment.find(name);
  if (found == environment.end()) {
    return std::nullopt;
  }
  const std::string& text = found->second;
  int count = 0;
  const char* end = text.data() + text.size();
  const auto [stop, error] = std::from_chars(text.data(), end, count);
  const bool digits_only = !text.empty() && std::ranges::all_of(text, [](char c) {
    return c >= '0' && c <= '9';
  });
  if (!digits_only || error != std::errc{} || stop != end || count < 1) {
    problems.push_back(fmt::format("{}=\"{}\" is not a positive count; ignored", name, text));
    return std::nullopt;
  }
  return count;
}

std::string count_text(const std::optional<int>& count, std::string_view one,
                       std::string_view many) {
  if (!count) {
    return fmt::format("? {}", many);
  }
  return fmt::format("{} {}", *count, *count == 1 ? one : many);
}

std::string or_unknown(const std::string& text) { return text.empty() ? "?" : text; }

}  // namespace

Environment current_environment() {
  Environment environment;
  for (char** entry = environ; *entry != nullptr; ++entry) {
    const std::string_view text(*entry);
    const auto eq = text.find('=');
    if (eq != std::string_view::npos) {
      environment.emplace(std::string(text.substr(0, eq)), std::string(text.substr(eq + 1)));
    }
  }
  return environment;
}

std::optional<SlurmJob> slurm_job_of(const Environment& environment) {
  SlurmJob job;
  job.job_id = value_of(environment, "SLURM_JOB_ID");
  if (job.job_id.empty()) {
    return std::nullopt;
  }
  job.partition = value_of(environment, "SLURM_JOB_PARTITION");
  job.node_list = value_of(environment, "SLURM_JOB_NODELIST");
  // SLURM_NPROCS is the older name of the same count.
  job.tasks = count_of(environment, "SLURM_NTASKS", job.problems);
  if (!job.tasks && !environment.contains("SLURM_NTASKS")) {
    job.tasks = count_of(environment, "SLURM_NPROCS", job.problems);
  }
  job.cpus_per_task = count_of(environment, "SLURM_CPUS_PER_TASK", job.problems);
  job.cpus_on_node = count_of(environment, "SLURM_CPUS_ON_NODE", job.problems);
  return job;
}

SlurmDefaults slurm_defaults(const SlurmJob& job) {
  SlurmDefaults defaults;
  defaults.launcher = {"srun", "--mpi=pmix", "-K"};
  const int tasks = job.tasks.value_or(1);
  defaults.largest_world = std::min(tasks, suite::kLargestWorld);
  // One task may have the whole node (--exclusive gives it every CPU there,
  // more than --cpus-per-task asked for); of several tasks bench-report's
  // step is one, and a team of more threads than its CPUs would time itself.
  const auto first = tasks == 1 ? job.cpus_on_node : job.cpus_per_task;
  const auto second = tasks == 1 ? job.cpus_per_task : job.cpus_on_node;
  defaults.cores = first ? first : second;
  return defaults;
}

std::string slurm_job_text(const SlurmJob& job) {
  return fmt::format("job {} on partition {}: nodes {}, {}, {} per task, {} on this node",
                     job.job_id, or_unknown(job.partition), or_unknown(job.node_list),
                     count_text(job.tasks, "task", "tasks"),
                     count_text(job.cpus_per_task, "CPU", "CPUs"),
                     count_text(job.cpus_on_node, "CPU", "CPUs"));
}


}  // namespace report
