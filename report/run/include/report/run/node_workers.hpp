#pragma once

// The pieces of a run on every node at once that hold no process: which
// nodes, what each node's worker is told, how its launcher is called, and
// how a worker without a shared folder hands its results.json back on
// standard output.

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "report/machine/slurm.hpp"

namespace report {

// --hosts LIST: host names separated by commas ("h1,h2,h3"). An empty
// entry or a host named twice is refused, with the reason in `error`.
std::optional<std::vector<std::string>> parse_host_list(std::string_view text,
                                                        std::string& error);

// --hostfile FILE in Open MPI's format: a host per line, optionally followed
// by words such as "slots=4" (which do not matter here: one worker per
// host); '#' starts a comment; blank lines are skipped. A file without a
// host, or a host named twice, is refused.
std::optional<std::vector<std::string>> parse_host_file(std::string_view text,
                                                        std::string& error);

// SLURM_JOB_CPUS_PER_NODE ("4(x2),2" or "8") spread over `nodes` nodes in
// the order of the expanded node list: each node's CPUs in the job. Empty
// when the text is not in that form or does not cover exactly that many
// nodes.
std::optional<std::vector<int>> cpus_per_node(std::string_view text, std::size_t nodes);

// The lines that enclose a worker's results.json on its standard output
// when it has no shared folder to write into. They name the node, so that
// the parent can tell a document from whatever else a launcher printed.
std::string framed_results(std::string_view node, std::string_view document);
// The document between the markers of `node` in `output`; nullopt when the
// markers are not both there in order (a worker that died mid-document).
std::optional<std::string> unframed_results(std::string_view output, std::string_view node);

// Where a worker's results go, as the parent tells it: the run's nodes/
// folder and the name of the token file the parent made in it. A worker
// that sees the token there shares the parent's file system and writes its
// folder as <nodes>/<node>/; one that does not writes a private folder and
// frames its results.json on standard output.
struct WorkerPlace {
  std::filesystem::path nodes_folder;
  std::string token;
  std::string node;  // as the parent names it; empty: this_node_name()
};

// The internal options that make bench-report a node's worker; hidden from
// --help.
inline constexpr std::string_view kWorkerFolderOption = "--node-worker-folder";
inline constexpr std::string_view kWorkerTokenOption = "--node-worker-token";
// The name the parent knows the node by (from --hosts or the job's node
// list): the worker's folder takes it, so that a host given as "localhost"
// or by its full domain name still finds its folder under the name asked.
inline constexpr std::string_view kWorkerNameOption = "--node-worker-name";

// What the parent passes on to every worker: the options that shape the
// single-node part of the suite. Lists and texts left empty were not given.
struct WorkerSettings {
  std::vector<int> threads;
  std::optional<std::string> repetitions;
  std::vector<std::string> programs;  // the programs to run, never rank-total
  bool quick = false;
  std::filesystem::path bin_dir;      // absolute; empty: the worker's default
  int timeout_seconds = 0;
  bool no_limits = false;
  bool no_pin = false;
  bool no_huge_pages = false;
};

// The programs a worker runs for `only` (every program when empty): all
// but rank-total, whose worlds span nodes and belong to a run across them.
std::vector<std::string> worker_programs(const std::vector<std::string>& only);

// The worker's command line after the path of bench-report: the settings,
// then --no-history, --quiet and the place, the node's name last.
std::vector<std::string> worker_arguments(const WorkerSettings& settings,
                                          const WorkerPlace& place);

// How the workers and the ring are started.
enum class NodeLauncherKind { srun, mpirun };

struct NodeLauncher {
  NodeLauncherKind kind = NodeLauncherKind::srun;
  // The launcher's own words before its options: "srun", or "mpirun" and
  // whatever --launcher adds (an agent, interfaces).
  std::vector<std::string> prefix;
};

// One worker on one node:
//   srun --nodes=1 --ntasks=1 --nodelist=NODE --cpus-per-task=C --exact ... COMMAND
//   mpirun --host NODE -np 1 --bind-to none COMMAND
// `cpus`: the node's CPUs in the job, for srun; none leaves Slurm's default.
std::vector<std::string> worker_launch(const NodeLauncher& launcher, const std::string& node,
                                       std::optional<int> cpus,
                                       const std::vector<std::string>& command);

// The program that measures the ring's links, in <bin>/limits/ or <bin>/.
inline constexpr const char* kRingProgram = "limits-ring";

// The ring, one rank per node of `nodes`, in their order.
std::vector<std::string> ring_launch(const NodeLauncher& launcher,
                                     const std::vector<std::string>& nodes,
                                     const std::filesystem::path& program);

// This node's name as its launcher knows it: SLURMD_NODENAME under srun,
// else the host name.
std::string this_node_name(const Environment& environment);

}  // namespace report
