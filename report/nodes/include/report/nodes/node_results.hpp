#pragma once

// A run of the single-node part of the suite on every node of an
// allocation at once: what each node's worker gave back, and the one-way
// latency of a ring of node pairs. The runner fills these; the node table
// reads them and nothing else.

#include <filesystem>
#include <optional>
#include <string>
#include <vector>

namespace report {

// One node's worker, as the runner saw it end.
struct NodeOutcome {
  std::string node;  // the name the launcher placed the worker on ("h2", "n017")
  // Its run folder under <run>/nodes/<node>/ holding at least results.json
  // (written there through a shared file system, or gathered from the
  // worker's standard output); empty when no document arrived.
  std::filesystem::path folder;
  // How the worker ended when it did not succeed: "killed by signal 9
  // (Killed)", "timed out after 600 s", "no results document on standard
  // output"; empty when it exited 0. A worker may fail and still have left
  // a document (an interrupted run writes what it measured).
  std::string failure;
  // "shared folder" or "launcher's standard output": how the document came.
  std::string gathered_through;
};

// One link of the ring: the one-way latency of an 8-byte message between a
// node and the next (half the round trip), over trials of many round trips.
struct LinkLatency {
  std::string from;
  std::string to;
  double first_one_way_us = 0.0;          // the pair's first exchange, alone
  std::vector<double> trial_one_way_us;   // each trial's mean one-way latency
  double median_one_way_us = 0.0;         // of the trials
};

// The ring as measured: empty links and a `failure` when it could not run
// (a node lost, fewer than two nodes, the launcher refused).
struct RingLatency {
  std::vector<LinkLatency> links;  // node i to node i+1, the last back to the first
  std::string failure;
};

// Everything a per-node run measured, in the order of the nodes given.
struct NodeRun {
  std::vector<NodeOutcome> nodes;
  std::optional<RingLatency> ring;  // none: not measured (--no-limits, one node)
};

}  // namespace report
