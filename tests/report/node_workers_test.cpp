/*
 * Checks the text and argument handling behind running one worker on each node. Host lists, host
 * files and Slurm's CPU counts are read from strings; worker and launcher command lines are
 * compared as whole vectors, so the order of arguments counts as well as their presence. Results
 * documents go through a round trip, framed and then found again amid other output, and a worker's
 * end is turned into a failure text and a source for its document. An empty optional is how the
 * readers refuse their input.
 */
#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

#include "report/run/each_node.hpp"
#include "report/run/node_workers.hpp"

namespace {

using Hosts = std::vector<std::string>;

// One row for either host suite. The members are filled by position, so a new one belongs at the
// end or every row has to change.
struct HostCase {
  const char* name;
  const char* text;
  std::optional<Hosts> hosts;  // none: refused
  const char* error;           // what the refusal says, in part
};

// Holds no state. It is a type apart from HostFiles because each suite is instantiated with its
// own rows, though both take a HostCase.
class HostLists : public ::testing::TestWithParam<HostCase> {};

TEST_P(HostLists, ReadEveryHostOnceOrSayWhy) {
  std::string error;
  const auto hosts = report::parse_host_list(GetParam().text, error);
  // Compares two optionals: a refusal equals only a refusal, and an accepted list must match in
  // length and order, so "n3,n1,n2" may not come back sorted.
  EXPECT_EQ(hosts, GetParam().hosts);
  // An empty expected text is found at position 0 of any string, so accepted rows put no condition
  // on the error; refused rows need only the part that matters.
  EXPECT_NE(error.find(GetParam().error), std::string::npos) << error;
}

// A single bad entry refuses the whole list: "h1,,h2" does not become h1 and h2, and "h1,h2,h1" is
// not reduced to two hosts. The empty text counts as one empty entry. The row's name becomes part
// of the test's name, so it must be unique and made of letters, digits and underscores.
INSTANTIATE_TEST_SUITE_P(
    Cases, HostLists,
    ::testing::Values(HostCase{"One", "h1", Hosts{"h1"}, ""},
                      HostCase{"ThreeInOrder", "n3,n1,n2", Hosts{"n3", "n1", "n2"}, ""},
                      HostCase{"BlanksAroundNames", " h1 , h2", Hosts{"h1", "h2"}, ""},
                      HostCase{"EmptyEntry", "h1,,h2", std::nullopt, "empty entry"},
                      HostCase{"TrailingComma", "h1,", std::nullopt, "empty entry"},
                      HostCase{"Empty", "", std::nullopt, "empty entry"},
                      HostCase{"Twice", "h1,h2,h1", std::nullopt, "host h1 is named twice"}),
    [](const auto& info) { return std::string(info.param.name); });

class HostFiles : public ::testing::TestWithParam<HostCase> {};

// Slots do not multiply a host: "h1 slots=4" yields h1 once. That is why naming h1 on two lines is
// refused and not added up.
TEST_P(HostFiles, ReadOpenMpisFormatOneWorkerPerHost) {
  std::string error;
  const auto hosts = report::parse_host_file(GetParam().text, error);
  EXPECT_EQ(hosts, GetParam().hosts);
  EXPECT_NE(error.find(GetParam().error), std::string::npos) << error;
}

// The rows cover what may surround a name: leading blanks, a tab before the slots, a carriage
// return, a comment after the entry, and a last line with no newline. A file with nothing but
// comments is an error, not an empty list.
INSTANTIATE_TEST_SUITE_P(
    Cases, HostFiles,
    ::testing::Values(
        HostCase{"Slots", "h1 slots=4\nh2 slots=4\n", Hosts{"h1", "h2"}, ""},
        HostCase{"CommentsAndBlankLines", "# the rack\n\nh1 slots=2 max_slots=4 # first\n  h2\n",
                 Hosts{"h1", "h2"}, ""},
        HostCase{"NoNewlineAtTheEnd", "h1\nh2", Hosts{"h1", "h2"}, ""},
        HostCase{"TabsAndCarriageReturns", "h1\tslots=2\r\nh2\r\n", Hosts{"h1", "h2"}, ""},
        HostCase{"OnlyComments", "# nothing\n\n", std::nullopt, "names no host"},
        HostCase{"Twice", "h1 slots=2\nh1 slots=2\n", std::nullopt, "host h1 is named twice"}),
    [](const auto& info) { return std::string(info.param.name); });

struct CpusCase {
  const char* name;
  const char* text;
  // How many nodes the counts have to cover once the repeats are written out.
  std::size_t nodes;
  std::optional<std::vector<int>> cpus;
};

class CpusPerNode : public ::testing::TestWithParam<CpusCase> {};

// The expanded list has to fit the node count exactly; it is neither padded nor cut.
TEST_P(CpusPerNode, SpreadSlurmsCountsOverTheNodeList) {
  EXPECT_EQ(report::cpus_per_node(GetParam().text, GetParam().nodes), GetParam().cpus);
}

// "4(x2),2,6" expands to 4, 4, 2, 6, which is 2 + 1 + 1 = 4 nodes and is accepted for 4. "2(x2)"
// gives two counts for three nodes and "2(x3)" three for two, so both are refused, as is a count
// of 0.
INSTANTIATE_TEST_SUITE_P(
    Cases, CpusPerNode,
    ::testing::Values(CpusCase{"OneNode", "8", 1, std::vector<int>{8}},
                      CpusCase{"Repeated", "2(x3)", 3, std::vector<int>{2, 2, 2}},
                      CpusCase{"Mixed", "4(x2),2,6", 4, std::vector<int>{4, 4, 2, 6}},
                      CpusCase{"TooFew", "2(x2)", 3, std::nullopt},
                      CpusCase{"TooMany", "2(x3)", 2, std::nullopt},
                      CpusCase{"Garbled", "2(x", 1, std::nullopt},
                      CpusCase{"Zero", "0", 1, std::nullopt},
                      CpusCase{"Empty", "", 1, std::nullopt}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(ResultsFraming, GivesBackTheDocumentAmidOtherOutput) {
  // The document holds the words of its own node's end marker inside a JSON string. They are
  // indented on their line, so they must not end the document early.
  const std::string document = "{\n  \"a\": \"--- bench-report node h2: results.json ends ---\"\n}\n";
  // The frame is tried at the very start of the output and after a line of the launcher's; "after"
  // follows it both times.
  for (const std::string& before : {std::string(), std::string("srun: warning\n")}) {
    const std::string output = before + report::framed_results("h2", document) + "after\n";
    EXPECT_EQ(report::unframed_results(output, "h2"), document) << before;
  }
  // A document without its last newline gets one; its text is kept.
  EXPECT_EQ(report::unframed_results(report::framed_results("h1", "{}"), "h1"), "{}\n");
}

TEST(ResultsFraming, FindsNothingCutShortOrForAnotherNode) {
  const std::string framed = report::framed_results("h2", "{\"runs\": []}\n");
  // The node's name is part of the match: a frame written for h2 is nothing to h3.
  EXPECT_EQ(report::unframed_results(framed, "h3"), std::nullopt);
  // The worker died before its end marker.
  EXPECT_EQ(report::unframed_results(framed.substr(0, framed.size() - 10), "h2"), std::nullopt);
  EXPECT_EQ(report::unframed_results("", "h2"), std::nullopt);
  // A marker that does not start its line is something a program printed.
  EXPECT_EQ(report::unframed_results("x" + framed, "h2"), std::nullopt);
}

TEST(WorkerPrograms, AreEveryProgramButRankTotal) {
  // An empty selection stands for all programs, less rank-total.
  const std::vector<std::string> all = report::worker_programs({});
  EXPECT_EQ(std::ranges::count(all, "rank-total"), 0);
  EXPECT_EQ(std::ranges::count(all, "seq-sum"), 1);
  // Together with the two counts above, this shows that rank-total is the one program left out.
  EXPECT_EQ(all.size(), suite::kPrograms.size() - 1);
  // Asking for rank-total by name does not bring it back. Asking for it alone gives an empty list,
  // which must not be confused with the empty request that selects everything.
  EXPECT_EQ(report::worker_programs({"omp-sum", "rank-total"}), std::vector<std::string>{"omp-sum"});
  EXPECT_EQ(report::worker_programs({"rank-total"}), std::vector<std::string>{});
}

TEST(WorkerArguments, PassOnWhatShapesTheRunAndEndWithThePlace) {
  report::WorkerSettings settings;
  // Folder, token and node name. While the name is empty, no --node-worker-name is passed.
  report::WorkerPlace place{"/shared/run/nodes", ".token-1234", ""};
  // With default settings these are the only arguments, so the same list serves as the full
  // expectation here and as the ending of the longer one below.
  const std::vector<std::string> tail{"--no-history",         "--quiet",
                                      "--node-worker-folder", "/shared/run/nodes",
                                      "--node-worker-token",  ".token-1234"};
  EXPECT_EQ(report::worker_arguments(settings, place), tail);

  // Moves each setting off its default so that its option appears. Lists are joined by commas, {1,
  // 4} becoming "1,4", and switches such as --quick stand without a value.
  settings.threads = {1, 4};
  settings.repetitions = "auto";
  settings.programs = {"seq-sum", "omp-sum"};
  settings.quick = true;
  settings.bin_dir = "/opt/bench/bin";
  settings.timeout_seconds = 90;
  settings.no_limits = true;
  settings.no_pin = true;
  std::vector<std::string> expected{"--threads", "1,4",        "--repetitions", "auto",
                                    "--only",    "seq-sum,omp-sum", "--quick",  "--bin-dir",
                                    "/opt/bench/bin", "--timeout", "90", "--no-limits",
                                    "--no-pin"};
  expected.insert(expected.end(), tail.begin(), tail.end());
  EXPECT_EQ(report::worker_arguments(settings, place), expected);

  // The name the parent knows the node by comes last, so that a host given
  // as "localhost" finds its folder under that name.
  place.node = "localhost";
  expected.insert(expected.end(), {"--node-worker-name", "localhost"});
  EXPECT_EQ(report::worker_arguments(settings, place), expected);
}

TEST(WorkerLaunch, PutsOneWorkerOnItsNodeThroughEitherLauncher) {
  const std::vector<std::string> command{"/b/bench-report", "--quick"};
  // The CPU count is optional: 16 becomes --cpus-per-task=16, and the next call, with none, leaves
  // the option out altogether.
  EXPECT_EQ(report::worker_launch({report::NodeLauncherKind::srun, {"srun"}}, "n07", 16, command),
            (std::vector<std::string>{"srun", "--nodes=1", "--ntasks=1", "--nodelist=n07",
                                      "--exact", "--cpus-per-task=16", "/b/bench-report",
                                      "--quick"}));
  EXPECT_EQ(report::worker_launch({report::NodeLauncherKind::srun, {"srun"}}, "n07",
                                  std::nullopt, command),
            (std::vector<std::string>{"srun", "--nodes=1", "--ntasks=1", "--nodelist=n07",
                                      "--exact", "/b/bench-report", "--quick"}));
  // The launcher's own arguments stay directly behind its name, ahead of what is added for the
  // worker. The count of 4 does not show up in mpirun's command, which turns binding off instead.
  EXPECT_EQ(report::worker_launch({report::NodeLauncherKind::mpirun, {"mpirun", "--mca", "x", "y"}},
                                  "h2", 4, command),
            (std::vector<std::string>{"mpirun", "--mca", "x", "y", "--host", "h2", "-np", "1",
                                      "--bind-to", "none", "/b/bench-report", "--quick"}));
}

TEST(RingLaunch, PlacesOneRankPerNodeInTheirOrder) {
  // Deliberately out of alphabetical order, so that a sorted list would fail.
  const std::vector<std::string> nodes{"h2", "h1", "h3"};
  // The number of nodes gives both --nodes and --ntasks, and one task per node spreads them out.
  // For mpirun the same placement is written as ppr:1:node, one process on each node.
  EXPECT_EQ(report::ring_launch({report::NodeLauncherKind::srun, {"srun"}}, nodes, "/b/limits-ring"),
            (std::vector<std::string>{"srun", "--mpi=pmix", "-K", "--nodes=3", "--ntasks=3",
                                      "--ntasks-per-node=1", "--nodelist=h2,h1,h3", "--exact",
                                      "/b/limits-ring"}));
  EXPECT_EQ(report::ring_launch({report::NodeLauncherKind::mpirun, {"mpirun"}}, nodes,
                                "/b/limits-ring"),
            (std::vector<std::string>{"mpirun", "--host", "h2,h1,h3", "-np", "3", "--map-by",
                                      "ppr:1:node", "--bind-to", "none", "/b/limits-ring"}));
}

TEST(NodeName, IsSlurmsWhenItHasOneElseTheHostName) {
  EXPECT_EQ(report::this_node_name({{"SLURMD_NODENAME", "n017"}}), "n017");
  // The host name differs between machines, so the test can ask only that there is one.
  EXPECT_FALSE(report::this_node_name({}).empty());
  // A variable that is set but empty counts as not set.
  EXPECT_EQ(report::this_node_name({{"SLURMD_NODENAME", ""}}), report::this_node_name({}));
}

// The three flags go in; the failure text, the source and whether a folder is kept are expected
// back.
struct OutcomeCase {
  const char* name;
  bool succeeded;
  bool shared;
  bool printed;
  const char* failure;
  const char* through;
  bool has_folder;
};

class NodeOutcomes : public ::testing::TestWithParam<OutcomeCase> {};

TEST_P(NodeOutcomes, SayHowTheWorkerEndedAndWhereItsDocumentCameFrom) {
  const OutcomeCase& c = GetParam();
  // The description of a killed worker is passed even for rows that succeeded, so those rows also
  // show that it is ignored after a success.
  const report::NodeOutcome outcome =
      report::node_outcome("h3", c.succeeded, "killed by signal 9 (Killed)", c.shared, c.printed,
                           "/run/nodes/h3");
  EXPECT_EQ(outcome.node, "h3");
  EXPECT_EQ(outcome.failure, c.failure);
  EXPECT_EQ(outcome.gathered_through, c.through);
  // The folder is reported only when a document was gathered, by either way.
  EXPECT_EQ(outcome.folder, c.has_folder ? "/run/nodes/h3" : "");
}

// A failure and a document do not exclude each other: a killed worker that left its snapshot keeps
// both its failure and its source. Where a killed worker also left no document, the two reasons
// are joined by a semicolon.
INSTANTIATE_TEST_SUITE_P(
    Cases, NodeOutcomes,
    ::testing::Values(
        OutcomeCase{"SharedFolder", true, true, false, "", "shared folder", true},
        OutcomeCase{"StandardOutput", true, false, true, "", "launcher's standard output", true},
        OutcomeCase{"KilledLeavingItsSnapshot", false, true, false, "killed by signal 9 (Killed)",
                    "shared folder", true},
        OutcomeCase{"SucceededWithoutADocument", true, false, false,
                    "no results document on standard output", "", false},
        OutcomeCase{"KilledWithoutADocument", false, false, false,
                    "killed by signal 9 (Killed); no results document on standard output", "",
                    false}),
    [](const auto& info) { return std::string(info.param.name); });

// With a plan of 30 s the estimate is 2 x 30 + 900 = 960 s. Ten time-outs of 300 s make 3000 s,
// between 960 and 4 x 960 = 3840, and stand; a thousand make 300000 s and are held to 3840. With a
// plan of 3600 s the estimate is 8100 s, far above two time-outs of 10 s, so it is the bound.
TEST(WorkerBound, CoversThePlanTwiceAndNeverCutsBelowIt) {
  using std::chrono::seconds;
  // Every run's time-out, when that is within four times the estimate
  // (twice the plan and the launcher's allowance).
  EXPECT_EQ(report::worker_bound(30.0, 10, seconds(300)), seconds(3000));
  // Many long time-outs do not stretch it past four times that.
  EXPECT_EQ(report::worker_bound(30.0, 1000, seconds(300)), seconds(4 * (60 + 900)));
  // Time-outs below the estimate leave the estimate.
  EXPECT_EQ(report::worker_bound(3600.0, 2, seconds(10)), seconds(7200 + 900));
}

}  // namespace
