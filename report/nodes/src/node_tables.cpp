/*
 * Renders the judged report as text: a one-line summary, a short summary table and the detail
 * tables for nodes, classes and ring links. Small formatters turn numbers into cells and phrases,
 * selectors pick nodes, figures, pairs or links by verdict, and the table builders combine the
 * two. The selectors for figures, pairs and links return pointers into the report, which must
 * therefore outlive their results and stay unchanged. No verdict is decided here, though a node
 * between two slow links is pointed out. Long lists are capped in the summary and counted in full.
 */
#include "report/nodes/node_report.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <cmath>

#include "report/analysis/timing.hpp"
#include "report/render/units.hpp"

namespace report {

namespace {

// The first screen names this many nodes of one kind, then counts the rest.
constexpr std::size_t kSummaryRowsPerKind = 8;
// A summary line lists this many names of one kind, then counts the rest.
constexpr std::size_t kNamesListed = 6;
// From this ratio on a deviation reads as a multiple ("40x") rather than
// a percentage.
constexpr double kRatioShownAsMultiple = 2.0;

// Three significant figures, whole digits kept: "0.0312", "10.3", "412".
std::string figure_text(double value) {
  // The decimals fill the inner braces as the precision, so small values get more of them than
  // large ones.
  return fmt::format("{:.{}f}", value, significant_decimals(value, 9));
}

std::string with_unit(double value, std::string_view unit) {
  return fmt::format("{} {}", figure_text(value), unit);
}

// The sign is dropped because the sentence around it says the direction: −0.52 and 0.52 both give
// "52 %".
std::string percent_text(double fraction) {
  return fmt::format("{:.0f} %", std::abs(fraction) * 100.0);
}

// "+52 %", "−3 %", "0 %": a deviation from a median in a table's cell.
std::string signed_percent(double fraction) {
  // Rounding comes before the sign is chosen, so −0.004 reads "0 %" and not "−0 %".
  const long whole = std::lround(fraction * 100.0);
  if (whole == 0) {
    return "0 %";
  }
  return fmt::format("{}{} %", whole > 0 ? "+" : "−", std::abs(whole));
}

// A multiple to three significant figures, whole digits kept and never in
// exponent form: "2.5", "40", "1234".
std::string ratio_text(double ratio) {
  // From 100 on the `g` form could turn to an exponent, 1234 becoming 1.23e+03, so whole digits
  // are printed instead.
  return ratio >= 100.0 ? fmt::format("{:.0f}", ratio) : fmt::format("{:.3g}", ratio);
}

// A deviation in a table's cell: "+52 %", "−3 %", or "40x" from
// kRatioShownAsMultiple on.
std::string deviation_cell_text(double value, const RobustJudgement& judged) {
  // Only the high side turns into a multiple: 412 against a median of 10.3 gives "40x", while a
  // quarter of the median stays "−75 %".
  const double ratio = value / judged.median;
  if (ratio >= kRatioShownAsMultiple) {
    return ratio_text(ratio) + "x";
  }
  return signed_percent(judged.deviation);
}

// "52 % slower than its class's median 0.0205 s" or "40x its class's
// median 10.3 µs".
std::string deviation_phrase(double value, const RobustJudgement& judged, std::string_view unit,
                             std::string_view worse_word, std::string_view better_word,
                             Better better, std::string_view reference) {
  const std::string median = with_unit(judged.median, unit);
  const double ratio = value / judged.median;
  if (ratio >= kRatioShownAsMultiple) {
    return fmt::format("{}x {} {}", ratio_text(ratio), reference, median);
  }
  const bool above = value > judged.median;
  // True when the value lies on the bad side: above the median where lower is better, or not above
  // it where higher is better. A time of 0.0312 s against 0.0205 s is above and lower is better,
  // so it is 52 % slower; a rate of 8 against 10 is below and higher is better, so it takes the
  // worse word as well.
  const bool worse = above == (better == Better::lower);
  return fmt::format("{} {} than {} {}", percent_text(judged.deviation),
                     worse ? worse_word : better_word, reference, median);
}

// "412 µs one way, 40x the links' median 10.3 µs".
std::string link_phrase(const LinkEntry& link) {
  // Links have no headline entry, so unit, words and direction are given here by hand; an unjudged
  // link shows its latency alone.
  std::string text = fmt::format("{} µs one way", figure_text(link.link.median_one_way_us));
  if (link.judgement) {
    text += ", " + deviation_phrase(link.link.median_one_way_us, *link.judgement, "µs", "slower",
                                    "faster", Better::lower, "the links' median");
  }
  return text;
}

// Gives what is known and no more: "missing" without a value, the value alone without a judgement,
// and otherwise the value with its distance from the median.
std::string figure_phrase(const NodeFigure& figure) {
  const HeadlineInfo& info = headline_info(figure.headline);
  if (!figure.value) {
    return fmt::format("{} missing", figure_label(figure));
  }
  std::string text = fmt::format("{} {}", figure_label(figure), with_unit(*figure.value, info.unit));
  if (figure.judgement) {
    text += ", " + deviation_phrase(*figure.value, *figure.judgement, info.unit, info.worse_word,
                                    info.better_word, info.better, "its class's median");
  }
  return text;
}

// The figure that most made a node what it is: among those of `verdict`,
// the one farthest from its class's median.
const NodeFigure* farthest_figure(const NodeEntry& node,
                                  std::optional<FigureVerdict> verdict = std::nullopt) {
  // Without a verdict given, all judged figures compete. Distance counts in both directions, and
  // the strict comparison lets the first of equals stand. The result is null when nothing matches,
  // and callers test for that.
  const NodeFigure* farthest = nullptr;
  for (const NodeFigure& figure : node.figures) {
    if (!figure.judgement || (verdict && figure.verdict != *verdict)) {
      continue;
    }
    if (farthest == nullptr ||
        std::abs(figure.judgement->deviation) > std::abs(farthest->judgement->deviation)) {
      farthest = &figure;
    }
  }
  return farthest;
}

// Other processes beside its runs, or rounds that drifted; a timing that
// could not be judged (too short, no counters) is no sign of load.
bool timing_not_clean(const NodeEntry& node) {
  return node.timing_verdict == timing_kind_name(TimingKind::disturbed) ||
         node.timing_verdict == timing_kind_name(TimingKind::unsteady);
}

std::string names_text(const std::vector<std::string>& names) {
  std::string text;
  // Eight names give six of them followed by " and 2 more".
  for (std::size_t i = 0; i < names.size() && i < kNamesListed; ++i) {
    text += (i == 0 ? "" : ", ") + names[i];
  }
  if (names.size() > kNamesListed) {
    text += fmt::format(" and {} more", names.size() - kNamesListed);
  }
  return text;
}

std::vector<std::string> nodes_with(const NodeReport& report, NodeVerdict verdict) {
  std::vector<std::string> names;
  for (const NodeEntry& node : report.nodes) {
    if (node.verdict == verdict) {
      names.push_back(node.node);
    }
  }
  return names;
}

std::string link_name(const LinkLatency& link) { return link.from + " -> " + link.to; }

// Gives no links when no ring was measured, so callers need no test of their own.
std::vector<const LinkEntry*> links_leaning(const NodeReport& report, Lean lean) {
  std::vector<const LinkEntry*> links;
  if (report.ring) {
    for (const LinkEntry& link : report.ring->links) {
      if (link.lean == lean) {
        links.push_back(&link);
      }
    }
  }
  return links;
}

// Chooses by what is known about the node. A worker that exited well but left no usable document
// shows the document's fault. One that failed with a document shows its failure and the farthest
// slow figure, if it has one. One that failed without a document joins both reasons, as in "timed
// out after 600 s; no results document arrived".
std::string failure_text(const NodeEntry& node) {
  if (node.failure.empty()) {
    return node.document_fault;
  }
  if (node.has_document) {
    const NodeFigure* odd = farthest_figure(node, FigureVerdict::worse);
    return node.failure + (odd != nullptr ? "; its document: odd, " + figure_phrase(*odd)
                                          : "; what its document holds is judged below");
  }
  return node.failure + (node.document_fault.empty() ? "" : "; " + node.document_fault);
}

// With 11 rows of a kind, eight are added and a last row says "3 more". The cap holds for each
// call, so one crowded kind cannot push the others off the first screen.
void add_capped_rows(Table& table, const std::vector<std::vector<std::string>>& rows,
                     std::string_view kind) {
  for (std::size_t i = 0; i < rows.size() && i < kSummaryRowsPerKind; ++i) {
    table.rows.push_back(rows[i]);
  }
  if (rows.size() > kSummaryRowsPerKind) {
    table.rows.push_back({"…", std::string(kind),
                          fmt::format("{} more, in the node table below",
                                      rows.size() - kSummaryRowsPerKind)});
  }
}

const std::vector<GlossaryEntry>& node_glossary() {
  // Built on the first call and shared afterwards. The thresholds are formatted in from their
  // constants, so the explanation of "odd" and "class" follows a change to them.
  static const std::vector<GlossaryEntry> glossary{
      {"scaled MAD",
       "1.4826 x the median of |x - median| over a class's values: the spread a normal "
       "distribution's standard deviation would give, which one odd value does not move"},
      {"odd (node or link)",
       fmt::format("more than {:g} scaled MADs and at least {:.0f} % away from the median of its "
                   "class (a link: of the ring's links), on the slow side; the fast side is "
                   "named faster",
                   kOddScaledMads, kOddRelativeDeviation * 100.0)},
      {"class", fmt::format("the nodes with the same CPU model, physical cores and memory "
                            "(within {:.0f} %); only they are judged against each other",
                            kSameMemoryFraction * 100.0)},
  };
  return glossary;
}

std::string value_cell(const NodeFigure& figure) {
  if (!figure.value) {
    return "missing";
  }
  std::string text = figure_text(*figure.value);
  if (figure.headline == Headline::omp_sum_median && figure.interval) {
    text += fmt::format(" ({}–{})", figure_text(figure.interval->low),
                        figure_text(figure.interval->high));
  }
  return text;
}

// The cell is left blank for a missing figure because the value cell beside it already says so.
std::string deviation_cell(const NodeFigure& figure) {
  if (!figure.value) {
    return "";
  }
  if (!figure.judgement) {
    return "no peers";
  }
  return deviation_cell_text(*figure.value, *figure.judgement);
}

// "odd: omp-sum t=2", "failed; odd: barrier t=8; faster: memory ceiling
// t=8": the verdict and the figures that made it.
std::string node_verdict_cell(const NodeEntry& node) {
  std::string text(node_verdict_name(node.verdict));
  // Slow figures are listed before fast ones, also for a node whose own verdict is something else,
  // such as a failed one with a document.
  for (const FigureVerdict verdict : {FigureVerdict::worse, FigureVerdict::better}) {
    std::vector<std::string> labels;
    for (const NodeFigure& figure : node.figures) {
      if (figure.verdict == verdict) {
        labels.push_back(figure_label(figure));
      }
    }
    if (labels.empty()) {
      continue;
    }
    const std::string_view word = figure_verdict_name(verdict);
    // The words match only while `text` is still the bare verdict: an odd node gives "odd: omp-sum
    // t=2", and a fast figure after it adds "; faster: " and its label. For a failed node both
    // kinds are introduced by a semicolon.
    text += word == text ? ": " : fmt::format("; {}: ", word);
    text += names_text(labels);
  }
  if (!node.run_fault.empty()) {
    text += "; its run " + node.run_fault;
  }
  if (timing_not_clean(node)) {
    text += "; its timing " + node.timing_verdict;
  }
  return text;
}

// The teams the by-team figures were measured at, across the nodes.
std::string teams_note(const NodeReport& report) {
  std::vector<int> teams;
  for (const NodeEntry& node : report.nodes) {
    for (const NodeFigure& figure : node.figures) {
      // Team 0 marks a figure without a team and is left out. Teams 8, 4 and 8 across the nodes
      // end up as "t=4, t=8" after the sort.
      if (figure.team > 0 && std::ranges::find(teams, figure.team) == teams.end()) {
        teams.push_back(figure.team);
      }
    }
  }
  std::ranges::sort(teams);
  std::string list;
  for (const int team : teams) {
    list += (list.empty() ? "t=" : ", t=") + std::to_string(team);
  }
  return fmt::format(
      "Memory ceiling, omp-sum, barrier and fork/join are each node's figure at its largest "
      "team ({}); a node is judged only against the nodes of its class at the same team.",
      list.empty() ? "none measured" : list);
}

Table node_table(const NodeReport& report) {
  Table table;
  table.title = "Every node beside its class's median";
  table.columns = {{"node", Align::left}, {"class"}};
  // Each headline takes two columns here and two cells in the loop over the rows below; both must
  // change together for the cells to stay under their headings.
  for (const HeadlineInfo& info : kHeadlines) {
    table.columns.push_back({fmt::format("{} {}", info.name, info.unit)});
    table.columns.push_back({"vs class"});
  }
  table.columns.push_back({"verdict", Align::left});
  for (const NodeEntry& node : report.nodes) {
    std::vector<std::string> row{node.node,
                                 node.class_index ? std::to_string(*node.class_index + 1) : "—"};
    for (std::size_t h = 0; h < kHeadlines.size(); ++h) {
      // `figures` is empty for a node without a document, so indexing it would read past the end.
      // Two filler cells keep the row as wide as the others.
      if (node.has_document) {
        row.push_back(value_cell(node.figures[h]));
        row.push_back(deviation_cell(node.figures[h]));
      } else {
        row.push_back("—");
        row.push_back("");
      }
    }
    row.push_back(node_verdict_cell(node));
    table.rows.push_back(std::move(row));
  }
  table.notes.push_back(teams_note(report));
  table.notes.push_back(
      "Addition rate and memory ceiling: higher is better; omp-sum (its median, with the "
      "interval of the median), barrier and fork/join: lower is better. \"vs class\" is the "
      "deviation from the median of the node's class, itself included.");
  table.notes.push_back(fmt::format(
      "A figure is odd when it lies more than {:g} scaled MADs and at least {:.0f} % from its "
      "class's median; where both sides have repetitions (omp-sum), its samples must also "
      "differ from its peers' by a rank test at p < {:g}. Two nodes alone never name one.",
      kOddScaledMads, kOddRelativeDeviation * 100.0, kOddRankTestLevel));
  table.glossary = node_glossary();
  return table;
}

Table class_table(const NodeReport& report) {
  Table table;
  table.title = "The classes of nodes";
  table.columns = {{"class"}, {"CPU model", Align::left}, {"cores"}, {"memory GiB"},
                   {"nodes"}, {"members", Align::left}};
  for (std::size_t c = 0; c < report.classes.size(); ++c) {
    const NodeClass& node_class = report.classes[c];
    std::vector<std::string> names;
    for (const std::size_t i : node_class.members) {
      names.push_back(report.nodes[i].node);
    }
    // The member list is cut by names_text while the count beside it stays whole, so a class of 16
    // shows six names, "and 10 more" and the number 16.
    table.rows.push_back(
        {std::to_string(c + 1),
         node_class.cpu_model.empty() ? "unknown" : node_class.cpu_model,
         std::to_string(node_class.cores),
         figure_text(static_cast<double>(node_class.memory_bytes) / (1024.0 * 1024.0 * 1024.0)),
         std::to_string(node_class.members.size()), names_text(names)});
  }
  table.glossary = node_glossary();
  return table;
}

// Tests the judgement before the lean, which has no meaning without one. The worse side reads
// "slow" because the figure judged for a link is a latency.
std::string link_verdict_cell(const LinkEntry& link) {
  if (!link.judgement) {
    return "no peers";
  }
  switch (link.lean) {
    case Lean::in_line: return "in line";
    case Lean::worse: return "slow";
    case Lean::better: return "faster";
  }
  return "in line";
}

Table ring_table(const RingReport& ring) {
  Table table;
  table.title = "The ring's links, one way";
  table.columns = {{"from", Align::left}, {"to", Align::left}, {"median one-way µs"},
                   {"first exchange µs"}, {"vs links' median"}, {"verdict", Align::left}};
  for (const LinkEntry& link : ring.links) {
    table.rows.push_back({link.link.from, link.link.to, figure_text(link.link.median_one_way_us),
                          // 0 is the record's default: the exchange was not timed.
                          link.link.first_one_way_us > 0.0
                              ? figure_text(link.link.first_one_way_us)
                              : "—",
                          link.judgement ? deviation_cell_text(link.link.median_one_way_us, *link.judgement)
                                          : "",
                          link_verdict_cell(link)});
  }
  if (!ring.failure.empty()) {
    table.notes.push_back("The ring failed: " + ring.failure);
  }
  table.notes.push_back(
      "An 8-byte message from each node to the next, half the round trip; the median over the "
      "trials, each of many round trips. A link is judged against the median of every link by "
      "the same rule as a node against its class.");
  table.glossary = node_glossary();
  return table;
}

// Per class of two that differs, the figure on which its nodes lie
// farthest apart.
std::vector<const PairDifference*> widest_pair_differences(const NodeReport& report) {
  std::vector<const PairDifference*> widest;
  for (const PairDifference& pair : report.pair_differences) {
    // Comparing with the last entry alone works because analyse_node_run adds the pairs class by
    // class, so those of one class lie next to each other. Differences of 0.30 and 0.52 in one
    // class leave the second; an equal one would not replace it.
    if (!widest.empty() && widest.back()->class_index == pair.class_index) {
      if (pair.apart > widest.back()->apart) {
        widest.back() = &pair;
      }
    } else {
      widest.push_back(&pair);
    }
  }
  return widest;
}

std::string pair_name(const NodeReport& report, const PairDifference& pair) {
  return fmt::format("{} and {}", report.nodes[pair.first].node, report.nodes[pair.second].node);
}

// "omp-sum t=2 0.0205 and 0.0312 s, 52 % apart; a class of two cannot say
// which is off".
std::string pair_difference_text(const NodeReport& report, const PairDifference& pair) {
  // The position in kHeadlines is also the position in a node's figures. Both values can be
  // dereferenced, as a pair is recorded just where both nodes have the figure at the same team,
  // which is also why the label of one serves for both.
  const std::size_t h = static_cast<std::size_t>(
      std::ranges::find(kHeadlines, pair.headline, &HeadlineInfo::headline) - kHeadlines.begin());
  const NodeFigure& a = report.nodes[pair.first].figures[h];
  const NodeFigure& b = report.nodes[pair.second].figures[h];
  return fmt::format("{} {} and {} {}, {} apart; a class of two cannot say which is off",
                     figure_label(a), figure_text(*a.value), figure_text(*b.value),
                     kHeadlines[h].unit, percent_text(pair.apart));
}

// The figure farthest from its class's median over every judged node, for
// a summary that names nobody.
std::string largest_deviation_text(const NodeReport& report) {
  const NodeEntry* node_at = nullptr;
  const NodeFigure* farthest = nullptr;
  for (const NodeEntry& node : report.nodes) {
    // Takes each node's farthest figure on either side, then the farthest of those. Both pointers
    // are set together, so a figure that was found has its node.
    const NodeFigure* figure = farthest_figure(node);
    if (figure != nullptr &&
        (farthest == nullptr ||
         std::abs(figure->judgement->deviation) > std::abs(farthest->judgement->deviation))) {
      farthest = figure;
      node_at = &node;
    }
  }
  if (farthest == nullptr) {
    return "no node had a peer to be judged against";
  }
  return fmt::format("no node lies outside its class's spread; the largest deviation is {}",
                     odd_figure_text(*node_at, *farthest));
}

}  // namespace

// Also used for a figure that is not odd, when the summary quotes the largest deviation of a run
// that names nobody.
std::string odd_figure_text(const NodeEntry& node, const NodeFigure& figure) {
  return fmt::format("{}: {}", node.node, figure_phrase(figure));
}

std::string odd_link_text(const LinkEntry& link) {
  return fmt::format("{}: {}", link_name(link.link), link_phrase(link));
}

// A node whose link to the network is slow slows both ring links that touch
// it: the one from the node before it and the one to the node after it. Two
// slow links in a row point at the node between them; a ring of two nodes
// has one link, which cannot tell its ends apart.
std::vector<std::string> nodes_between_slow_links(const NodeReport& report) {
  std::vector<std::string> nodes;
  const std::vector<const LinkEntry*> slow = links_leaning(report, Lean::worse);
  if (slow.size() < 2) {
    return nodes;
  }
  for (const LinkEntry* into : slow) {
    // Every ordered pair is tried, since the link into a node may come later in the list than the
    // link out of it: with h1 -> h2 and h4 -> h1 slow, h1 is found although its incoming link
    // closes the ring. The search in `nodes` keeps a name from being listed twice.
    for (const LinkEntry* out_of : slow) {
      if (into != out_of && into->link.to == out_of->link.from &&
          std::ranges::find(nodes, into->link.to) == nodes.end()) {
        nodes.push_back(into->link.to);
      }
    }
  }
  return nodes;
}

// The nodes whose own run says other processes disturbed it or the rounds
// drifted: "h1, h3 and 2 more".
std::vector<std::string> nodes_not_clean(const NodeReport& report) {
  std::vector<std::string> nodes;
  for (const NodeEntry& node : report.nodes) {
    if (timing_not_clean(node)) {
      nodes.push_back(node.node);
    }
  }
  return nodes;
}

std::string node_summary_line(const NodeReport& report) {
  std::size_t read = 0;
  for (const NodeEntry& node : report.nodes) {
    read += node.has_document ? 1 : 0;
  }
  std::string line = fmt::format("{} node{} in {} class{} measured", report.nodes.size(),
                                 report.nodes.size() == 1 ? "" : "s", report.classes.size(),
                                 report.classes.size() == 1 ? "" : "es");
  if (read < report.nodes.size()) {
    line += fmt::format(" ({} with a results document)", read);
  }
  // Adds nothing for an empty list, so kinds that did not occur leave no trace in the line. The
  // number is the full count even where the names are cut, as in "; 8 odd: " followed by six names
  // and "and 2 more".
  const auto add = [&line](std::string_view what, const std::vector<std::string>& names) {
    if (!names.empty()) {
      line += fmt::format("; {} {}: {}", names.size(), what, names_text(names));
    }
  };
  add("odd", nodes_with(report, NodeVerdict::odd));
  add("faster", nodes_with(report, NodeVerdict::faster));
  add("with no peers", nodes_with(report, NodeVerdict::no_peers));
  add("failed", nodes_with(report, NodeVerdict::failed));
  add("without a document", nodes_with(report, NodeVerdict::no_document));
  std::vector<std::string> pairs;
  for (const PairDifference* pair : widest_pair_differences(report)) {
    pairs.push_back(pair_name(report, *pair));
  }
  add(pairs.size() == 1 ? "class of two that differs" : "classes of two that differ", pairs);
  if (report.ring) {
    std::vector<std::string> slow;
    for (const LinkEntry* link : links_leaning(report, Lean::worse)) {
      slow.push_back(link_name(link->link));
    }
    add(slow.size() == 1 ? "slow link" : "slow links", slow);
    if (!report.ring->failure.empty()) {
      line += "; the ring failed";
    }
  }
  return line;
}

Table node_summary_table(const NodeReport& report) {
  Table table;
  table.title = "Nodes: " + node_summary_line(report);
  table.columns = {{"node", Align::left}, {"verdict", Align::left}, {"why", Align::left}};
  std::vector<std::vector<std::string>> odd;
  std::vector<std::vector<std::string>> faster;
  std::vector<std::vector<std::string>> failed;
  for (const NodeEntry& node : report.nodes) {
    if (node.verdict == NodeVerdict::odd || node.verdict == NodeVerdict::faster) {
      // The reason is sought on the side that gave the verdict. An odd node with one figure 20 %
      // slow and another 60 % fast is explained by the slow one, though the fast one lies farther
      // out.
      const NodeFigure* figure = farthest_figure(
          node, node.verdict == NodeVerdict::odd ? FigureVerdict::worse : FigureVerdict::better);
      (node.verdict == NodeVerdict::odd ? odd : faster)
          .push_back({node.node, std::string(node_verdict_name(node.verdict)),
                      figure != nullptr ? figure_phrase(*figure) : ""});
    } else if (node.verdict == NodeVerdict::failed || node.verdict == NodeVerdict::no_document) {
      // Failed nodes and nodes without a document share one list and so one cap.
      failed.push_back(
          {node.node, std::string(node_verdict_name(node.verdict)), failure_text(node)});
    }
  }
  add_capped_rows(table, odd, "odd");
  add_capped_rows(table, faster, "faster");
  add_capped_rows(table, failed, "failed");
  std::vector<std::vector<std::string>> pairs;
  for (const PairDifference* pair : widest_pair_differences(report)) {
    pairs.push_back({pair_name(report, *pair), "differ", pair_difference_text(report, *pair)});
  }
  add_capped_rows(table, pairs, "differ");
  std::vector<std::vector<std::string>> links;
  for (const LinkEntry* link : links_leaning(report, Lean::worse)) {
    links.push_back({link_name(link->link), "slow link", link_phrase(*link)});
  }
  add_capped_rows(table, links, "slow link");
  for (const std::string& node : nodes_between_slow_links(report)) {
    table.rows.push_back(
        {node, "slow network", fmt::format("both of its ring links are slow: the likely fault is "
                                           "{}'s own link (its port, cable or adapter)",
                                           node)});
  }
  if (report.ring && !report.ring->failure.empty()) {
    table.rows.push_back({"ring", "failed", report.ring->failure});
  }
  // Depends on the odd and faster lists alone, so this row can stand beside failed nodes or slow
  // links.
  if (odd.empty() && faster.empty()) {
    table.rows.push_back({"—", "in line", largest_deviation_text(report)});
  }
  if (const std::vector<std::string> busy = nodes_not_clean(report); !busy.empty()) {
    // The single-node case must be tested first, as one busy node out of one also satisfies the
    // test for every node. With 3 busy nodes of 16 the text is "The timing of 3 of 16 nodes was
    // not clean", followed by their names.
    const std::string which =
        busy.size() == 1 && report.nodes.size() == 1
            ? fmt::format("The timing of {}'s run was not clean", busy.front())
        : busy.size() == report.nodes.size()
            ? fmt::format("The timing of every node ({}) was not clean", busy.size())
            : fmt::format("The timing of {} of {} nodes was not clean ({})", busy.size(),
                          report.nodes.size(), names_text(busy));
    table.notes.push_back(
        which + ": other processes ran beside their runs or their rounds drifted, so an odd "
                "figure there may be that load rather than the node; each node's report.md "
                "says what it saw.");
  }
  table.glossary = node_glossary();
  return table;
}

std::vector<Table> node_detail_tables(const NodeReport& report) {
  std::vector<Table> tables{node_table(report), class_table(report)};
  // The ring's table is added whenever the report holds a ring, so one that failed still shows its
  // reason.
  if (report.ring) {
    tables.push_back(ring_table(*report.ring));
  }
  return tables;
}

}  // namespace report
