#pragma once

// limits-ring's document read back into the ring of a per-node run.

#include <optional>
#include <string>
#include <string_view>

#include "report/nodes/node_results.hpp"

namespace report {

// The ring from limits-ring's standard output: one JSON object with
// "probe": "ring", "ranks", "message_bytes" and "links", each link with
// its nodes, its ranks in ring order (rank i to rank i + 1, the last back
// to 0; one link for two ranks, none for one), its first and trial one-way
// latencies and their median, in microseconds. Anything else (not JSON, a
// key missing, a value of another type, links that do not make the ring of
// "ranks") gives nullopt and says why in `error`, naming the link and key.
std::optional<RingLatency> parse_ring_document(std::string_view text, std::string& error);

}  // namespace report
