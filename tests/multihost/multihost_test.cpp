#include <gtest/gtest.h>

#include <chrono>
#include <memory>
#include <optional>
#include <regex>
#include <thread>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include <filesystem>
#include <fstream>
#include <sstream>

#include "program_output.hpp"
#include "report/nodes/node_report.hpp"
#include "report/records/ring_document.hpp"
#include "test_cluster.hpp"

namespace {

// Every mpirun here must end by itself within this bound, failing or not;
// run_child kills it (and its process group) when it does not.
constexpr std::chrono::seconds kBound{60};

// Makes a cluster of `hosts` hosts for one test, or skips the test with the
// reason this machine cannot have one. The cluster is removed when the
// fixture goes, whether the test passed or failed.
class ClusterTest : public ::testing::Test {
 protected:
  void make_cluster(int hosts) {
    const std::string reason = TestCluster::unavailable_reason();
    if (!reason.empty()) GTEST_SKIP() << reason;
    cluster_ = std::make_unique<TestCluster>(hosts);
  }

  // After a job has ended, none of its daemons or ranks may still run on a
  // host: a leftover is a job that did not really end.
  // A delayed link's vde processes in the switch namespace belong to the
  // cluster, not to a job: `but_the_switch` leaves them out.
  void expect_no_processes_left(bool but_the_switch = false) const {
    std::vector<std::string> left;
    for (int look = 0; look < 50; ++look) {
      left = cluster_->processes_left();
      if (but_the_switch) {
        std::erase_if(left, [&](const std::string& line) {
          return line.starts_with(cluster_->run_name() + "-sw: ");
        });
      }
      if (left.empty()) return;
      std::this_thread::sleep_for(std::chrono::milliseconds(100));
    }
    ADD_FAILURE() << "still running after mpirun ended: " << ::testing::PrintToString(left);
  }

  std::unique_ptr<TestCluster> cluster_;
};

// The agent, called the way mpirun calls ssh.
struct AgentCall {
  const char* name;
  std::vector<std::string> args;
  int status;
  std::string out;  // the whole of standard output, for status 0
  const char* err;  // a part of standard error, for status 255
};

class LaunchAgent : public ClusterTest, public ::testing::WithParamInterface<AgentCall> {};

TEST_P(LaunchAgent, RunsTheCommandInTheNamedHostLikeSsh) {
  make_cluster(3);
  if (IsSkipped()) return;
  const AgentCall& call = GetParam();
  ChildRequest request;
  request.argv = {NETNS_AGENT_PATH};
  request.argv.insert(request.argv.end(), call.args.begin(), call.args.end());
  cluster_->prepare_environment(request);
  request.set_env["OMPI_MCA_btl"] = "self";  // must not reach the host
  request.timeout = kBound;
  const ChildResult result = run_child(request);
  ASSERT_TRUE(result.exited) << describe_end(result);
  EXPECT_EQ(result.exit_status, call.status) << result.out << result.err;
  if (call.status == 0) {
    EXPECT_EQ(result.out, call.out);
    EXPECT_EQ(result.err, "");
  } else {
    EXPECT_NE(result.err.find(call.err), std::string::npos) << result.err;
  }
}

INSTANTIATE_TEST_SUITE_P(
    Calls, LaunchAgent,
    ::testing::Values(
        // The host's own name and its address on the test network, from a
        // command line that a shell expands there.
        AgentCall{"ExpandsTheCommandInTheHost", {"h3", "echo $(hostname) $(hostname -I)"}, 0,
                  "h3 10.213.47.13\n", ""},
        AgentCall{"JoinsTheWordsLikeSsh", {"h1", "echo", "a", "'b  c'", "$((6 * 7))"}, 0,
                  "a b  c 42\n", ""},
        AgentCall{"SkipsSshOptionsAndTheirValues",
                  {"-x", "-o", "BatchMode=yes", "-p", "22", "-l", "root", "h2", "hostname"}, 0,
                  "h2\n", ""},
        AgentCall{"StartsAFreshEnvironment", {"h1", "echo ${OMPI_MCA_btl:-unset}"}, 0,
                  "unset\n", ""},
        AgentCall{"RefusesAHostNotInTheRun", {"h4", "hostname"}, 255, "",
                  "Could not resolve hostname h4"},
        AgentCall{"RefusesTheHead", {"head", "hostname"}, 255, "", "Could not resolve hostname head"},
        AgentCall{"RefusesACallWithoutACommand", {"h1"}, 255, "", "usage"}),
    [](const auto& info) { return std::string(info.param.name); });

// A job's shape: `hosts` hosts of the cluster with `slots` ranks each.
struct Layout {
  const char* name;
  int hosts;
  int slots;
  int ranks() const { return hosts * slots; }
  std::vector<HostSlots> host_file() const {
    std::vector<HostSlots> file;
    for (int h = 1; h <= hosts; ++h) file.push_back({"h" + std::to_string(h), slots});
    return file;
  }
};

std::string host_name(int host) { return "h" + std::to_string(host); }

class AcrossHosts : public ClusterTest, public ::testing::WithParamInterface<Layout> {
 protected:
  void SetUp() override { make_cluster(GetParam().hosts); }
};

// mpirun fills each host's slots in host file order, so rank r runs on host
// h(r / slots + 1). Each rank reports the host it runs on, as its namespace
// sees it: a launch that ran everything on one host would show it here.
TEST_P(AcrossHosts, EachRankRunsInTheNamespaceOfItsHost) {
  const Layout& layout = GetParam();
  const ChildResult run = cluster_->mpirun(layout.host_file(), layout.ranks(),
                                           {"sh", "-c", "echo $(hostname) $(hostname -I)"}, kBound);
  ASSERT_TRUE(run.exited) << describe_end(run) << "\n" << run.err;
  EXPECT_EQ(run.exit_status, 0) << run.err;
  EXPECT_EQ(run.err, "");
  const RankLines ranks = lines_by_rank(split_lines(run.out), layout.ranks());
  EXPECT_EQ(ranks.faults, std::vector<std::string>{});
  for (int rank = 0; rank < layout.ranks(); ++rank) {
    const int host = rank / layout.slots + 1;
    const auto own = ranks.by_rank.find(rank);
    ASSERT_NE(own, ranks.by_rank.end()) << "rank " << rank << " printed nothing";
    EXPECT_EQ(own->second, std::vector<std::string>{"h" + std::to_string(host) + " 10.213.47." +
                                                    std::to_string(10 + host)})
        << "rank " << rank;
  }
  expect_no_processes_left();
}

#ifdef RANK_TOTAL_PATH
TEST_P(AcrossHosts, RankTotalPrintsTheTotalAndTwoLinesPerRank) {
  const Layout& layout = GetParam();
  const ChildResult run = cluster_->mpirun(layout.host_file(), layout.ranks(), {RANK_TOTAL_PATH}, kBound);
  ASSERT_TRUE(run.exited) << describe_end(run) << "\n" << run.err;
  EXPECT_EQ(run.exit_status, 0) << run.err;
  EXPECT_EQ(run.err, "");
  EXPECT_EQ(read_run(suite::Program::rank_total, run.out, layout.ranks(), true).faults,
            std::vector<std::string>{})
      << run.out;
  expect_no_processes_left();
}
#endif

INSTANTIATE_TEST_SUITE_P(Layouts, AcrossHosts,
                         ::testing::Values(Layout{"TwoHostsTwoRanksEach", 2, 2},
                                           Layout{"ThreeHostsOneRankEach", 3, 1}),
                         [](const auto& info) { return std::string(info.param.name); });

// A host of the job that mpirun cannot reach. `end` is which end of its link
// goes down ("link": the host's own eth0, so it has no route to the head at
// all; "port": its port on the bridge, so its eth0 loses carrier and its
// packets go nowhere), or empty for a host with no namespace at all.
struct Unreachable {
  const char* name;
  Layout layout;
  const char* host;
  const char* end;
};

class UnreachableHost : public ClusterTest, public ::testing::WithParamInterface<Unreachable> {};

#ifdef RANK_TOTAL_PATH
#define FAULT_PROGRAM RANK_TOTAL_PATH
#else
#define FAULT_PROGRAM "hostname"
#endif

TEST_P(UnreachableHost, EndsTheJobWithOpenMpisMessageAndNonZeroStatus) {
  const Unreachable& fault = GetParam();
  // The host with no namespace is one host past those the cluster has.
  make_cluster(fault.end[0] == '\0' ? fault.layout.hosts - 1 : fault.layout.hosts);
  if (IsSkipped()) return;
  if (fault.end[0] != '\0') cluster_->set_link(fault.host, fault.end, false);

  const ChildResult run =
      cluster_->mpirun(fault.layout.host_file(), fault.layout.ranks(), {FAULT_PROGRAM}, kBound);
  EXPECT_FALSE(run.timed_out) << "mpirun still waiting after " << kBound.count() << " s";
  ASSERT_TRUE(run.exited) << describe_end(run) << "\n" << run.err;
  EXPECT_NE(run.exit_status, 0);
  EXPECT_NE(run.err.find("ORTE was unable to reliably start one or more daemons"), std::string::npos)
      << run.err;
  // A message names the host that failed: the daemon's own for one that
  // started but could not call back (it reaches mpirun's standard output
  // through the agent), the agent's (as ssh's would) for a host it could not
  // enter.
  const std::string names_host = fault.end[0] != '\0'
                                     ? std::string("Local host: +") + fault.host + "\n"
                                     : std::string("Could not resolve hostname ") + fault.host;
  EXPECT_TRUE(std::regex_search(run.out + run.err, std::regex(names_host))) << run.out << run.err;
  EXPECT_EQ(run.out.find("Total Sum"), std::string::npos) << run.out;
  expect_no_processes_left();
}

INSTANTIATE_TEST_SUITE_P(
    Faults, UnreachableHost,
    ::testing::Values(Unreachable{"FirstHostLinkDown", {"", 2, 2}, "h1", "link"},
                      Unreachable{"LastHostLinkDown", {"", 3, 1}, "h3", "link"},
                      Unreachable{"FirstHostPortDown", {"", 2, 2}, "h1", "port"},
                      Unreachable{"LastHostPortDown", {"", 3, 1}, "h3", "port"},
                      Unreachable{"HostWithoutNamespace", {"", 3, 1}, "h3", ""}),
    [](const auto& info) { return std::string(info.param.name); });

#ifdef LIMITS_RING_PATH
// ---- limits-ring over the hosts, one rank each ----------------------------

// Its short form: a ring of 20 ms links takes a second or two per link.
const std::vector<std::string> kQuickRing{LIMITS_RING_PATH, "--quick"};

// Rank 0's document from a run of limits-ring over hosts h1 .. h`hosts`,
// checked for what the per-node runner reads: one line, the links of the
// ring by host name (h1 to h2, ..., the last back to h1; one link for two
// hosts) and their ranks. No rank may print anything else.
std::optional<report::RingLatency> ring_over(const TestCluster& cluster, int hosts) {
  const Layout layout{"", hosts, 1};
  const ChildResult run = cluster.mpirun(layout.host_file(), hosts, kQuickRing, kBound);
  EXPECT_TRUE(run.exited) << describe_end(run) << "\n" << run.err;
  EXPECT_EQ(run.exit_status, 0) << run.err;
  EXPECT_EQ(run.err, "");
  const RankLines ranks = lines_by_rank(split_lines(run.out), hosts);
  EXPECT_EQ(ranks.faults, std::vector<std::string>{});
  EXPECT_EQ(ranks.by_rank.size(), 1u) << run.out;
  const auto zero = ranks.by_rank.find(0);
  if (zero == ranks.by_rank.end() || zero->second.size() != 1) {
    ADD_FAILURE() << "rank 0 printed other than one line:\n" << run.out;
    return std::nullopt;
  }
  std::string error;
  auto ring = report::parse_ring_document(zero->second.front(), error);
  EXPECT_TRUE(ring.has_value()) << error << "\n" << zero->second.front();
  if (!ring) return std::nullopt;
  const auto doc = nlohmann::json::parse(zero->second.front());
  EXPECT_EQ(doc.at("ranks"), hosts);
  const std::size_t links = hosts == 2 ? 1 : static_cast<std::size_t>(hosts);
  EXPECT_EQ(ring->links.size(), links);
  for (std::size_t i = 0; i < std::min(links, ring->links.size()); ++i) {
    const int from = static_cast<int>(i) + 1;
    const int to = from % hosts + 1;
    EXPECT_EQ(ring->links[i].from, host_name(from)) << "link " << i;
    EXPECT_EQ(ring->links[i].to, host_name(to)) << "link " << i;
    EXPECT_EQ(doc.at("links")[i].at("from_rank"), from - 1) << "link " << i;
    EXPECT_EQ(doc.at("links")[i].at("to_rank"), to - 1) << "link " << i;
  }
  return ring;
}

class RingAcrossHosts : public ClusterTest, public ::testing::WithParamInterface<int> {};

TEST_P(RingAcrossHosts, NamesEachLinkByItsHostsInRingOrder) {
  make_cluster(GetParam());
  if (IsSkipped()) return;
  const auto ring = ring_over(*cluster_, GetParam());
  ASSERT_TRUE(ring.has_value());
  for (const report::LinkLatency& link : ring->links) {
    EXPECT_GE(link.trial_one_way_us.size(), 3u) << link.from << " to " << link.to;
  }
  expect_no_processes_left();
}

INSTANTIATE_TEST_SUITE_P(Hosts, RingAcrossHosts, ::testing::Values(2, 3, 4));

// One host's link delayed both ways by `delay_ms`.
struct DelayedHost {
  const char* name;
  int hosts;
  int delayed;  // the host whose link is delayed
};

class DelayedRing : public ClusterTest, public ::testing::WithParamInterface<DelayedHost> {
 protected:
  static constexpr int kDelayMs = 20;
  void SetUp() override {
    const std::string reason = TestCluster::delay_unavailable_reason();
    if (!reason.empty()) GTEST_SKIP() << reason;
    make_cluster(GetParam().hosts);
  }
};

// The two links that cross the delayed host's link take the delay each way
// (so a one-way latency of at least the delay); the rest stay far below it,
// on a machine as busy as it may be. The bounds are on what the probe
// measured, never on how long the test took.
TEST_P(DelayedRing, ShowsBothLinksOfTheDelayedHostAndOnlyThose) {
  const DelayedHost& delayed = GetParam();
  cluster_->delay_link(host_name(delayed.delayed), kDelayMs);
  const auto ring = ring_over(*cluster_, delayed.hosts);
  ASSERT_TRUE(ring.has_value());
  const std::string host = host_name(delayed.delayed);
  int slow_links = 0;
  for (const report::LinkLatency& link : ring->links) {
    SCOPED_TRACE(link.from + " to " + link.to);
    if (link.from == host || link.to == host) {
      ++slow_links;
      EXPECT_GE(link.median_one_way_us, kDelayMs * 1000.0);
      EXPECT_GE(link.first_one_way_us, kDelayMs * 1000.0);
    } else {
      EXPECT_LT(link.median_one_way_us, kDelayMs * 1000.0 / 4);
    }
  }
  EXPECT_EQ(slow_links, 2);
  expect_no_processes_left(true);
}

INSTANTIATE_TEST_SUITE_P(
    Hosts, DelayedRing,
    ::testing::Values(DelayedHost{"SecondOfThree", 3, 2}, DelayedHost{"FirstOfFour", 4, 1},
                      DelayedHost{"ThirdOfFour", 4, 3}),
    [](const auto& info) { return std::string(info.param.name); });

// From the probe to the first screen of a run on every node: the ring
// measured over five hosts with h3's link delayed, read by bench-report's
// parser and judged by the node report, names exactly the two links
// through h3 as slow. Five hosts, so that the two slow links are fewer than
// the others and the links' median stays that of a healthy link (with
// three hosts the delayed links would be two of three, and the median
// theirs).
TEST_F(ClusterTest, TheNodeSummaryNamesTheLinksThroughADelayedHost) {
  const std::string reason = TestCluster::delay_unavailable_reason();
  if (!reason.empty()) GTEST_SKIP() << reason;
  make_cluster(5);
  if (IsSkipped()) return;
  cluster_->delay_link("h3", 20);
  auto ring = ring_over(*cluster_, 5);
  ASSERT_TRUE(ring.has_value());
  report::NodeRun run;
  run.ring = std::move(*ring);
  const report::Table summary = report::node_summary_table(report::analyse_node_run(run));
  std::vector<std::string> slow;
  for (const auto& row : summary.rows) {
    if (row.size() > 1 && row[1] == "slow link") slow.push_back(row[0]);
  }
  EXPECT_EQ(slow, (std::vector<std::string>{"h2 -> h3", "h3 -> h4"}))
      << ::testing::PrintToString(summary.rows);
  expect_no_processes_left(true);
}

// What `test-hosts delay` refuses, each with its message and status 1: a
// host the run does not have, the head (not a host of the job), a delay
// out of range, and a link delayed already (a second hub on the same port
// would loop frames between the bridges).
struct DelayRefusal {
  const char* name;
  const char* host;
  const char* ms;
  const char* message;  // with RUN for the run's name
};

class DelayRefusals : public ClusterTest, public ::testing::WithParamInterface<DelayRefusal> {};

TEST_P(DelayRefusals, SayWhyAndChangeNothing) {
  const std::string reason = TestCluster::delay_unavailable_reason();
  if (!reason.empty()) GTEST_SKIP() << reason;
  make_cluster(2);
  if (IsSkipped()) return;
  cluster_->delay_link("h1", 5);
  const auto processes_before = cluster_->processes_left();
  ChildRequest request;
  request.argv = {TEST_HOSTS_PATH, "delay", cluster_->run_name(), GetParam().host, GetParam().ms};
  request.timeout = kBound;
  const ChildResult refused = run_child(request);
  ASSERT_TRUE(refused.exited) << describe_end(refused);
  EXPECT_EQ(refused.exit_status, 1);
  std::string message = GetParam().message;
  if (const auto run = message.find("RUN"); run != std::string::npos) {
    message.replace(run, 3, cluster_->run_name());
  }
  EXPECT_EQ(refused.err, "test-hosts: " + message + "\n");
  EXPECT_EQ(cluster_->processes_left(), processes_before);
}

INSTANTIATE_TEST_SUITE_P(
    Arguments, DelayRefusals,
    ::testing::Values(DelayRefusal{"HostNotInTheRun", "h3", "20", "no host h3 in run RUN"},
                      DelayRefusal{"TheHead", "head", "20", "no host head in run RUN"},
                      DelayRefusal{"NoDelay", "h2", "0", "delay must be 1..10000 ms"},
                      DelayRefusal{"NotANumber", "h2", "20ms", "delay must be 1..10000 ms"},
                      DelayRefusal{"DelayedTwice", "h1", "20",
                                   "the link of h1 in run RUN is delayed already"}),
    [](const auto& info) { return std::string(info.param.name); });

// Whether process `pid` is gone: no such process, or a zombie waiting for
// its parent (it holds no socket or device any more).
bool process_gone(const std::string& pid) {
  std::ifstream status("/proc/" + pid + "/status");
  std::string line;
  while (std::getline(status, line)) {
    if (line.starts_with("State:")) return line.find('Z') != std::string::npos;
  }
  return true;
}

// Taking the cluster down takes its delay down too: the vde processes, the
// taps and bridges (in the switch namespace, gone with it) and the folder
// of the switch's socket and logs.
TEST(DelayedLink, LeavesNothingBehindOnceTheClusterIsDown) {
  for (const std::string& reason :
       {TestCluster::unavailable_reason(), TestCluster::delay_unavailable_reason()}) {
    if (!reason.empty()) GTEST_SKIP() << reason;
  }
  auto cluster = std::make_unique<TestCluster>(2);
  const std::string run = cluster->run_name();
  cluster->delay_link("h1", 5);
  std::vector<std::string> vde_pids;
  for (const std::string& line : cluster->processes_left()) {
    if (!line.starts_with(run + "-sw: ")) continue;
    std::istringstream words(line.substr(run.size() + 5));
    for (std::string pid; words >> pid;) vde_pids.push_back(pid);
  }
  // The hub, wirefilter and the never-ending input wirefilter reads.
  EXPECT_GE(vde_pids.size(), 3u);
  const std::filesystem::path delay_folder = std::filesystem::path("/run/test-hosts") / run;
  EXPECT_TRUE(std::filesystem::exists(delay_folder / "h1"));

  cluster.reset();
  for (const std::string& pid : vde_pids) {
    EXPECT_TRUE(process_gone(pid)) << "process " << pid << " of the delay still runs";
  }
  EXPECT_FALSE(std::filesystem::exists(delay_folder)) << delay_folder;
  EXPECT_FALSE(std::filesystem::exists("/run/netns/" + run + "-sw"));
}
#endif

}  // namespace
