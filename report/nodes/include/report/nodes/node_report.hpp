#pragma once

// What a run on every node says: each node's headline figures beside the
// median of its class (same CPU model, cores and memory), the nodes whose
// figures lie outside their class's spread, the nodes that failed, and the
// ring's links beside each other.

#include <array>
#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "report/nodes/node_results.hpp"
#include "report/results/json.hpp"
#include "report/render/tables.hpp"
#include "suite/statistics.hpp"

namespace report {

// ---- The rule ---------------------------------------------------------------

// A value is odd among its peers when it lies more than kOddScaledMads
// scaled MADs from their median AND at least kOddRelativeDeviation of that
// median away from it. The first alone would name one of three nodes of
// which two happen to agree to the last digit (a MAD of 0); the second is
// the effect size below which a node is never worth a look.
inline constexpr double kOddScaledMads = 3.0;
inline constexpr double kOddRelativeDeviation = 0.20;
// The MAD times this estimates the standard deviation of a normal
// distribution: the "scaled MAD".
inline constexpr double kMadToSigma = 1.4826;
// Where a figure has repetitions on every side, an odd node's samples must
// also differ from its peers' pooled samples by a two-sided Mann-Whitney U
// test at this level, when the sample sizes can reach it at all.
inline constexpr double kOddRankTestLevel = 0.05;

// Which way a figure is better.
enum class Better { higher, lower };

// Where one value lies among the values it is judged with (itself included).
enum class Lean {
  in_line,  // inside the spread or less than the effect size away
  worse,    // odd, on the bad side: slower, dearer, less bandwidth
  better,   // odd, on the good side: named, but no fault
};

struct RobustJudgement {
  double median = 0.0;         // of every value judged, this one included
  double scaled_mad = 0.0;     // kMadToSigma x median |value - median|
  double deviation = 0.0;      // (value - median) / median, signed
  // |value - median| / scaled_mad; none when the scaled MAD is 0 (the
  // values agree exactly), where only the effect size can decide.
  std::optional<double> scaled_mads;
  std::optional<double> rank_test_p;  // when samples were given and can reach the level
  Lean lean = Lean::in_line;
};

// The one rule nodes and links are judged by: `value` among `values` (which
// hold it). `samples` and `peer_samples`, when both are non-empty, add the
// rank test. nullopt when there is nothing to judge against (fewer than
// two values, or a median of 0).
// The rule's spread and effect-size tests alone, without the rank test:
// whether `value` lies outside the spread of `values` (which hold it). The
// rank test compares a value's samples only with the peers inside the
// spread, so that two slow members of a class do not hide each other.
bool outside_spread(double value, std::span<const double> values);

std::optional<RobustJudgement> judge_among(double value, std::span<const double> values,
                                           Better better,
                                           std::span<const double> samples = {},
                                           std::span<const double> peer_samples = {});

// ---- The figures ------------------------------------------------------------

// The headline figures of a node's run, each from its results.json.
enum class Headline { addition_rate, memory_ceiling, omp_sum_median, barrier, fork_join };

struct HeadlineInfo {
  Headline headline;
  std::string_view key;          // in nodes.json: "addition_rate", ...
  std::string_view name;         // in the tables: "addition rate", ...
  std::string_view unit;         // the value's unit: "G additions/s", "GB/s", "s", "µs"
  Better better;
  std::string_view worse_word;   // "slower", "lower", "dearer"
  std::string_view better_word;  // "faster", "higher", "cheaper"
  bool by_team;                  // measured at the node's largest team
};

// Every headline figure, in the order of the tables' columns.
inline constexpr std::array<HeadlineInfo, 5> kHeadlines{{
    {Headline::addition_rate, "addition_rate", "addition rate", "G additions/s", Better::higher,
     "lower", "higher", false},
    {Headline::memory_ceiling, "memory_ceiling", "memory ceiling", "GB/s", Better::higher,
     "lower", "higher", true},
    {Headline::omp_sum_median, "omp_sum_median", "omp-sum", "s", Better::lower, "slower",
     "faster", true},
    {Headline::barrier, "barrier", "barrier", "µs", Better::lower, "dearer", "cheaper", true},
    {Headline::fork_join, "fork_join", "fork/join", "µs", Better::lower, "dearer", "cheaper",
     true},
}};

const HeadlineInfo& headline_info(Headline headline);

// What a node's figure is beside its class.
enum class FigureVerdict {
  missing,   // the document lacks it
  no_peers,  // no other node of the class has it at the same team
  in_line,
  worse,
  better,
};

std::string_view figure_verdict_name(FigureVerdict verdict);  // "missing", "no peers", ...

struct NodeFigure {
  Headline headline = Headline::addition_rate;
  std::optional<double> value;  // in the headline's unit; none: missing
  int team = 0;                 // the team it was measured at; 0 when it has none
  // omp-sum's repetitions (seconds) and the interval of their median.
  std::vector<double> samples;
  std::optional<suite::MedianInterval> interval;
  std::optional<RobustJudgement> judgement;  // against the class's nodes at the same team
  std::size_t peers = 0;                     // the other nodes it was judged with
  FigureVerdict verdict = FigureVerdict::missing;
};

// The name of a figure as the tables say it: "omp-sum t=8", "addition rate".
std::string figure_label(const NodeFigure& figure);

// ---- The nodes --------------------------------------------------------------

// Nodes of one class are the same machine: the same CPU model, physical
// cores and memory. Only they are judged against each other, so that a
// partition of two node types does not call either type odd.
struct NodeClass {
  std::string cpu_model;
  int cores = 0;
  std::uint64_t memory_bytes = 0;    // its first member's
  std::vector<std::size_t> members;  // indices into NodeReport::nodes
};

// Two nodes of one model report a few MiB apart (what the firmware and
// the kernel keep differs), so memory within this fraction of the larger
// is the same memory.
inline constexpr double kSameMemoryFraction = 0.03;

// Whether a node of `node` (its machine; members ignored) belongs to
// `node_class`: the same CPU model and cores, memory within
// kSameMemoryFraction of the class's first member.
bool same_class(const NodeClass& node_class, const NodeClass& node);

// "Test CPU 9000, 8 cores, 16 GiB".
std::string class_label(const NodeClass& node_class);

enum class NodeVerdict {
  in_line,
  odd,          // a figure worse than its class's spread
  faster,       // a figure better than its class's spread, none worse
  no_peers,     // alone in its class
  failed,       // the worker did not succeed (its document may still be judged)
  no_document,  // no readable results document
};

std::string_view node_verdict_name(NodeVerdict verdict);  // "in line", "odd", "faster", ...

struct NodeEntry {
  std::string node;
  std::string gathered_through;
  std::string failure;          // the worker's, as the runner saw it end
  std::string document_fault;   // why its results.json could not be read; "" when read
  // Why the run its document records is no clean ground ("interrupted by
  // signal 2, 2 of 6 steps done", "did not validate ..."); its figures are
  // still judged, since what it measured was measured.
  std::string run_fault;
  // Its run's timing verdict ("clean", "disturbed", "not steady", ...): on
  // a busy node an odd figure may be the load beside it, not the node.
  std::string timing_verdict;
  bool has_document = false;
  std::optional<std::size_t> class_index;  // into NodeReport::classes, with a document
  std::vector<NodeFigure> figures;         // one per kHeadlines entry, in its order
  NodeVerdict verdict = NodeVerdict::no_document;
};

// ---- The ring ---------------------------------------------------------------

struct LinkEntry {
  LinkLatency link;
  std::optional<RobustJudgement> judgement;  // its median among every link's
  Lean lean = Lean::in_line;
};

struct RingReport {
  std::vector<LinkEntry> links;
  std::string failure;
  std::optional<double> median_us;  // the links' median one-way latency
};

// ---- The report -------------------------------------------------------------

// Two nodes alone in their class can never be told apart by the rule
// (each is one MAD from their mean), but when they differ by the effect
// size or more the reader should know that one of them is off.
struct PairDifference {
  std::size_t class_index = 0;
  std::size_t first = 0;   // indices into NodeReport::nodes, in the run's order
  std::size_t second = 0;
  Headline headline = Headline::addition_rate;
  int team = 0;
  // |first - second| over the smaller, at least kOddRelativeDeviation.
  double apart = 0.0;
};

struct NodeReport {
  std::vector<NodeEntry> nodes;     // in the order of the run
  std::vector<NodeClass> classes;   // in the order their first node comes
  std::vector<PairDifference> pair_differences;  // in the order of the classes and figures
  std::optional<RingReport> ring;   // none: not measured
};

// What one node's results document says: its machine, its headline
// figures (not yet judged) and how far its run came.
struct NodeDocument {
  NodeClass node_class;  // without members
  std::vector<NodeFigure> figures;  // one per kHeadlines entry, in its order
  std::string run_fault;
  std::string timing_verdict;  // empty when the document does not say
};

// From a folder holding results.json, or the file; nullopt with the reason
// in `error` when it cannot be read as bench-report wrote it.
std::optional<NodeDocument> read_node_document(const std::filesystem::path& folder_or_file,
                                               std::string& error);

// Reads each node's results document and judges the nodes within their
// classes and the ring's links against each other. A pure function of the
// folders' documents and the ring.
NodeReport analyse_node_run(const NodeRun& run);

// "h2: omp-sum t=2 0.0312 s, 52 % slower than its class's median 0.0205 s".
std::string odd_figure_text(const NodeEntry& node, const NodeFigure& figure);

// "h2 -> h3: 412 µs one way, 40x the links' median 10.3 µs".
std::string odd_link_text(const LinkEntry& link);

// "5 nodes in 1 class measured; 1 odd: h3; 1 failed: h5".
std::string node_summary_line(const NodeReport& report);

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
