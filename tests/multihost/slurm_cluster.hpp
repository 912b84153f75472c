#pragma once

// A Slurm cluster for one test, made by tests/multihost/slurm-cluster on the
// test hosts of TestCluster: munged and slurmctld on the head, one slurmd on
// each node h1 .. hN, and every key, configuration, state, spool and log file
// in a folder of the test's own. Client commands (srun, sbatch, sinfo, and
// bench-report, which calls srun) run on the head, as on a login node.

#include <chrono>
#include <filesystem>
#include <map>
#include <string>
#include <vector>

#include "child-process.hpp"
#include "program_output.hpp"
#include "test_cluster.hpp"

class SlurmCluster {
 public:
  // Empty when a cluster can be made here; otherwise why not (no test
  // hosts, Slurm or munge not installed, no PMIx plugin), for GTEST_SKIP.
  static std::string unavailable_reason();

  // Makes the hosts, starts the daemons and returns once sinfo shows
  // `node_count` idle nodes of `cpus_per_node` cores. Throws
  // std::runtime_error with the script's output (and the daemons' logs)
  // when they do not come up; whatever had started is stopped again.
  SlurmCluster(int node_count, int cpus_per_node);
  // Stops every daemon by its pid (SIGTERM, SIGKILL after 5 s), then removes
  // the hosts, which kills what still ran there. Never throws.
  ~SlurmCluster();
  SlurmCluster(const SlurmCluster&) = delete;
  SlurmCluster& operator=(const SlurmCluster&) = delete;

  // The request to run `command` on the head with the cluster's
  // SLURM_CONF and Open MPI kept on the test network, in `cwd` (the
  // test's folder when empty); the caller may add to it before run_child.
  ChildRequest head_request(const std::vector<std::string>& command, std::chrono::seconds bound,
                            const std::filesystem::path& cwd = {}) const;
  ChildResult on_head(const std::vector<std::string>& command, std::chrono::seconds bound) const;

  // Every daemon still running: "munged", "slurmctld", "slurmd.h1", ...
  // with its pid.
  std::map<std::string, int> daemons() const;
  // SIGKILL to one daemon by its pid, as a crash would.
  void kill_daemon(const std::string& name) const;

  // Processes that still run on the cluster's hosts other than its
  // daemons, as "namespace: pid (command)": what a job left behind.
  std::vector<std::string> job_processes_left() const;

  const TestCluster& network() const { return network_; }
  const std::filesystem::path& folder() const { return files_.path(); }
  // The cluster's TmpFS, the one path every node's tasks see, and the
  // folder of each node that its mount namespace binds over it.
  std::filesystem::path node_tmp() const { return files_.path() / "node-tmp"; }
  std::filesystem::path node_tmp_of(const std::string& host) const {
    return files_.path() / "hosts" / host / "tmp";
  }
  // The last lines of every daemon's log, to show beside a failure.
  std::string log_tails() const;

 private:
  ScratchDir files_;     // removed after the hosts (and their processes) are gone
  TestCluster network_;
};

// srun --label prefixes each line of task r with "r: " (the rank right-aligned
// to the width of the largest). The same lines with Open MPI's tag
// "[1,r]<stdout>:" in its place, so that the checkers of tagged runs read
// them; a line without a label is kept as it is, and they flag it.
std::vector<std::string> tag_srun_labels(const std::vector<std::string>& lines);
