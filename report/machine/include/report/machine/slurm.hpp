#pragma once

// bench-report inside a Slurm allocation: what the job's environment says
// about it, and what that makes of the settings nobody asked for.

#include <map>
#include <optional>
#include <string>
#include <vector>

namespace report {

using Environment = std::map<std::string, std::string>;

// This process's environment as a map.
Environment current_environment();

// The allocation bench-report runs in, as its SLURM_* variables give it.
// A count that is missing stays empty; one that is not a positive decimal
// number is empty too, and named in `problems`, so that a garbled variable
// falls back to the machine's own figures instead of stopping the run.
struct SlurmJob {
  std::string job_id;                // SLURM_JOB_ID
  std::string partition;             // SLURM_JOB_PARTITION, empty when not set
  std::string node_list;             // SLURM_JOB_NODELIST, e.g. "h[1-2]"
  std::optional<int> tasks;          // SLURM_NTASKS, else SLURM_NPROCS
  std::optional<int> cpus_per_task;  // SLURM_CPUS_PER_TASK: only set with --cpus-per-task
  std::optional<int> cpus_on_node;   // SLURM_CPUS_ON_NODE: the job's CPUs on this node
  std::vector<std::string> problems;  // e.g. "SLURM_NTASKS=\"x\" is not a positive count"
};

// Empty outside an allocation: SLURM_JOB_ID missing or empty.
std::optional<SlurmJob> slurm_job_of(const Environment& environment);

// What a job gives the settings that were not asked for explicitly.
struct SlurmDefaults {
  // srun starts the ranks and Slurm's PMIx server wires them up (Debian's
  // Open MPI needs --mpi=pmix; without it every rank is a world of one).
  // -K ends the step when one rank exits non-zero: a rank that cannot have
  // its block exits before MPI_Init, and without -K the others wait for it
  // there until the job's time limit.
  std::vector<std::string> launcher;
  // The job's tasks (1 when it does not say), at most the largest world
  // rank-total sums; srun refuses a step of more tasks than the job has.
  int largest_world = 1;
  // The cores of the OpenMP programs, which run in bench-report's own step:
  // with one task, the CPUs the job has on this node; with several, the CPUs
  // of one task; each when the other is not known. Empty when neither is.
  std::optional<int> cores;
};

SlurmDefaults slurm_defaults(const SlurmJob& job);

// "job 4242 on partition batch: nodes n[01-03], 6 tasks, 3 CPUs per task,
// 8 CPUs on this node", with "?" for what the job does not say.
std::string slurm_job_text(const SlurmJob& job);

}  // namespace report
