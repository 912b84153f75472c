#include <gtest/gtest.h>

#include <chrono>
#include <memory>
#include <optional>
#include <regex>
#include <thread>
#include <string>
#include <vector>

#include "program_output.hpp"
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
  void expect_no_processes_left() const {
    std::vector<std::string> left;
    for (int look = 0; look < 50; ++look) {
      left = cluster_->processes_left();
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

}  // namespace
