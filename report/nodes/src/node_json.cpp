/*
 * Writes the judged report as one JSON document: the classes with their medians, the nodes with
 * their figures, the pairs that differ, the ring and the thresholds used. node_report_json
 * assembles it from small converters, and nothing is judged again here. An absent figure, team,
 * fault or judgement is written as null rather than as 0 or an empty text. Class numbers start at
 * 1, as in the tables, although the report stores indices from 0.
 */
#include "report/nodes/node_report.hpp"

#include <algorithm>

namespace report {

namespace {

// Serves both the class judgement of a figure and the verdict of a link, so a slow link reads
// "odd" here while the ring table calls it "slow".
std::string_view lean_name(Lean lean) {
  switch (lean) {
    case Lean::in_line: return "in line";
    case Lean::worse: return "odd";
    case Lean::better: return "faster";
  }
  return "in line";
}

Json optional_number(const std::optional<double>& value) {
  return value ? Json(*value) : Json(nullptr);
}

// A null here means there was no judgement. Within a judgement the scaled MADs and the rank test
// can be null on their own, as both are optional. The deviation is a fraction, 0.52 for 52 %.
Json judgement_json(const std::optional<RobustJudgement>& judged) {
  if (!judged) {
    return nullptr;
  }
  return Json{{"median", judged->median},
              {"scaled_mad", judged->scaled_mad},
              {"deviation", judged->deviation},
              {"scaled_mads", optional_number(judged->scaled_mads)},
              {"rank_test_p", optional_number(judged->rank_test_p)},
              {"lean", lean_name(judged->lean)}};
}

Json figure_json(const NodeFigure& figure) {
  const HeadlineInfo& info = headline_info(figure.headline);
  Json interval = nullptr;
  if (figure.interval) {
    interval = Json{{"low", figure.interval->low},
                    {"high", figure.interval->high},
                    {"coverage", figure.interval->coverage}};
  }
  // `class` holds the judgement against the class, not the class's number as in node_json; `peers`
  // leaves out the node itself.
  return Json{{"figure", info.key},
              {"label", figure_label(figure)},
              {"unit", info.unit},
              {"better", info.better == Better::higher ? "higher" : "lower"},
              {"team", figure.team > 0 ? Json(figure.team) : Json(nullptr)},
              {"value", optional_number(figure.value)},
              {"samples", figure.samples},
              {"median_interval", interval},
              {"peers", figure.peers},
              {"class", judgement_json(figure.judgement)},
              {"verdict", figure_verdict_name(figure.verdict)}};
}

// Three faults are kept apart: `failure` is how the worker ended, `document_fault` why no document
// could be used, and `run_fault` what the document's own status says. A node without a document
// has an empty `figures` list and a null class.
Json node_json(const NodeEntry& node) {
  Json figures = Json::array();
  for (const NodeFigure& figure : node.figures) {
    figures.push_back(figure_json(figure));
  }
  return Json{{"node", node.node},
              {"gathered_through", node.gathered_through},
              {"failure", node.failure.empty() ? Json(nullptr) : Json(node.failure)},
              {"document_fault",
               node.document_fault.empty() ? Json(nullptr) : Json(node.document_fault)},
              {"has_document", node.has_document},
              {"run_fault", node.run_fault.empty() ? Json(nullptr) : Json(node.run_fault)},
              {"class", node.class_index ? Json(*node.class_index + 1) : Json(nullptr)},
              {"figures", figures},
              {"verdict", node_verdict_name(node.verdict)}};
}

// An unjudged link is reported as "no peers" instead of by its lean, which says nothing without a
// judgement.
Json ring_json(const RingReport& ring) {
  Json links = Json::array();
  for (const LinkEntry& entry : ring.links) {
    links.push_back(Json{{"from", entry.link.from},
                         {"to", entry.link.to},
                         {"median_one_way_us", entry.link.median_one_way_us},
                         {"first_one_way_us", entry.link.first_one_way_us},
                         {"trial_one_way_us", entry.link.trial_one_way_us},
                         {"links", judgement_json(entry.judgement)},
                         {"verdict", entry.judgement ? lean_name(entry.lean) : "no peers"}});
  }
  return Json{{"failure", ring.failure.empty() ? Json(nullptr) : Json(ring.failure)},
              {"median_one_way_us", optional_number(ring.median_us)},
              {"links", links}};
}

// The class's median of each figure at each team its members measured it
// at, as the judgement of its first member there found it.
Json class_medians_json(const NodeReport& report, const NodeClass& node_class) {
  Json medians = Json::array();
  for (std::size_t h = 0; h < kHeadlines.size(); ++h) {
    std::vector<int> teams;
    for (const std::size_t i : node_class.members) {
      const NodeFigure& figure = report.nodes[i].figures[h];
      // Members at one team were judged over the same values, so the first judged one can speak
      // for them all and the team is then skipped. Four nodes at team 8 yield one entry, with
      // three peers and so `nodes` 4. A figure without a judgement adds no entry.
      if (!figure.judgement || std::ranges::find(teams, figure.team) != teams.end()) {
        continue;
      }
      teams.push_back(figure.team);
      medians.push_back(Json{{"figure", kHeadlines[h].key},
                             {"label", figure_label(figure)},
                             {"unit", kHeadlines[h].unit},
                             {"median", figure.judgement->median},
                             {"scaled_mad", figure.judgement->scaled_mad},
                             {"nodes", figure.peers + 1}});
    }
  }
  return medians;
}

}  // namespace

Json node_report_json(const NodeReport& report) {
  Json classes = Json::array();
  for (std::size_t c = 0; c < report.classes.size(); ++c) {
    const NodeClass& node_class = report.classes[c];
    Json members = Json::array();
    for (const std::size_t i : node_class.members) {
      members.push_back(report.nodes[i].node);
    }
    classes.push_back(Json{{"class", c + 1},
                           {"cpu_model", node_class.cpu_model},
                           {"cores", node_class.cores},
                           {"memory_bytes", node_class.memory_bytes},
                           {"members", members},
                           {"medians", class_medians_json(report, node_class)}});
  }
  Json nodes = Json::array();
  for (const NodeEntry& node : report.nodes) {
    nodes.push_back(node_json(node));
  }
  Json pairs = Json::array();
  for (const PairDifference& pair : report.pair_differences) {
    // `first` and `second` index the report's nodes, not the class's member list.
    pairs.push_back(Json{{"class", pair.class_index + 1},
                         {"nodes", Json::array({report.nodes[pair.first].node,
                                                report.nodes[pair.second].node})},
                         {"figure", headline_info(pair.headline).key},
                         {"team", pair.team > 0 ? Json(pair.team) : Json(nullptr)},
                         {"apart", pair.apart}});
  }
  // The thresholds travel with the results, so that a reader can tell by which rule a verdict was
  // reached. A null `ring` means it was not measured; a ring that could not run is an object with
  // its `failure` set.
  return Json{{"kind", "node-report"},
              {"summary", node_summary_line(report)},
              {"rule",
               Json{{"scaled_mads_above", kOddScaledMads},
                    {"relative_deviation_from", kOddRelativeDeviation},
                    {"mad_to_sigma", kMadToSigma},
                    {"rank_test_level", kOddRankTestLevel},
                    {"judged_within", "class: same CPU model, physical cores and memory"}}},
              {"classes", classes},
              {"nodes", nodes},
              {"pairs_that_differ", pairs},
              {"ring", report.ring ? ring_json(*report.ring) : Json(nullptr)}};
}

}  // namespace report
