/*
 * Turns the raw outcomes of a per-node run into a judged report. Each outcome's document is read,
 * its node is put into a class of like hardware, and then the figures are judged against the same
 * figures of its classmates. The order matters: classes must be complete before a figure is
 * judged, and figures must be judged before a node's verdict is drawn from them. Nodes, classes
 * and pairs refer to one another by index into the report's vectors, so entries must not be
 * reordered or removed once added. The ring is judged on its own, link against link.
 */
#include "report/nodes/node_report.hpp"

#include <fmt/format.h>

#include <algorithm>

namespace report {

namespace {

// Gives the index of the first class that matches, or adds `found` as a new one. Later nodes are
// compared with the node that opened the class, whose CPU, cores and memory stay as they are, so
// the order of the nodes can decide where a borderline memory size lands. An index is returned
// because a push_back can move the classes.
std::size_t class_of(std::vector<NodeClass>& classes, const NodeClass& found) {
  const auto it = std::ranges::find_if(
      classes, [&found](const NodeClass& known) { return same_class(known, found); });
  if (it != classes.end()) {
    return static_cast<std::size_t>(it - classes.begin());
  }
  classes.push_back(found);
  return classes.size() - 1;
}

// Figure `h` of every member of a class, judged against the members that
// have it at the same team: nodes of one class run the same team sizes,
// and a figure at another team is another figure.
void judge_figure(std::vector<NodeEntry>& nodes, const NodeClass& node_class, std::size_t h) {
  const Better better = kHeadlines[h].better;
  for (const std::size_t i : node_class.members) {
    NodeFigure& figure = nodes[i].figures[h];
    if (!figure.value) {
      continue;
    }
    std::vector<double> values;
    // The figure's own value is in this list too, so the list is never empty and `values.size() -
    // 1` below is the count of peers. With values at teams 8, 8, 8 and 4, a figure at 8 gets three
    // values and two peers.
    for (const std::size_t j : node_class.members) {
      const NodeFigure& other = nodes[j].figures[h];
      if (other.value && other.team == figure.team) {
        values.push_back(*other.value);
      }
    }
    std::vector<double> peer_samples;
    // Samples are pooled from the peers alone, and a peer whose value lies outside the spread is
    // left out, so that one deviating node does not colour the sample the others are compared
    // with.
    for (const std::size_t j : node_class.members) {
      const NodeFigure& other = nodes[j].figures[h];
      if (j != i && other.value && other.team == figure.team &&
          !outside_spread(*other.value, values)) {
        peer_samples.insert(peer_samples.end(), other.samples.begin(), other.samples.end());
      }
    }
    figure.peers = values.size() - 1;
    figure.judgement = judge_among(*figure.value, values, better, figure.samples, peer_samples);
    if (!figure.judgement) {
      figure.verdict = FigureVerdict::no_peers;
      continue;
    }
    switch (figure.judgement->lean) {
      case Lean::in_line: figure.verdict = FigureVerdict::in_line; break;
      case Lean::worse: figure.verdict = FigureVerdict::worse; break;
      case Lean::better: figure.verdict = FigureVerdict::better; break;
    }
  }
}

// The figures on which the two nodes of a class of two lie the effect
// size or more apart.
void add_pair_differences(NodeReport& report, std::size_t class_index) {
  const NodeClass& node_class = report.classes[class_index];
  if (node_class.members.size() != 2) {
    return;
  }
  const std::size_t first = node_class.members[0];
  const std::size_t second = node_class.members[1];
  for (std::size_t h = 0; h < kHeadlines.size(); ++h) {
    const NodeFigure& a = report.nodes[first].figures[h];
    const NodeFigure& b = report.nodes[second].figures[h];
    if (!a.value || !b.value || a.team != b.team) {
      continue;
    }
    // The gap is taken relative to the smaller value: 0.0205 and 0.0312 give 0.0107 / 0.0205,
    // about 0.52. The test on `low` keeps the division from a zero or negative base.
    const auto [low, high] = std::minmax(*a.value, *b.value);
    if (low > 0.0 && (high - low) / low >= kOddRelativeDeviation) {
      report.pair_differences.push_back(
          PairDifference{class_index, first, second, kHeadlines[h].headline, a.team,
                         (high - low) / low});
    }
  }
}

// The first case that applies wins. A failed worker stays failed even when its document was read
// and judged, and a slow figure outweighs a fast one. `class_index` may be dereferenced after the
// document test because both are set together in analyse_node_run.
NodeVerdict verdict_of(const NodeEntry& node, const NodeReport& report) {
  if (!node.failure.empty()) {
    return NodeVerdict::failed;
  }
  if (!node.has_document) {
    return NodeVerdict::no_document;
  }
  if (report.classes[*node.class_index].members.size() < 2) {
    return NodeVerdict::no_peers;
  }
  const auto has = [&node](FigureVerdict verdict) {
    return std::ranges::any_of(node.figures,
                               [verdict](const NodeFigure& f) { return f.verdict == verdict; });
  };
  if (has(FigureVerdict::worse)) {
    return NodeVerdict::odd;
  }
  if (has(FigureVerdict::better)) {
    return NodeVerdict::faster;
  }
  return NodeVerdict::in_line;
}

RingReport analyse_ring(const RingLatency& ring) {
  RingReport report;
  report.failure = ring.failure;
  std::vector<double> medians;
  for (const LinkLatency& link : ring.links) {
    medians.push_back(link.median_one_way_us);
  }
  if (!medians.empty()) {
    report.median_us = suite::median_of(medians);
  }
  for (std::size_t i = 0; i < ring.links.size(); ++i) {
    LinkEntry entry;
    entry.link = ring.links[i];
    std::vector<double> peer_trials;
    // As with nodes, a link is compared with the trials of the other links, less those whose
    // median lies outside the spread.
    for (std::size_t j = 0; j < ring.links.size(); ++j) {
      if (j != i && !outside_spread(ring.links[j].median_one_way_us, medians)) {
        peer_trials.insert(peer_trials.end(), ring.links[j].trial_one_way_us.begin(),
                           ring.links[j].trial_one_way_us.end());
      }
    }
    entry.judgement = judge_among(entry.link.median_one_way_us, medians, Better::lower,
                                  entry.link.trial_one_way_us, peer_trials);
    if (entry.judgement) {
      entry.lean = entry.judgement->lean;
    }
    report.links.push_back(std::move(entry));
  }
  return report;
}

}  // namespace

bool same_class(const NodeClass& node_class, const NodeClass& node) {
  if (node_class.cpu_model != node.cpu_model || node_class.cores != node.cores) {
    return false;
  }
  // Ordering the two sizes first keeps the subtraction from going below zero. Two documents that
  // both lack the memory read 0 and 0, which passes.
  const auto [low, high] = std::minmax(node_class.memory_bytes, node.memory_bytes);
  return static_cast<double>(high - low) <= kSameMemoryFraction * static_cast<double>(high);
}

std::string class_label(const NodeClass& node_class) {
  const std::string cpu = node_class.cpu_model.empty() ? "unknown CPU" : node_class.cpu_model;
  // A document written without the machine's memory reads 0 bytes.
  if (node_class.memory_bytes == 0) {
    return fmt::format("{}, {} cores, memory unknown", cpu, node_class.cores);
  }
  const double gib = static_cast<double>(node_class.memory_bytes) / (1024.0 * 1024.0 * 1024.0);
  return fmt::format("{}, {} cores, {:.0f} GiB", cpu, node_class.cores, gib);
}

std::string_view node_verdict_name(NodeVerdict verdict) {
  switch (verdict) {
    case NodeVerdict::in_line: return "in line";
    case NodeVerdict::odd: return "odd";
    case NodeVerdict::faster: return "faster";
    case NodeVerdict::no_peers: return "no peers";
    case NodeVerdict::failed: return "failed";
    case NodeVerdict::no_document: return "no document";
  }
  return "no document";
}

NodeReport analyse_node_run(const NodeRun& run) {
  NodeReport report;
  for (const NodeOutcome& outcome : run.nodes) {
    NodeEntry entry;
    entry.node = outcome.node;
    entry.gathered_through = outcome.gathered_through;
    entry.failure = outcome.failure;
    if (outcome.folder.empty()) {
      entry.document_fault = "no results document arrived";
    } else {
      std::string error;
      if (auto document = read_node_document(outcome.folder, error)) {
        entry.figures = std::move(document->figures);
        entry.run_fault = std::move(document->run_fault);
        entry.timing_verdict = std::move(document->timing_verdict);
        entry.has_document = true;
        entry.class_index = class_of(report.classes, document->node_class);
        // The entry is pushed at the end of this pass, so the present size is the index it will
        // get; nothing else may be pushed to `report.nodes` in between.
        report.classes[*entry.class_index].members.push_back(report.nodes.size());
      } else {
        entry.document_fault = error;
      }
    }
    report.nodes.push_back(std::move(entry));
  }
  for (std::size_t c = 0; c < report.classes.size(); ++c) {
    for (std::size_t h = 0; h < kHeadlines.size(); ++h) {
      judge_figure(report.nodes, report.classes[c], h);
    }
    add_pair_differences(report, c);
  }
  for (NodeEntry& node : report.nodes) {
    node.verdict = verdict_of(node, report);
  }
  if (run.ring) {
    report.ring = analyse_ring(*run.ring);
  }
  return report;
}

}  // namespace report
