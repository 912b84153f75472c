#pragma once

// What a run on every node says: each node's headline figures beside the
// median of its class (same CPU model, cores and memory), the nodes whose
// figures lie outside their class's spread, the nodes that failed, and the
// ring's links beside each other.

#include <string>
#include <vector>

#include "report/nodes/node_results.hpp"
#include "report/results/json.hpp"
#include "report/render/tables.hpp"

namespace report {

// Every node's figures, classes and verdicts, and the links'.
struct NodeReport;

// Reads each node's results document and judges the nodes within their
// classes and the ring's links against each other. A pure function of the
// folders' documents and the ring.
NodeReport analyse_node_run(const NodeRun& run);

// The first screen: one summary line, then only the odd nodes (with the
// figure that made each odd), the nodes that failed or did not answer, and
// an odd link, so that 64 nodes still fit.
Table node_summary_table(const NodeReport& report);

// Below it: the whole node table (every node, every headline figure, its
// deviation from its class's median and the verdict) and the ring's links.
std::vector<Table> node_detail_tables(const NodeReport& report);

// nodes.json: the outcomes, the figures, the classes and the verdicts.
Json node_report_json(const NodeReport& report);

}  // namespace report
