// The node table: results documents of several nodes, written by the
// results writer into a scratch folder, read back and judged within their
// classes; the ring's links judged against each other; the summary, the
// detail tables and nodes.json.

#include <fmt/format.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <fstream>
#include <optional>
#include <string>
#include <vector>

#include "fed_run.hpp"
#include "program_output.hpp"
#include "report/analysis/report_data.hpp"
#include "report/nodes/node_report.hpp"
#include "report/records/probes.hpp"
#include "report/records/suite_run.hpp"
#include "report/render/tables.hpp"
#include "report/results/write_json.hpp"

namespace {

using namespace report;
namespace fs = std::filesystem;

// The ull suffix makes the shift 64 bits wide: 16 times 2^30 is 17179869184, which does not fit in
// 32 bits. Labels print this amount as "16 GiB".
constexpr std::uint64_t kSixteenGiB = 16ull << 30;

// ---- Fixtures ---------------------------------------------------------------

// What one node measured: its machine, omp-sum's repetitions at its
// largest team and the probes' figures there; a figure left empty is left
// out of the probe's document.
struct NodeFigures {
  // Names both the node and its folder under the scratch directory, so two nodes of one test need
  // different hosts; a second one with the same host would overwrite the first's results document.
  std::string host;
  std::string cpu_model = "Test CPU 9000";
  int cores = 8;
  std::uint64_t memory_bytes = kSixteenGiB;
  // The team of the omp-sum runs and of the larger row in the probe's tables. It shows up in
  // figure labels, as in "omp-sum t=2", and should differ from 1, which has a row of its own.
  int team = 2;
  // One entry per repetition, so the vector's size also sets the suite's repetition count. The
  // median of these defaults is 0.0205, the class median that many expectations below quote.
  std::vector<double> omp_seconds = {0.0200, 0.0205, 0.0210};
  // The report shows the reciprocal as a rate: 0.5 ns per addition is 2.00 G additions/s.
  std::optional<double> ns_per_addition = 0.5;
  std::optional<double> gb_per_s = 20.0;
  std::optional<double> barrier_us = 1.0;
  std::optional<double> fork_join_us = 2.0;
  // Zero means the run finished. Another value also adds planned steps that were not done and
  // marks the document as interrupted.
  int interrupt_signal = 0;  // a run that a signal broke off after its runs
};

// The same node with every figure `factor` times as slow: the times and
// costs scaled up, the rates down.
NodeFigures slowed(NodeFigures node, double factor) {
  // The node came in by value, so the caller's figures stay as they were. A factor below 1 makes
  // the node faster.
  for (double& seconds : node.omp_seconds) {
    seconds *= factor;
  }
  // Empty figures stay empty, so a figure left out of the probe's document is not brought back by
  // scaling.
  const auto scale = [](std::optional<double>& value, double by) {
    if (value) {
      *value *= by;
    }
  };
  scale(node.ns_per_addition, factor);
  // A rate falls as the node slows, hence the reciprocal: a factor of 2 turns 20 GB/s into 10 GB/s
  // while the costs double.
  scale(node.gb_per_s, 1.0 / factor);
  scale(node.barrier_us, factor);
  scale(node.fork_join_us, factor);
  return node;
}

// The starting point of most tests: a node with the default machine and figures, of which the test
// then changes just what it is about. Nodes left alone have equal figures and so deviate by 0 %.
NodeFigures node_named(std::string host) {
  NodeFigures node;
  node.host = std::move(host);
  return node;
}

// bench-limits' document as the probe prints it, at one team and at the
// node's largest.
Json limits_document(const NodeFigures& node) {
  // The sections below are added only for figures that are set. A figure left out has no key at
  // all, which is how the reader meets an unmeasured one.
  Json document{{"kind", "machine-limits"}, {"quick", false}};
  if (node.ns_per_addition) {
    // The three numbers agree with each other: 100000000 additions at 0.5 ns each take 0.05 s,
    // which is 0.5 times 0.1.
    document["chain"] = {{"additions", 100000000},
                         {"best_seconds", *node.ns_per_addition * 0.1},
                         {"ns_per_addition", *node.ns_per_addition}};
  }
  // Builds the two rows of a per-team table, one thread first and the node's team second. The
  // values differ between the rows, so a report that read the wrong team would show a figure the
  // tests do not expect.
  const auto by_team = [&node](const char* field, double at_largest, double at_one) {
    return Json::array({Json{{"threads", 1}, {field, at_one}},
                        Json{{"threads", node.team}, {field, at_largest}}});
  };
  if (node.gb_per_s) {
    // Half the rate at one thread: with the default 20 GB/s the rows read 10 at one thread and 20
    // at the team, and the tests expect the latter.
    document["bandwidth"] = by_team("gb_per_s", *node.gb_per_s, *node.gb_per_s / 2.0);
  }
  if (node.fork_join_us) {
    document["fork_join"] = by_team("overhead_us", *node.fork_join_us, 0.5);
  }
  if (node.barrier_us) {
    document["barrier"] = by_team("overhead_us", *node.barrier_us, 0.25);
  }
  return document;
}

// The node's results.json as the driver writes it, from its runs and its
// probes, into <parent>/<host>/. The sums the runs are validated against
// take a second to work out: `expected` carries them from node to node.
fs::path write_node_folder(const fs::path& parent, const NodeFigures& node,
                           ExpectedSums& expected) {
  SuiteRun suite;
  // Moved in here and moved back once the runs are added, so the sums are there while add_run
  // needs them and the next node can reuse them. In between, the caller's object holds nothing to
  // rely on.
  suite.expected_sums = std::move(expected);
  suite.started_at = "2026-12-20T10:00:00+0100";
  suite.context.host = node.host;
  suite.context.topology.cpu_model = node.cpu_model;
  suite.context.topology.cores = node.cores;
  suite.context.topology.memory_bytes = node.memory_bytes;
  // Kept equal to the number of runs added below, so that the document describes a full set of
  // repetitions.
  suite.settings.repetitions = static_cast<int>(node.omp_seconds.size());
  for (std::size_t i = 0; i < node.omp_seconds.size(); ++i) {
    // Each time is passed on as program output with six decimals, so a scaled time is rounded to
    // the microsecond: 0.0205 / 3 arrives as 0.006833. Repetitions count from 1.
    add_run(suite, fed_run(Program::omp_sum, node.team, static_cast<int>(i) + 1,
                           fmt::format("Parallel sum: 50001084.285745, Time: {:.6f} seconds\n",
                                       node.omp_seconds[i])));
  }
  expected = std::move(suite.expected_sums);
  // An interrupted run gets three steps it did not reach: with three runs done this gives 6
  // planned, which the report words as "3 of 6 steps done".
  suite.planned_steps = suite.runs.size() + (node.interrupt_signal != 0 ? 3 : 0);
  suite.interrupted = node.interrupt_signal != 0;
  suite.interrupt_signal = node.interrupt_signal;
  LimitProbes probes;
  probes.measured = true;
  ProbeRun probe;
  probe.probe = Probe::bench_limits;
  probe.ok = true;
  probe.phase = ProbePhase::before;
  // This document is the single source of the addition rate, memory ceiling, barrier and fork/join
  // figures; omp-sum comes from the suite's runs.
  probe.document = limits_document(node);
  probes.runs.push_back(probe);
  const fs::path folder = parent / node.host;
  fs::create_directories(folder);
  // The stream is a temporary, so the file is flushed and closed at the end of this statement,
  // before a test reads or rewrites it.
  std::ofstream(folder / kResultsName)
      << results_json(suite, probes, analyse(suite, probes),
                      suite.interrupted ? RunState::interrupted : RunState::complete)
             .dump(2);
  return folder;
}

// A run on every node, each node's folder written before it is judged.
class NodeRunFolder : public ::testing::Test {
 protected:
  // Writes the node's document and appends its outcome, with an empty failure. The reference
  // points into a vector, so use it before the next node is added, since growth may move the
  // elements.
  NodeOutcome& add(const NodeFigures& node) {
    run_.nodes.push_back(
        NodeOutcome{node.host, write_node_folder(scratch_.path(), node, expected_), "", "shared folder"});
    return run_.nodes.back();
  }
  // Leaves the folder path empty, as for a node that failed before sending anything back; the
  // reason for the failure is all the report has to go on.
  NodeOutcome& add_without_document(std::string host, std::string failure) {
    run_.nodes.push_back(NodeOutcome{std::move(host), {}, std::move(failure), ""});
    return run_.nodes.back();
  }
  // A folder whose results.json holds `text`.
  NodeOutcome& add_with_text(std::string host, const std::string& text) {
    // Skips the results writer, so that a test can store text that is not a whole document.
    const fs::path folder = scratch_.path() / host;
    fs::create_directories(folder);
    std::ofstream(folder / kResultsName) << text;
    run_.nodes.push_back(NodeOutcome{std::move(host), folder, "", "shared folder"});
    return run_.nodes.back();
  }
  // Reads the folders as they are at the time of the call, so edits to a document or to an outcome
  // must come before it.
  NodeReport analysed() const { return analyse_node_run(run_); }

  // GoogleTest builds a new fixture for each test, so nodes and folders do not carry over from one
  // test to the next.
  ScratchDir scratch_;
  // Handed from node to node by write_node_folder, so the sums are worked out once per test rather
  // than once per node; this matters for the tests with 64 nodes.
  ExpectedSums expected_;
  NodeRun run_;
};

// Looks a node up by name, so a test need not know its position. The result refers into the
// report, which must outlive it, and the node must be present.
const NodeEntry& entry_of(const NodeReport& report, std::string_view node) {
  const auto it = std::ranges::find(report.nodes, node, &NodeEntry::node);
  EXPECT_NE(it, report.nodes.end()) << node;
  return *it;
}

// Finds the figure by its headline rather than by index. As with entry_of, the headline must be
// present and the result lives no longer than the entry.
const NodeFigure& figure_of(const NodeEntry& node, Headline headline) {
  const auto it = std::ranges::find(node.figures, headline, &NodeFigure::headline);
  EXPECT_NE(it, node.figures.end());
  return *it;
}

// One "name verdict" string per node in the order of the report, so a single comparison checks the
// verdicts, the order and that no node was dropped or added.
std::vector<std::string> verdicts(const NodeReport& report) {
  std::vector<std::string> names;
  for (const NodeEntry& node : report.nodes) {
    names.push_back(node.node + " " + std::string(node_verdict_name(node.verdict)));
  }
  return names;
}

// The rows of a table joined by " | ", one string per row.
std::vector<std::string> row_texts(const Table& table) {
  std::vector<std::string> rows;
  for (const auto& row : table.rows) {
    std::string text;
    for (const auto& cell : row) {
      // The separator is left out while the text is still empty, so the first cell gets none in
      // front. An empty cell later in the row still shows, as two separators with nothing between.
      text += (text.empty() ? "" : " | ") + cell;
    }
    rows.push_back(text);
  }
  return rows;
}

// ---- The rule ---------------------------------------------------------------

struct RuleCase {
  const char* name;
  double value;
  // Holds the judged value too, so it takes part in the median and the MAD it is measured against.
  std::vector<double> values;  // the value among them
  Better better;
  Lean lean;
};

// Runs judge_among on medians alone, without samples, so these cases test the spread and effect
// size rules apart from the rank test.
class RobustRule : public ::testing::TestWithParam<RuleCase> {};

TEST_P(RobustRule, NamesAValueOnlyOutsideTheSpreadAndTheEffectSize) {
  const RuleCase& c = GetParam();
  const auto judged = judge_among(c.value, c.values, c.better);
  ASSERT_TRUE(judged);
  // The -1 in the failure message stands for a result that has no scaled MAD figure.
  EXPECT_EQ(judged->lean, c.lean) << c.name << ": deviation " << judged->deviation
                                  << ", scaled MADs " << judged->scaled_mads.value_or(-1.0);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, RobustRule,
    ::testing::Values(
        // 1.5 among 1.0 and 1.02: 16 scaled MADs and 47 % off.
        RuleCase{"slow of three", 1.5, {1.0, 1.02, 1.5}, Better::lower, Lean::worse},
        // The same value is a fault where higher is better only when low.
        RuleCase{"high rate of three", 1.5, {1.0, 1.02, 1.5}, Better::higher, Lean::better},
        RuleCase{"low rate of three", 0.5, {1.0, 1.02, 0.5}, Better::higher, Lean::worse},
        // Two values agree exactly (a MAD of 0): 10 % is under the effect size.
        RuleCase{"two identical, third 10 % off", 1.1, {1.0, 1.0, 1.1}, Better::lower,
                 Lean::in_line},
        // ... and 25 % is not.
        RuleCase{"two identical, third 25 % off", 1.25, {1.0, 1.0, 1.25}, Better::lower,
                 Lean::worse},
        // 30 % off, but the class spreads as widely: 1.3 is 1.35 scaled MADs out.
        RuleCase{"wide class", 1.3, {0.7, 0.85, 1.0, 1.15, 1.3}, Better::lower, Lean::in_line},
        // Two values alone: each is one MAD from their mean, never odd.
        RuleCase{"two far apart", 3.0, {1.0, 3.0}, Better::lower, Lean::in_line},
        RuleCase{"the median itself", 1.0, {0.98, 1.0, 1.03}, Better::lower, Lean::in_line}),
    [](const auto& info) {
      std::string name = info.param.name;
      // GoogleTest takes only letters, digits and underscores in a parameter name. Every other
      // character becomes one underscore: "two identical, third 10 % off" turns into
      // "two_identical__third_10___off". Names must still differ afterwards.
      std::ranges::replace_if(name, [](char ch) { return !std::isalnum(ch); }, '_');
      return name;
    });

TEST(RobustRule, NeedsPeersAndARankTestThatAgrees) {
  // Nothing to judge against: one value, or a median of 0.
  EXPECT_FALSE(judge_among(1.0, std::vector<double>{1.0}, Better::lower));
  // A deviation is relative to the median, so a median of 0 leaves nothing to divide by, and the
  // result is empty rather than in line.
  EXPECT_FALSE(judge_among(0.0, std::vector<double>{0.0, 0.0, 0.0}, Better::lower));

  // A median 50 % above, but its samples interleave with its peers': the
  // rank test (3 against 6 can reach p = 0.024) keeps it in line.
  const std::vector<double> values{1.0, 1.0, 1.5};
  // Their median is the judged 1.5, but 0.9 lies below all the peers and 1.5 and 1.6 each lie
  // above five of six. That is 10 of 18 pairs won where 9 would be even, so the ranks show no
  // difference.
  const std::vector<double> mixed{0.9, 1.5, 1.6};
  const std::vector<double> peers{0.95, 1.0, 1.05, 0.97, 1.0, 1.7};
  const auto overlapping = judge_among(1.5, values, Better::lower, mixed, peers);
  ASSERT_TRUE(overlapping && overlapping->rank_test_p);
  EXPECT_GE(*overlapping->rank_test_p, kOddRankTestLevel);
  EXPECT_EQ(overlapping->lean, Lean::in_line);

  // All three lie above all six steady peers, 18 of 18 pairs, which is the most extreme order
  // these sizes allow. The peers differ from the earlier ones only in the last value, 1.02 in
  // place of 1.7.
  const std::vector<double> apart{1.45, 1.5, 1.55};
  const std::vector<double> steady_peers{0.95, 1.0, 1.05, 0.97, 1.0, 1.02};
  const auto separated = judge_among(1.5, values, Better::lower, apart, steady_peers);
  ASSERT_TRUE(separated && separated->rank_test_p);
  EXPECT_LT(*separated->rank_test_p, kOddRankTestLevel);
  EXPECT_EQ(separated->lean, Lean::worse);

  // 2 against 2 can never reach 0.05 (its smallest p is 1/3): no test is
  // made, and the median's rule alone decides.
  const std::vector<double> two{1.5, 1.5};
  const std::vector<double> two_peers{1.0, 1.0};
  // The values 1.0, 1.0 and 1.5 have a median of 1.0 and a MAD of 0, so only the effect size
  // stands in the way, and 50 % is well past it.
  const auto small = judge_among(1.5, values, Better::lower, two, two_peers);
  ASSERT_TRUE(small);
  EXPECT_FALSE(small->rank_test_p);
  EXPECT_EQ(small->lean, Lean::worse);
}

// ---- Nodes ------------------------------------------------------------------

// A node's own run that saw other processes beside it is said to be busy,
// beside its verdict and under the summary; a timing that could not be
// judged is no sign of load and is not mentioned.
TEST_F(NodeRunFolder, ANodeWhoseRunWasDisturbedIsSaidToBeBusy) {
  // The order fixes the row numbers checked at the end. Two of the four verdicts count as not
  // clean, "disturbed" and "not steady"; "unknown" and "clean" stay unmentioned.
  const std::vector<std::pair<const char*, const char*>> timings{
      {"h1", "disturbed"}, {"h2", "unknown"}, {"h3", "not steady"}, {"h4", "clean"}};
  for (const auto& [host, verdict] : timings) {
    NodeFigures node = node_named(host);
    // Makes h3 odd as well as unsteady, so one cell has to carry both facts: its verdict and the
    // state of its timing.
    if (std::string_view(host) == "h3") {
      node.omp_seconds = {0.0310, 0.0312, 0.0315};
    }
    const NodeOutcome& added = add(node);
    const fs::path file = added.folder / kResultsName;
    // The verdict is replaced in the finished document, so the test depends neither on real load
    // nor on how the writer would judge these runs. The rest of the document stays as written.
    Json document = Json::parse(read_text_file(file));
    document["timing"]["verdict"] = verdict;
    std::ofstream(file) << document.dump();
  }
  const NodeReport report = analysed();
  EXPECT_EQ(entry_of(report, "h1").timing_verdict, "disturbed");
  // Every node busy: counted, not listed, so that 64 nodes keep one line.
  NodeReport all_busy = report;
  // Changed in a copy of the analysed report, because the note's wording depends only on the
  // entries; no documents need to be written again.
  for (NodeEntry& node : all_busy.nodes) {
    node.timing_verdict = "disturbed";
  }
  const std::vector<std::string> all_notes = node_summary_table(all_busy).notes;
  ASSERT_EQ(all_notes.size(), 1u);
  EXPECT_TRUE(all_notes[0].starts_with("The timing of every node (4) was not clean: other "
                                       "processes ran beside their runs"))
      << all_notes[0];
  // With a single node the note names it instead of saying "every node", although here too all the
  // nodes are busy.
  NodeReport one_busy;
  one_busy.nodes.push_back(all_busy.nodes.front());
  const std::vector<std::string> one_note = node_summary_table(one_busy).notes;
  ASSERT_EQ(one_note.size(), 1u);
  EXPECT_TRUE(one_note[0].starts_with("The timing of h1's run was not clean: ")) << one_note[0];
  const Table summary = node_summary_table(report);
  ASSERT_EQ(summary.notes.size(), 1u) << ::testing::PrintToString(summary.notes);
  EXPECT_EQ(summary.notes[0],
            "The timing of 2 of 4 nodes was not clean (h1, h3): other processes ran beside "
            "their runs or their rounds drifted, so an odd figure there may be that load rather "
            "than the node; each node's report.md says what it saw.");
  const std::vector<Table> details = node_detail_tables(report);
  ASSERT_FALSE(details.empty());
  const Table& nodes = details[0];
  ASSERT_EQ(nodes.rows.size(), 4u);
  // The last column joins the verdict and the remark on timing: h1 is disturbed yet in line, so a
  // busy run alone does not make a node odd.
  EXPECT_EQ(nodes.rows[0].back(), "in line; its timing disturbed");
  EXPECT_EQ(nodes.rows[1].back(), "in line");
  EXPECT_EQ(nodes.rows[2].back(), "odd: omp-sum t=2; its timing not steady");
  EXPECT_EQ(nodes.rows[3].back(), "in line");
}

TEST_F(NodeRunFolder, OneOfThreeFiftyPercentSlowerOnOmpSumIsNamedWithThatFigure) {
  NodeFigures h1 = node_named("h1");
  h1.omp_seconds = {0.0200, 0.0205, 0.0210};
  NodeFigures h2 = node_named("h2");
  // The same median as h1 with a narrower spread. The class's medians are then 0.0205, 0.0205 and
  // 0.0312, with a MAD of 0, and h3 lies 0.0312 / 0.0205 - 1, or 52 %, above.
  h2.omp_seconds = {0.0204, 0.0205, 0.0206};
  NodeFigures h3 = node_named("h3");
  h3.omp_seconds = {0.0310, 0.0312, 0.0315};
  add(h1);
  add(h2);
  add(h3);
  const NodeReport report = analysed();

  EXPECT_EQ(verdicts(report), (std::vector<std::string>{"h1 in line", "h2 in line", "h3 odd"}));
  ASSERT_EQ(report.classes.size(), 1u);
  EXPECT_EQ(class_label(report.classes[0]), "Test CPU 9000, 8 cores, 16 GiB");
  const NodeFigure& omp = figure_of(entry_of(report, "h3"), Headline::omp_sum_median);
  EXPECT_EQ(omp.verdict, FigureVerdict::worse);
  EXPECT_EQ(omp.team, 2);
  // Peers are the other nodes of the class that have this figure; the node itself is not counted.
  EXPECT_EQ(omp.peers, 2u);
  EXPECT_EQ(omp.samples, (std::vector<double>{0.0310, 0.0312, 0.0315}));
  ASSERT_TRUE(omp.interval);
  // With three samples the interval spans all of them, from the smallest to the largest.
  EXPECT_EQ(omp.interval->low, 0.0310);
  EXPECT_EQ(omp.interval->high, 0.0315);
  // Only omp-sum moved: every other figure of h3 is in line.
  for (const NodeFigure& figure : entry_of(report, "h3").figures) {
    if (figure.headline != Headline::omp_sum_median) {
      EXPECT_EQ(figure.verdict, FigureVerdict::in_line) << figure_label(figure);
    }
  }

  const Table summary = node_summary_table(report);
  EXPECT_EQ(summary.title, "Nodes: 3 nodes in 1 class measured; 1 odd: h3");
  EXPECT_EQ(row_texts(summary),
            (std::vector<std::string>{
                "h3 | odd | omp-sum t=2 0.0312 s, 52 % slower than its class's median 0.0205 s"}));
  EXPECT_EQ(odd_figure_text(entry_of(report, "h3"), omp),
            "h3: omp-sum t=2 0.0312 s, 52 % slower than its class's median 0.0205 s");

  // The node table: every node, each figure with its deviation.
  const std::vector<Table> details = node_detail_tables(report);
  // Without a ring there are two detail tables; a measured ring adds a third, at index 2.
  ASSERT_EQ(details.size(), 2u);  // no ring measured
  const Table& nodes = details[0];
  ASSERT_EQ(nodes.rows.size(), 3u);
  // Finds a column by its header, so that the checks below do not depend on how many columns stand
  // before it. The deviation is the column right after its figure.
  const auto column = [&nodes](std::string_view header) {
    const auto it = std::ranges::find(nodes.columns, header, &Column::header);
    EXPECT_NE(it, nodes.columns.end()) << header;
    return static_cast<std::size_t>(it - nodes.columns.begin());
  };
  const std::size_t omp_column = column("omp-sum s");
  EXPECT_EQ(nodes.rows[2][omp_column], "0.0312 (0.0310–0.0315)");
  EXPECT_EQ(nodes.rows[2][omp_column + 1], "+52 %");
  EXPECT_EQ(nodes.rows[0][omp_column + 1], "0 %");
  // The reciprocal of the default 0.5 ns per addition.
  EXPECT_EQ(nodes.rows[2][column("addition rate G additions/s")], "2.00");
  EXPECT_EQ(nodes.rows[2].back(), "odd: omp-sum t=2");

  // nodes.json holds the figure, its class's median and the verdict.
  const Json json = node_report_json(report);
  // Nodes keep the order in which they were added, so index 2 is h3. Figures have a fixed order
  // too: 0 is the addition rate, 1 the memory ceiling and 2 the omp-sum median.
  const Json& figure = json["nodes"][2]["figures"][2];
  EXPECT_EQ(figure["figure"], "omp_sum_median");
  EXPECT_EQ(figure["value"], 0.0312);
  EXPECT_EQ(figure["class"]["median"], 0.0205);
  // The JSON keeps the full ratio, 0.52195..., where the tables round it to 52 %.
  EXPECT_NEAR(figure["class"]["deviation"].get<double>(), 0.0312 / 0.0205 - 1.0, 1e-12);
  EXPECT_EQ(figure["samples"].size(), 3u);
  EXPECT_EQ(figure["verdict"], "odd");
  EXPECT_EQ(json["nodes"][2]["verdict"], "odd");
  // The members are names here, while NodeClass members in the report itself are positions in its
  // list of nodes.
  EXPECT_EQ(json["classes"][0]["members"], Json::array({"h1", "h2", "h3"}));
  const Json& medians = json["classes"][0]["medians"];
  ASSERT_EQ(medians.size(), kHeadlines.size());
  EXPECT_EQ(medians[2]["label"], "omp-sum t=2");
  EXPECT_EQ(medians[2]["median"], 0.0205);
  EXPECT_EQ(medians[2]["nodes"], 3);
  // The key is present even without a ring, so a reader can tell "not measured" from a document
  // that lacks the field.
  EXPECT_TRUE(json["ring"].is_null());
}

// Three (or five) nodes whose every figure lies within a few percent of
// each other: nobody is named, and the summary says so with the largest
// deviation it saw.
struct NoisePattern {
  const char* name;
  std::vector<double> factors;  // each node's slowdown of every figure
};

// NodeRunFolder already derives from Test, so the parameter comes in through WithParamInterface;
// TestWithParam would bring in a second Test base.
class NodeNoise : public NodeRunFolder, public ::testing::WithParamInterface<NoisePattern> {};

TEST_P(NodeNoise, NamesNobody) {
  const NoisePattern& pattern = GetParam();
  for (std::size_t i = 0; i < pattern.factors.size(); ++i) {
    // Hosts are h1, h2 and so on, matching the "h" that the expected summary row ends with. The
    // factor moves times and rates in opposite directions, so both kinds of figure are tested for
    // noise.
    add(slowed(node_named(fmt::format("h{}", i + 1)), pattern.factors[i]));
  }
  const NodeReport report = analysed();
  for (const NodeEntry& node : report.nodes) {
    EXPECT_EQ(node.verdict, NodeVerdict::in_line) << node.node;
    for (const NodeFigure& figure : node.figures) {
      EXPECT_EQ(figure.verdict, FigureVerdict::in_line) << node.node << " " << figure_label(figure);
    }
  }
  const Table summary = node_summary_table(report);
  EXPECT_EQ(summary.title,
            fmt::format("Nodes: {} nodes in 1 class measured", pattern.factors.size()));
  // When nobody is named the table is not left empty: one row states that all is in line and gives
  // the largest deviation.
  ASSERT_EQ(summary.rows.size(), 1u);
  EXPECT_EQ(summary.rows[0][1], "in line");
  EXPECT_TRUE(summary.rows[0][2].starts_with(
      "no node lies outside its class's spread; the largest deviation is h"))
      << summary.rows[0][2];
}

INSTANTIATE_TEST_SUITE_P(
    Patterns, NodeNoise,
    ::testing::Values(NoisePattern{"all_equal", {1.0, 1.0, 1.0}},
                      NoisePattern{"within_five_percent", {1.0, 1.05, 0.96}},
                      NoisePattern{"two_identical_third_ten_percent_slower", {1.0, 1.0, 1.1}},
                      NoisePattern{"two_identical_third_ten_percent_faster", {1.0, 1.0, 0.9}},
                      NoisePattern{"five_within_five_percent", {1.0, 1.02, 0.97, 1.05, 0.95}}),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(NodeRunFolder, TheLargestDeviationIsNamedWhenNothingIsOdd) {
  add(node_named("h1"));
  add(node_named("h2"));
  NodeFigures dearer = node_named("h3");
  // The one figure that differs in the class, so it must be the largest deviation: 1.15 against a
  // median of 1.00 is 15 %. A cost is worded as "dearer", where a time is "slower".
  dearer.barrier_us = 1.15;
  add(dearer);
  const Table summary = node_summary_table(analysed());
  ASSERT_EQ(summary.rows.size(), 1u);
  EXPECT_EQ(summary.rows[0][2],
            "no node lies outside its class's spread; the largest deviation is h3: barrier t=2 "
            "1.15 µs, 15 % dearer than its class's median 1.00 µs");
}

TEST_F(NodeRunFolder, TwoClassesOfTwoWithVeryDifferentFiguresNameNobody) {
  // A partition of two node types: the big nodes three times as fast. Two
  // nodes of a type report their memory a few MiB apart.
  add(node_named("small1"));
  NodeFigures small2 = slowed(node_named("small2"), 1.02);
  // 37 MiB less than 16 GiB is 15.96 GiB. The two must still land in one class, so memory cannot
  // be compared byte for byte.
  small2.memory_bytes -= 37ull << 20;
  add(small2);
  for (const char* host : {"big1", "big2"}) {
    // A factor of one third speeds the node up: bandwidth becomes 60 GB/s and omp-sum about 0.0068
    // s. Judged together with the small nodes, such figures would stand out; judged in their own
    // class they do not.
    NodeFigures big = slowed(node_named(host), 1.0 / 3.0);
    big.cpu_model = "Test CPU 9900";
    big.cores = 32;
    big.memory_bytes = 4 * kSixteenGiB;
    big.team = 32;
    add(big);
  }
  // Two of a third class whose omp-sum lies 51 % apart: two nodes alone
  // cannot say which is off, but that they differ is said.
  NodeFigures mid1 = node_named("mid1");
  NodeFigures mid2 = node_named("mid2");
  // The median is 0.0310 against 0.0205 for mid1, a ratio of 1.51, which gives the "51 % apart"
  // below.
  mid2.omp_seconds = {0.0300, 0.0310, 0.0320};
  // Goes through pointers so that both variables are changed in place. Twice the memory, with the
  // same CPU model and cores as the small nodes, is enough to make a class of its own.
  for (NodeFigures* mid : {&mid1, &mid2}) {
    mid->memory_bytes = 2 * kSixteenGiB;
    add(*mid);
  }
  const NodeReport report = analysed();
  ASSERT_EQ(report.classes.size(), 3u);
  // Classes stand in the order of their first node, and members are positions in the report's
  // nodes.
  EXPECT_EQ(report.classes[0].members, (std::vector<std::size_t>{0, 1}));
  EXPECT_EQ(class_label(report.classes[1]), "Test CPU 9900, 32 cores, 64 GiB");
  EXPECT_EQ(report.classes[1].members, (std::vector<std::size_t>{2, 3}));
  EXPECT_EQ(verdicts(report),
            (std::vector<std::string>{"small1 in line", "small2 in line", "big1 in line",
                                      "big2 in line", "mid1 in line", "mid2 in line"}));
  EXPECT_EQ(figure_of(entry_of(report, "big1"), Headline::barrier).team, 32);
  // Both mid nodes keep the verdict "in line"; the pair is reported as a finding about the class,
  // with neither node blamed.
  EXPECT_EQ(node_summary_line(report),
            "6 nodes in 3 classes measured; 1 class of two that differs: mid1 and mid2");
  // The class median is 0.02575, halfway between the two, so mid1 and mid2 are both 0.00525 or 20
  // % away from it. That is how a pair can be 51 % apart and still have no odd member.
  EXPECT_EQ(row_texts(node_summary_table(report)),
            (std::vector<std::string>{
                "mid1 and mid2 | differ | omp-sum t=2 0.0205 and 0.0310 s, 51 % apart; a class "
                "of two cannot say which is off",
                "— | in line | no node lies outside its class's spread; the largest deviation is "
                "mid1: omp-sum t=2 0.0205 s, 20 % faster than its class's median 0.0258 s"}));
  const Json json = node_report_json(report);
  ASSERT_EQ(json["pairs_that_differ"].size(), 1u);
  EXPECT_EQ(json["pairs_that_differ"][0]["nodes"], Json::array({"mid1", "mid2"}));
  EXPECT_EQ(json["pairs_that_differ"][0]["figure"], "omp_sum_median");
}

TEST_F(NodeRunFolder, AClassOfOneHasNoPeers) {
  add(node_named("h1"));
  add(node_named("h2"));
  add(node_named("h3"));
  // Four times slower than the others, so it would be odd if it were judged with them; its CPU
  // model puts it in a class of its own.
  NodeFigures gpu = slowed(node_named("g1"), 4.0);
  gpu.cpu_model = "Other CPU 100";
  gpu.memory_bytes = 0;  // a context that did not say
  add(gpu);
  const NodeReport report = analysed();
  ASSERT_EQ(report.classes.size(), 2u);
  EXPECT_EQ(class_label(report.classes[1]), "Other CPU 100, 8 cores, memory unknown");
  EXPECT_EQ(entry_of(report, "g1").verdict, NodeVerdict::no_peers);
  for (const NodeFigure& figure : entry_of(report, "g1").figures) {
    EXPECT_EQ(figure.verdict, FigureVerdict::no_peers) << figure_label(figure);
    // The judgement is absent rather than filled with zeros, since no comparison was made; the
    // measured value itself is still reported.
    EXPECT_FALSE(figure.judgement);
  }
  EXPECT_EQ(node_summary_line(report),
            "4 nodes in 2 classes measured; 1 with no peers: g1");
  const std::vector<Table> tables = node_detail_tables(report);
  const Table& nodes = tables[0];
  // Classes are numbered from 1 in the table, so the second class reads "2". Column 3 is the
  // deviation of the addition rate, which has nothing to be compared with.
  EXPECT_EQ(nodes.rows[3][1], "2");
  EXPECT_EQ(nodes.rows[3][3], "no peers");
  EXPECT_EQ(nodes.rows[3].back(), "no peers");
}

TEST_F(NodeRunFolder, FailedNodesAndMissingDocumentsAreNamedAndTheRestJudged) {
  add(node_named("h1"));
  add(node_named("h2"));
  add(node_named("h3"));
  NodeFigures slow_barrier = node_named("h4");
  slow_barrier.barrier_us = 3.0;
  add(slow_barrier);
  add_without_document("h5", "killed by signal 9 (Killed)");
  // Cut off in the middle of an object, as a partly written file would be; it must give a fault
  // for this node and not stop the analysis of the others.
  add_with_text("h6", "{\"tool\": \"bench-report\", ");
  // Gets a folder first and is then pointed at one that does not exist, which tests a missing
  // folder apart from one with a broken document.
  NodeOutcome& lost = add_with_text("h7", "");
  lost.folder = scratch_.path() / "never-written";
  // Workers that timed out but left what they measured are failed and
  // judged; what is odd in it is said.
  add(node_named("h8")).failure = "timed out after 600 s";
  // Added before h9, so h10 comes at index 8 and h9 at index 9 in the rows checked below: the
  // order is that of adding, not of names.
  NodeFigures slow_join = node_named("h10");
  slow_join.fork_join_us = 8.0;
  add(slow_join).failure = "timed out after 600 s";
  // A run broken off by a signal: what it measured is judged, and said to
  // be partial.
  NodeFigures broken = node_named("h9");
  broken.interrupt_signal = 2;
  add(broken);

  const NodeReport report = analysed();
  // A failure takes precedence over what the figures say: h10 has an odd fork/join figure but its
  // verdict is "failed". An interrupted run such as h9 is no failure and keeps the verdict of its
  // figures.
  EXPECT_EQ(verdicts(report),
            (std::vector<std::string>{"h1 in line", "h2 in line", "h3 in line", "h4 odd",
                                      "h5 failed", "h6 no document", "h7 no document",
                                      "h8 failed", "h10 failed", "h9 in line"}));
  EXPECT_EQ(entry_of(report, "h5").document_fault, "no results document arrived");
  EXPECT_NE(entry_of(report, "h6").document_fault.find("not valid JSON"), std::string::npos)
      << entry_of(report, "h6").document_fault;
  EXPECT_NE(entry_of(report, "h7").document_fault.find("never-written"), std::string::npos)
      << entry_of(report, "h7").document_fault;
  EXPECT_EQ(figure_of(entry_of(report, "h8"), Headline::barrier).verdict, FigureVerdict::in_line);
  // Seven nodes have a readable document: h1 to h4, h8, h9 and h10. Without h4 itself that leaves
  // six, so failed and interrupted nodes do count as peers.
  EXPECT_EQ(figure_of(entry_of(report, "h4"), Headline::barrier).peers, 6u);
  EXPECT_EQ(entry_of(report, "h1").run_fault, "");
  EXPECT_EQ(entry_of(report, "h9").run_fault, "interrupted by signal 2, 3 of 6 steps done");
  const std::vector<Table> tables = node_detail_tables(report);
  EXPECT_EQ(tables[0].rows[3].back(), "odd: barrier t=2");
  EXPECT_EQ(tables[0].rows[9].back(),
            "in line; its run interrupted by signal 2, 3 of 6 steps done");

  const Table summary = node_summary_table(report);
  // Each node is counted under one heading: h10 appears among the failed and not among the odd.
  EXPECT_EQ(summary.title,
            "Nodes: 10 nodes in 1 class measured (7 with a results document); 1 odd: h4; "
            "3 failed: h5, h8, h10; 2 without a document: h6, h7");
  const std::vector<std::string> rows = row_texts(summary);
  // The six rows are the odd, failed and undocumented nodes. Nodes in line get no row here, not
  // even h9 with its interrupted run, which only the node table mentions.
  ASSERT_EQ(rows.size(), 6u);
  EXPECT_EQ(rows[0], "h4 | odd | barrier t=2 3.00 µs, 3x its class's median 1.00 µs");
  // Both reasons are joined: why the node failed, and that nothing is left to judge it by.
  EXPECT_EQ(rows[1], "h5 | failed | killed by signal 9 (Killed); no results document arrived");
  EXPECT_TRUE(rows[2].starts_with("h6 | no document | ")) << rows[2];
  EXPECT_TRUE(rows[3].starts_with("h7 | no document | ")) << rows[3];
  EXPECT_EQ(rows[4], "h8 | failed | timed out after 600 s; what its document holds is judged below");
  EXPECT_EQ(rows[5],
            "h10 | failed | timed out after 600 s; its document: odd, fork/join t=2 8.00 µs, 4x "
            "its class's median 2.00 µs");
  EXPECT_EQ(tables[0].rows[8].back(), "failed; odd: fork/join t=2");

  const Json json = node_report_json(report);
  EXPECT_EQ(json["nodes"][4]["failure"], "killed by signal 9 (Killed)");
  // The class comes from the machine described in the document, so a node without one belongs to
  // no class.
  EXPECT_TRUE(json["nodes"][4]["class"].is_null());
  EXPECT_EQ(json["nodes"][4]["verdict"], "failed");
}

TEST_F(NodeRunFolder, AMuchFasterNodeIsCalledFasterNotAFault) {
  add(node_named("h1"));
  add(node_named("h2"));
  NodeFigures wide = node_named("h3");
  // 50 % above the others' 20 GB/s, the same distance that makes a slow node odd; only the
  // direction differs.
  wide.gb_per_s = 30.0;
  add(wide);
  const NodeReport report = analysed();
  EXPECT_EQ(entry_of(report, "h3").verdict, NodeVerdict::faster);
  EXPECT_EQ(figure_of(entry_of(report, "h3"), Headline::memory_ceiling).verdict,
            FigureVerdict::better);
  EXPECT_EQ(node_summary_line(report), "3 nodes in 1 class measured; 1 faster: h3");
  EXPECT_EQ(row_texts(node_summary_table(report)),
            (std::vector<std::string>{
                "h3 | faster | memory ceiling t=2 30.0 GB/s, 50 % higher than its class's "
                "median 20.0 GB/s"}));
}

TEST_F(NodeRunFolder, AFigureADocumentLacksIsMissingNotZero) {
  add(node_named("h1"));
  add(node_named("h2"));
  NodeFigures unmeasured = node_named("h3");
  // A reset figure removes its whole section from the probe's document. One cost and one derived
  // rate are taken out, so both ways of reading a figure are covered.
  unmeasured.barrier_us.reset();
  unmeasured.ns_per_addition.reset();
  add(unmeasured);
  const NodeReport report = analysed();
  const NodeEntry& h3 = entry_of(report, "h3");
  // Missing figures do not count against a node; the verdict rests on the figures it has.
  EXPECT_EQ(h3.verdict, NodeVerdict::in_line);
  for (const Headline headline : {Headline::barrier, Headline::addition_rate}) {
    const NodeFigure& figure = figure_of(h3, headline);
    EXPECT_EQ(figure.verdict, FigureVerdict::missing);
    EXPECT_FALSE(figure.value);
    // The others are judged with each other alone.
    EXPECT_EQ(figure_of(entry_of(report, "h1"), headline).peers, 1u);
  }
  const std::vector<Table> tables = node_detail_tables(report);
  const Table& nodes = tables[0];
  EXPECT_EQ(nodes.rows[2][2], "missing");  // addition rate
  EXPECT_EQ(nodes.rows[2][3], "");
  const Json json = node_report_json(report);
  // Null rather than 0, which a reader could take for a measurement. The memory ceiling beside it
  // is unaffected.
  EXPECT_TRUE(json["nodes"][2]["figures"][0]["value"].is_null());
  EXPECT_EQ(json["nodes"][2]["figures"][0]["verdict"], "missing");
  EXPECT_EQ(json["nodes"][2]["figures"][1]["value"], 20.0);
}

TEST_F(NodeRunFolder, SixtyFourNodesSummaryStaysAHandfulOfRows) {
  for (int i = 1; i <= 64; ++i) {
    // Slowdowns run from 0 to 0.6 % in a cycle of seven, so the class has a small spread that is
    // not 0. Three-digit names keep the hosts in numeric order when sorted as text.
    NodeFigures node = slowed(node_named(fmt::format("n{:03}", i)), 1.0 + 0.001 * (i % 7));
    if (i == 17 || i == 40) {
      // Replaces the scaled times. The class median stays close to 0.0206, so 0.050 is about 2.43
      // times that, and the check below matches only the first digits.
      node.omp_seconds = {0.049, 0.050, 0.051};
    }
    add(node).failure = i == 63 ? "killed by signal 9 (Killed)" : "";
  }
  const NodeReport report = analysed();
  const Table summary = node_summary_table(report);
  EXPECT_EQ(summary.title,
            "Nodes: 64 nodes in 1 class measured; 2 odd: n017, n040; 1 failed: n063");
  const std::vector<std::string> rows = row_texts(summary);
  // Two odd nodes and one failed one; the other 61 are left to the node table, which still lists
  // all 64.
  ASSERT_EQ(rows.size(), 3u);
  EXPECT_TRUE(rows[0].starts_with("n017 | odd | omp-sum t=2 0.0500 s, 2.4")) << rows[0];
  EXPECT_EQ(node_detail_tables(report)[0].rows.size(), 64u);
}

TEST_F(NodeRunFolder, ManyOddNodesAreCountedPastTheFirstFew) {
  for (int i = 1; i <= 64; ++i) {
    NodeFigures node = node_named(fmt::format("n{:03}", i));
    // The 48 others keep 2.0, so the median stays 2.0 and the MAD is 0, and 5.0 reads as 2.5x. The
    // odd nodes must stay a minority, or they would move the median.
    if (i % 4 == 0) {
      node.fork_join_us = 5.0;  // 16 of 64 dearer
    }
    add(node);
  }
  const NodeReport report = analysed();
  // The line names six nodes and counts the rest: 16 less 6 is 10.
  EXPECT_EQ(node_summary_line(report),
            "64 nodes in 1 class measured; 16 odd: n004, n008, n012, n016, n020, n024 and 10 "
            "more");
  const Table summary = node_summary_table(report);
  ASSERT_LE(summary.rows.size(), 10u);
  EXPECT_EQ(row_texts(summary).front(),
            "n004 | odd | fork/join t=2 5.00 µs, 2.5x its class's median 2.00 µs");
  // The table names eight odd nodes before it starts counting, more than the summary line does: 16
  // less 8 leaves "8 more".
  EXPECT_EQ(row_texts(summary).back(), "… | odd | 8 more, in the node table below");
}

// ---- The ring ---------------------------------------------------------------

struct RingCase {
  const char* name;
  std::vector<double> medians_us;  // link i from h(i+1) to the next
  // Empty for a ring that was measured; the failed case has a reason here and no links.
  std::string failure;
  std::vector<std::string> slow;   // the links named, "from -> to"
  std::string first_row;           // of the summary ("" for none)
  std::string slow_cell;           // the slow link's deviation in the link table
};

class RingLinks : public ::testing::TestWithParam<RingCase> {};

TEST_P(RingLinks, NamesOnlyTheOddLink) {
  const RingCase& c = GetParam();
  NodeRun run;
  RingLatency ring;
  ring.failure = c.failure;
  for (std::size_t i = 0; i < c.medians_us.size(); ++i) {
    LinkLatency link;
    link.from = fmt::format("h{}", i + 1);
    // The remainder closes the ring: with six links the last, i = 5, goes from h6 to 6 % 6 + 1,
    // which is h1.
    link.to = fmt::format("h{}", (i + 1) % c.medians_us.size() + 1);
    link.median_one_way_us = c.medians_us[i];
    link.first_one_way_us = 3.0 * c.medians_us[i];
    // One percent to either side keeps the middle trial equal to the median, and the trials of a
    // slow link far from those of the others.
    link.trial_one_way_us = {c.medians_us[i] * 0.99, c.medians_us[i], c.medians_us[i] * 1.01};
    ring.links.push_back(link);
  }
  // The run has no nodes at all, which shows that the links are judged without any results
  // documents.
  run.ring = ring;
  const NodeReport report = analyse_node_run(run);
  ASSERT_TRUE(report.ring);
  std::vector<std::string> slow;
  for (const LinkEntry& link : report.ring->links) {
    if (link.lean == Lean::worse) {
      slow.push_back(link.link.from + " -> " + link.link.to);
    }
  }
  EXPECT_EQ(slow, c.slow);
  const Table summary = node_summary_table(report);
  // An empty expectation means that no link may be named, so the single row saying "in line" must
  // be there.
  if (c.first_row.empty()) {
    EXPECT_EQ(summary.rows.size(), 1u);
    EXPECT_EQ(summary.rows[0][1], "in line");
  } else {
    ASSERT_FALSE(summary.rows.empty());
    EXPECT_EQ(row_texts(summary)[0], c.first_row);
  }
  const std::vector<Table> details = node_detail_tables(report);
  // The third table exists for a failed ring too; it then has no rows, as the next check shows
  // with an empty list of medians.
  ASSERT_EQ(details.size(), 3u);
  EXPECT_EQ(details[2].rows.size(), c.medians_us.size());
  const Json json = node_report_json(report);
  EXPECT_EQ(json["ring"]["links"].size(), c.medians_us.size());
  EXPECT_EQ(json["ring"]["failure"].is_null(), c.failure.empty());
  // A multiple reads as one in the link table too.
  for (const auto& row : details[2].rows) {
    // Column 4 is the deviation. Large ones are written as a multiple, "40x", instead of 3900 %.
    if (row.back() == "slow") {
      EXPECT_EQ(row[4], c.slow_cell);
    }
  }
}

// The median is hardly moved by one slow link: 412 among five values near 10.3 leaves it at 10.3,
// and 412 / 10.3 is 40. With two links at 10 and 400 the median is 205 and both lie equally far
// from it, so neither is named.
INSTANTIATE_TEST_SUITE_P(
    Cases, RingLinks,
    ::testing::Values(
        RingCase{"one_link_forty_times_slower",
                 {10.3, 412.0, 10.2, 10.4, 10.3, 10.3},
                 "",
                 {"h2 -> h3"},
                 "h2 -> h3 | slow link | 412 µs one way, 40x the links' median 10.3 µs",
                 "40x"},
        RingCase{"one_link_a_thousand_times_slower",
                 {10.0, 10.0, 12340.0, 10.0},
                 "",
                 {"h3 -> h4"},
                 "h3 -> h4 | slow link | 12340 µs one way, 1234x the links' median 10.0 µs",
                 "1234x"},
        RingCase{"equal_links", {10.3, 10.5, 10.2, 10.4, 10.3, 10.1}, "", {}, "", ""},
        RingCase{"two_links", {10.0, 400.0}, "", {}, "", ""},
        RingCase{"failed", {}, "node h3 lost before the ring ran", {},
                 "ring | failed | node h3 lost before the ring ran", ""}),
    [](const auto& info) { return std::string(info.param.name); });

// A host whose own link is delayed slows the two ring links through it; two
// slow links that do not meet point at no node.
TEST(RingLinks, TwoSlowLinksInARowPointAtTheNodeBetweenThem) {
  struct Case {
    std::vector<double> medians_us;
    std::vector<std::string> nodes_named;
  };
  // Link i starts at h(i+1), so slow second and third links are h2 -> h3 and h3 -> h4, which share
  // h3. In the fourth case h1 -> h2 and h3 -> h4 have no node in common, and in the last a single
  // slow link leaves it open which end is at fault.
  const std::vector<Case> cases{
      {{10.0, 20400.0, 20400.0, 10.0, 10.0}, {"h3"}},
      {{13.2, 9.1, 5353.0, 5413.0, 12.5}, {"h4"}},
      {{20400.0, 10.0, 10.0, 10.0, 20400.0}, {"h1"}},  // the ring closes through h1
      {{20400.0, 10.0, 20400.0, 10.0, 10.0, 10.0}, {}},
      {{10.0, 20400.0, 10.0, 10.0, 10.0}, {}},
  };
  for (const Case& c : cases) {
    NodeRun run;
    RingLatency ring;
    for (std::size_t i = 0; i < c.medians_us.size(); ++i) {
      LinkLatency link;
      link.from = fmt::format("h{}", i + 1);
      link.to = fmt::format("h{}", (i + 1) % c.medians_us.size() + 1);
      link.median_one_way_us = c.medians_us[i];
      // Three trials, as the quick probe takes: enough for the rank test,
      // which must not set one slow link against the other.
      link.trial_one_way_us = {c.medians_us[i] * 0.99, c.medians_us[i], c.medians_us[i] * 1.01};
      ring.links.push_back(link);
    }
    run.ring = ring;
    std::vector<std::string> named;
    // The loop's reference to the rows keeps the temporary table alive until the loop ends.
    for (const auto& row : node_summary_table(analyse_node_run(run)).rows) {
      // Rows for single slow links may stand in the table as well; only those that blame a node
      // are collected, and column 0 holds that node's name.
      if (row[1] == "slow network") {
        named.push_back(row[0]);
        EXPECT_EQ(row[2], "both of its ring links are slow: the likely fault is " + row[0] +
                              "'s own link (its port, cable or adapter)");
      }
    }
    EXPECT_EQ(named, c.nodes_named) << ::testing::PrintToString(c.medians_us);
  }
}

TEST(RingLinks, TheRingsLinkTableShowsEachLinksFigures) {
  NodeRun run;
  RingLatency ring;
  // The third link is 50 % above the median of 10.0, large enough to be named but still written as
  // a percentage, not as a multiple.
  const std::vector<double> medians{10.0, 10.0, 15.0};
  for (std::size_t i = 0; i < medians.size(); ++i) {
    LinkLatency link;
    link.from = fmt::format("h{}", i + 1);
    link.to = fmt::format("h{}", (i + 1) % medians.size() + 1);
    // A first time of 0 means that none was taken, and the table shows a dash for it instead of
    // 0.0.
    link.first_one_way_us = i == 0 ? 0.0 : 31.5;  // the first link's not timed
    // With one trial against two the smallest p a rank test can reach is 2/3, so it cannot confirm
    // a difference and the medians alone have to decide.
    link.trial_one_way_us = {medians[i]};
    link.median_one_way_us = medians[i];
    ring.links.push_back(link);
  }
  run.ring = ring;
  const NodeReport report = analyse_node_run(run);
  // The ring is reported even though no node was measured, and the counts of nodes and classes are
  // then 0.
  EXPECT_EQ(node_summary_line(report), "0 nodes in 0 classes measured; 1 slow link: h3 -> h1");
  const std::vector<Table> tables = node_detail_tables(report);
  const Table& links = tables[2];
  EXPECT_EQ(row_texts(links),
            (std::vector<std::string>{"h1 | h2 | 10.0 | — | 0 % | in line",
                                      "h2 | h3 | 10.0 | 31.5 | 0 % | in line",
                                      "h3 | h1 | 15.0 | 31.5 | +50 % | slow"}));
  EXPECT_EQ(odd_link_text(report.ring->links[2]),
            "h3 -> h1: 15.0 µs one way, 50 % slower than the links' median 10.0 µs");
  // The JSON uses the word it has for nodes and figures, "odd", where the link table says "slow".
  EXPECT_EQ(node_report_json(report)["ring"]["links"][2]["verdict"], "odd");
}

}  // namespace
