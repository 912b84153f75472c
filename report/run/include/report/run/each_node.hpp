#pragma once

// bench-report --each-node: the single-node part of the suite on every node
// of an allocation (or of a host list) at once, one worker per node, and
// then the ring of links between them; the nodes' runs are brought together
// into one run folder and judged against each other.

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "report/nodes/node_results.hpp"
#include "report/records/settings.hpp"
#include "report/run/driver.hpp"
#include "report/run/node_workers.hpp"

namespace report {

// The worker's side: the normal single-node run, quiet and without its
// tables on standard output, into <nodes>/<node>/ when the parent's token is
// there to be seen, else into a private temporary folder whose results.json
// is then printed on `out` between framed_results' markers. Returns the
// run's exit status (2 when no folder could be made for it).
int run_node_worker(const Settings& settings, const OutputOptions& options,
                    const WorkerPlace& place, const std::string& node, std::FILE* out,
                    std::FILE* err);

struct EachNodeRun {
  std::vector<std::string> nodes;
  std::vector<std::optional<int>> cpus;  // each node's CPUs in the job (srun); may be empty
  NodeLauncher launcher;
  std::filesystem::path bench_report;     // this executable, as every node reaches it
  WorkerSettings worker;
  // How long a worker may take, launcher and all, before it is ended.
  std::chrono::seconds worker_bound{3600};
  // limits-ring, run once the workers have ended across the nodes that
  // answered; empty: the ring is not measured (--no-limits).
  std::filesystem::path ring_program;
  bool quick_ring = false;                // limits-ring --quick
  std::filesystem::path root;             // the run folder goes in here
  bool quiet = false;
  std::optional<std::filesystem::path> history;
  std::function<int()> stop_signal = report::stop_signal;
};

// The bound of one worker: its plan's estimate, twice over and a quarter
// of an hour more for the launcher, at least the --timeout of all its
// planned runs.
std::chrono::seconds worker_bound(double estimated_seconds, std::size_t planned_steps,
                                  std::chrono::seconds timeout);

// What became of each worker, from its end and what it left: the failure
// when it did not succeed, and where its results.json came from.
NodeOutcome node_outcome(const std::string& node, bool succeeded, const std::string& end,
                         bool shared_document, bool printed_document,
                         const std::filesystem::path& folder);

// Runs every worker at once, each through its own launcher process, gathers
// their results, runs the ring across the nodes that answered, and writes <root>/<stamp>/ with nodes/,
// nodes.json and report.md; prints the node summary and the details on
// `out`. Exit status: 0 when every node answered and validated, 1 when one
// did not, 128 + signal when interrupted.
// The ring over the nodes whose workers succeeded, in the run's order:
// none when it is not measured (no program, fewer than two nodes in the
// run), a failure when fewer than two answered or limits-ring did not give
// its document.
std::optional<RingLatency> measure_ring(const EachNodeRun& run,
                                        const std::vector<NodeOutcome>& nodes, std::FILE* err);

int run_each_node(const EachNodeRun& run, std::FILE* out, std::FILE* err);

}  // namespace report
