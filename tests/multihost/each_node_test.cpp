#include <gtest/gtest.h>
#include <sys/stat.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <functional>
#include <future>
#include <signal.h>
#include <algorithm>
#include <memory>
#include <nlohmann/json.hpp>
#include <optional>
#include <regex>
#include <string>
#include <thread>
#include <vector>

#include "program_output.hpp"
#include "slurm_cluster.hpp"
#include "test_cluster.hpp"

// bench-report --each-node on the test clusters: a worker per node at once,
// their documents gathered through the shared folder or the launcher's
// standard output, one node slowed by stand-ins and one killed mid-run.

namespace {

// Each run here is three nodes' quick runs of two programs side by side.
constexpr std::chrono::seconds kBound{180};

// The two sums, three times each at teams 1 and 2: enough repetitions for
// the nodes' medians to be compared, in well under a minute.
const std::vector<std::string> kWorkerOptions{"--quick", "--repetitions", "3", "--only",
                                              "seq-sum,omp-sum", "--no-limits"};

// What a stand-in does on one host in place of what it does on the others.
enum class OnHost {
  slow,  // prints twice the seconds the others print
  kill,  // SIGKILL to the worker that started it, as a crash of the worker
};

// The seconds every stand-in prints in place of the real program's, and
// twice that on the slowed host: figures that do not depend on how busy the
// machine is, so the verdict does not either. A run's fill alone takes
// longer, so no printed time exceeds the run's wall time.
constexpr const char* kPrintedSeconds = "0.050000";
constexpr const char* kSlowedSeconds = "0.100000";

// A folder of stand-ins named like the real sums, for --bin-dir: each runs
// the real program, keeps its sum's digits (so the sums validate as they
// are) and prints kPrintedSeconds as its time, except on `host`, where it
// does `what`. Slowing the printed figure leaves the node's class and the
// machine as they are.
std::filesystem::path make_stand_ins(const std::filesystem::path& folder, const std::string& host,
                                     OnHost what) {
  std::filesystem::create_directories(folder);
  for (const auto& [name, real] : {std::pair{"seq-sum", SEQ_SUM_PATH}, std::pair{"omp-sum", OMP_SUM_PATH}}) {
    const std::filesystem::path script = folder / name;
    std::ofstream out(script);
    out << "#!/bin/bash\n"
        << "set -o pipefail\n"
        << "seconds=" << kPrintedSeconds << "\n"
        << "if [ \"$(hostname)\" = " << host << " ]; then\n";
    if (what == OnHost::kill) {
      out << "  kill -KILL $PPID\n  sleep 30\n";
    } else {
      out << "  seconds=" << kSlowedSeconds << "\n";
    }
    // "Parallel sum: 50001084.285736, Time: 0.031234 seconds" keeps its sum.
    out << "fi\n"
        << real << " \"$@\" | sed -E \"s/Time: [0-9.]+ seconds/Time: $seconds seconds/\"\n";
    out.close();
    std::filesystem::permissions(script, std::filesystem::perms::owner_all,
                                 std::filesystem::perm_options::add);
  }
  return folder;
}

nlohmann::json read_json(const std::filesystem::path& file) {
  return nlohmann::json::parse(read_text_file(file), nullptr, /*allow_exceptions=*/false);
}

// The one run folder bench-report made under `out`.
std::optional<std::filesystem::path> only_result_folder(const std::filesystem::path& out) {
  std::vector<std::filesystem::path> folders;
  std::error_code error;
  for (const auto& entry : std::filesystem::directory_iterator(out, error)) {
    if (!entry.path().filename().string().starts_with("history.sqlite")) folders.push_back(entry.path());
  }
  if (folders.size() != 1) return std::nullopt;
  return folders.front();
}

// The entry of `node` in nodes.json.
nlohmann::json node_entry(const nlohmann::json& nodes, const std::string& node) {
  for (const auto& entry : nodes.value("nodes", nlohmann::json::array())) {
    if (entry.value("node", "") == node) return entry;
  }
  return nlohmann::json();
}

// The verdict of `node`'s omp-sum figure in nodes.json.
std::string omp_sum_verdict(const nlohmann::json& nodes, const std::string& node) {
  for (const auto& figure : node_entry(nodes, node).value("figures", nlohmann::json::array())) {
    if (figure.value("figure", "") == "omp_sum_median") return figure.value("verdict", "");
  }
  return "(no omp-sum figure)";
}

// The first screen of the report: its summary, up to the first blank line.
std::string first_screen(const std::string& out) { return out.substr(0, out.find("\n\n")); }

// The first screen's rows without the notes under them (indented by two
// blanks), which may name every node, e.g. when each node's run was busy.
std::string first_screen_rows(const std::string& out) {
  std::string rows;
  for (const std::string& line : split_lines(first_screen(out))) {
    if (!line.starts_with("  ")) rows += line + "\n";
  }
  return rows;
}

class EachNodeUnderSlurm : public ::testing::Test {
 protected:
  void SetUp() override {
    const std::string reason = SlurmCluster::unavailable_reason();
    if (!reason.empty()) GTEST_SKIP() << reason;
    cluster_ = std::make_unique<SlurmCluster>(3, 2);
  }

  // bench-report --each-node inside `salloc` over the three nodes.
  ChildResult each_node(const std::filesystem::path& out, const std::filesystem::path& bin,
                        std::vector<std::string> options = kWorkerOptions) const {
    // Two CPUs of each node in the job: the workers' teams are 1 and 2.
    std::vector<std::string> argv{"salloc", "--nodes=3", "--ntasks-per-node=1",
                                  "--cpus-per-task=2", "--time=5", BENCH_REPORT_PATH,
                                  "--each-node", "--bin-dir", bin.string(), "--out", out.string()};
    argv.insert(argv.end(), options.begin(), options.end());
    return cluster_->on_head(argv, kBound);
  }

  // Slurm reaps a step's processes after srun has returned: look again for
  // a while before calling anything left behind.
  void expect_nothing_left() const {
    std::vector<std::string> left;
    for (int look = 0; look < 100; ++look) {
      left = cluster_->job_processes_left();
      if (left.empty()) return;
      std::this_thread::sleep_for(std::chrono::milliseconds(100));
    }
    ADD_FAILURE() << "still running after the run ended: " << ::testing::PrintToString(left);
  }

  std::unique_ptr<SlurmCluster> cluster_;
};

TEST_F(EachNodeUnderSlurm, GathersEveryNodeAndNamesTheSlowedOneOnTheFirstScreen) {
  const std::filesystem::path out = cluster_->folder() / "results";
  const ChildResult run =
      each_node(out, make_stand_ins(cluster_->folder() / "stand-ins", "h2", OnHost::slow));
  ASSERT_TRUE(run.exited) << describe_end(run) << "\n" << run.err;
  EXPECT_EQ(run.exit_status, 0) << run.out << run.err << cluster_->log_tails();

  const auto folder = only_result_folder(out);
  ASSERT_TRUE(folder.has_value()) << "not one run folder in " << out << "\n" << run.out << run.err;
  for (const char* node : {"h1", "h2", "h3"}) {
    const nlohmann::json results = read_json(*folder / "nodes" / node / "results.json");
    ASSERT_FALSE(results.is_discarded()) << node << "'s results.json is not JSON";
    EXPECT_EQ(results["validation"]["passed"], true) << node;
    EXPECT_TRUE(std::filesystem::exists(*folder / "nodes" / node / "report.md")) << node;
  }
  const nlohmann::json nodes = read_json(*folder / "nodes.json");
  ASSERT_FALSE(nodes.is_discarded()) << "nodes.json is not JSON";
  for (const char* node : {"h1", "h2", "h3"}) {
    EXPECT_EQ(node_entry(nodes, node).value("gathered_through", ""), "shared folder") << node;
    EXPECT_TRUE(node_entry(nodes, node)["failure"].is_null()) << node;
  }
  EXPECT_EQ(omp_sum_verdict(nodes, "h2"), "odd") << nodes.dump(2);
  EXPECT_EQ(omp_sum_verdict(nodes, "h1"), "in line") << nodes.dump(2);
  EXPECT_EQ(omp_sum_verdict(nodes, "h3"), "in line") << nodes.dump(2);

  // The first screen names h2 with its omp-sum figure, and no other node.
  const std::string screen = first_screen_rows(run.out);
  EXPECT_TRUE(std::regex_search(screen, std::regex("\nh2 +odd +omp-sum t=2 [0-9.]+ s, ")))
      << screen;
  EXPECT_EQ(screen.find("h1"), std::string::npos) << screen;
  EXPECT_EQ(screen.find("h3"), std::string::npos) << screen;

  const std::string report = read_text_file(*folder / "report.md");
  EXPECT_NE(report.find("[nodes/h2/report.md](nodes/h2/report.md)"), std::string::npos) << report;
  EXPECT_NE(report.find("Words and formulas"), std::string::npos) << report;
  // The same report as one page, its summary a heading of the page.
  const std::string page = read_text_file(*folder / "report.html");
  EXPECT_NE(page.find("Nodes: 3 nodes in 1 class measured"), std::string::npos) << page;
  // Each node's run is in the history as a run of its own, the node its host.
  for (const char* node : {"h1", "h2", "h3"}) {
    ChildRequest history;
    history.argv = {BENCH_REPORT_PATH, "history", "--history", (out / "history.sqlite").string(),
                    "--host", node, "--program", "omp-sum"};
    const ChildResult listed = run_child(history);
    EXPECT_TRUE(std::regex_search(
        listed.out, std::regex(std::string("\n[0-9T:+-]+ +") + node + " +complete +omp-sum ")))
        << node << "\n" << listed.out << listed.err;
  }
  // No token is left behind for a later run to mistake for its own.
  for (const auto& entry : std::filesystem::directory_iterator(*folder / "nodes")) {
    EXPECT_FALSE(entry.path().filename().string().starts_with(".token")) << entry.path();
  }
  expect_nothing_left();
}

TEST_F(EachNodeUnderSlurm, NamesAKilledWorkerAndStillReportsTheOthers) {
  const std::filesystem::path out = cluster_->folder() / "results";
  const ChildResult run =
      each_node(out, make_stand_ins(cluster_->folder() / "stand-ins", "h3", OnHost::kill));
  ASSERT_TRUE(run.exited) << describe_end(run) << "\n" << run.err;
  EXPECT_EQ(run.exit_status, 1) << run.out << run.err;
  // srun's status for a task killed by signal 9: 128 + 9.
  EXPECT_NE(run.err.find("bench-report: h3 failed: exit status 137"), std::string::npos) << run.err;

  const auto folder = only_result_folder(out);
  ASSERT_TRUE(folder.has_value()) << "not one run folder in " << out << "\n" << run.err;
  const nlohmann::json nodes = read_json(*folder / "nodes.json");
  ASSERT_FALSE(nodes.is_discarded()) << "nodes.json is not JSON";
  const nlohmann::json h3 = node_entry(nodes, "h3");
  ASSERT_TRUE(h3["failure"].is_string()) << nodes.dump(2);
  EXPECT_EQ(h3["failure"], "exit status 137");
  EXPECT_EQ(h3.value("verdict", ""), "failed") << nodes.dump(2);
  for (const char* node : {"h1", "h2"}) {
    EXPECT_TRUE(node_entry(nodes, node)["failure"].is_null()) << node << nodes.dump(2);
    EXPECT_NE(omp_sum_verdict(nodes, node), "missing") << node;
    EXPECT_TRUE(std::filesystem::exists(*folder / "nodes" / node / "results.json")) << node;
  }
  EXPECT_NE(first_screen(run.out).find("h3"), std::string::npos) << run.out;
  expect_nothing_left();
}

TEST_F(EachNodeUnderSlurm, GathersEveryNodeThroughStandardOutputWithoutASharedFolder) {
  // Each node binds a folder of its own over node_tmp: the workers cannot
  // see the parent's token there.
  const std::filesystem::path out = cluster_->node_tmp() / "results";
  const ChildResult run =
      each_node(out, make_stand_ins(cluster_->folder() / "stand-ins", "h2", OnHost::slow));
  ASSERT_TRUE(run.exited) << describe_end(run) << "\n" << run.err;
  EXPECT_EQ(run.exit_status, 0) << run.out << run.err << cluster_->log_tails();
  const auto folder = only_result_folder(out);
  ASSERT_TRUE(folder.has_value()) << "not one run folder in " << out << "\n" << run.err;
  const nlohmann::json nodes = read_json(*folder / "nodes.json");
  ASSERT_FALSE(nodes.is_discarded()) << "nodes.json is not JSON";
  for (const char* node : {"h1", "h2", "h3"}) {
    EXPECT_EQ(node_entry(nodes, node).value("gathered_through", ""), "launcher's standard output")
        << node;
    const nlohmann::json results = read_json(*folder / "nodes" / node / "results.json");
    ASSERT_FALSE(results.is_discarded()) << node << "'s results.json is not JSON";
    EXPECT_EQ(results["validation"]["passed"], true) << node;
  }
  EXPECT_EQ(omp_sum_verdict(nodes, "h2"), "odd") << nodes.dump(2);
  // The workers' private folders are gone from the nodes.
  for (const char* node : {"h1", "h2", "h3"}) {
    std::error_code error;
    for (const auto& entry : std::filesystem::directory_iterator(cluster_->node_tmp_of(node), error)) {
      EXPECT_FALSE(entry.path().filename().string().starts_with("bench-report-node")) << entry.path();
    }
  }
  expect_nothing_left();
}

// The pid of the bench-report whose command line holds `word`, or 0: the
// parent this test started, under salloc on the head (the namespaces share
// one pid space with the test).
int bench_report_with(const std::string& word) {
  std::error_code error;
  for (const auto& entry : std::filesystem::directory_iterator("/proc", error)) {
    const std::string name = entry.path().filename().string();
    if (name.find_first_not_of("0123456789") != std::string::npos) continue;
    std::string command = read_text_file(entry.path() / "cmdline");
    std::replace(command.begin(), command.end(), '\0', ' ');
    if (command.starts_with(std::string(BENCH_REPORT_PATH) + " --each-node") &&
        command.find(word) != std::string::npos) {
      return std::stoi(name);
    }
  }
  return 0;
}

TEST_F(EachNodeUnderSlurm, SigtermToTheParentEndsEveryWorkerAndReportsWhatArrived) {
  const std::filesystem::path out = cluster_->folder() / "interrupted";
  // Rounds enough to be running still when the signal comes.
  std::future<ChildResult> running = std::async(std::launch::async, [&] {
    return each_node(out, make_stand_ins(cluster_->folder() / "stand-ins", "none", OnHost::slow),
                     {"--quick", "--repetitions", "40", "--only", "seq-sum,omp-sum",
                      "--no-limits"});
  });
  // Once every worker has written its first snapshot.
  int parent = 0;
  for (int look = 0; look < 600; ++look) {
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
    const auto folder = only_result_folder(out);
    bool started = folder.has_value();
    for (const char* node : {"h1", "h2", "h3"}) {
      started = started && std::filesystem::exists(*folder / "nodes" / node / "results.json");
    }
    if (started && (parent = bench_report_with(out.string())) != 0) break;
  }
  ASSERT_NE(parent, 0) << "the workers did not start";
  ASSERT_EQ(kill(parent, SIGTERM), 0);
  const ChildResult run = running.get();
  ASSERT_TRUE(run.exited) << describe_end(run) << "\n" << run.err;
  EXPECT_EQ(run.exit_status, 128 + SIGTERM) << run.out << run.err;
  EXPECT_NE(run.err.find("bench-report: interrupted by signal 15; reported what the nodes sent"),
            std::string::npos)
      << run.err;
  const auto folder = only_result_folder(out);
  ASSERT_TRUE(folder.has_value());
  const nlohmann::json nodes = read_json(*folder / "nodes.json");
  ASSERT_FALSE(nodes.is_discarded()) << "nodes.json is not JSON";
  for (const char* node : {"h1", "h2", "h3"}) {
    const nlohmann::json entry = node_entry(nodes, node);
    EXPECT_EQ(entry.value("failure", nlohmann::json()).is_string() ? entry["failure"].get<std::string>() : "",
              "stopped on request")
        << node;
    EXPECT_EQ(entry.value("has_document", false), true) << node;
  }
  expect_nothing_left();
}

// With the machine's limits: each worker measures its node's ceilings, and
// after the workers limits-ring times each link of the ring h1, h2, h3.
TEST_F(EachNodeUnderSlurm, MeasuresTheRingOfTheNodesAfterTheWorkers) {
  const std::filesystem::path bin =
      make_stand_ins(cluster_->folder() / "stand-ins", "h2", OnHost::slow);
  for (const auto& [name, real] : {std::pair{"bench-limits", BENCH_LIMITS_PATH},
                                   std::pair{"limits-team-start", LIMITS_TEAM_START_PATH},
                                   std::pair{"limits-ring", LIMITS_RING_PATH}}) {
    std::filesystem::create_symlink(real, bin / name);
  }
  const std::filesystem::path out = cluster_->folder() / "results";
  const ChildResult run = each_node(out, bin, {"--quick", "--only", "seq-sum,omp-sum"});
  ASSERT_TRUE(run.exited) << describe_end(run) << "\n" << run.err;
  EXPECT_EQ(run.exit_status, 0) << run.out << run.err << cluster_->log_tails();
  const auto folder = only_result_folder(out);
  ASSERT_TRUE(folder.has_value()) << "not one run folder in " << out << "\n" << run.err;
  const nlohmann::json nodes = read_json(*folder / "nodes.json");
  ASSERT_FALSE(nodes.is_discarded()) << "nodes.json is not JSON";
  const nlohmann::json& ring = nodes["ring"];
  ASSERT_TRUE(ring.is_object()) << nodes.dump(2);
  EXPECT_TRUE(ring["failure"].is_null()) << ring.dump(2);
  std::vector<std::string> links;
  for (const auto& link : ring.value("links", nlohmann::json::array())) {
    links.push_back(link.value("from", "") + ">" + link.value("to", ""));
    EXPECT_GT(link.value("median_one_way_us", 0.0), 0.0) << link.dump();
  }
  EXPECT_EQ(links, (std::vector<std::string>{"h1>h2", "h2>h3", "h3>h1"}));
  // The ceilings came from each node's own probes.
  for (const char* node : {"h1", "h2", "h3"}) {
    bool rate = false;
    for (const auto& figure : node_entry(nodes, node).value("figures", nlohmann::json::array())) {
      rate = rate || (figure.value("figure", "") == "addition_rate" && figure["value"].is_number());
    }
    EXPECT_TRUE(rate) << node << " has no addition rate: " << nodes.dump(2);
  }
  expect_nothing_left();
}

// Outside Slurm: mpirun from the head places one worker on each host of
// --hosts, through the agent the cluster's mpirun runs use.
TEST(EachNodeThroughMpirun, GathersEveryHostAndNamesTheSlowedOne) {
  const std::string reason = TestCluster::unavailable_reason();
  if (!reason.empty()) GTEST_SKIP() << reason;
  TestCluster cluster(3);
  ScratchDir files;
  // The launcher's words: mpirun and the cluster's settings, less those that
  // would tag or bind the worker's output and process (--each-node binds
  // none itself).
  std::string launcher = "mpirun";
  const std::vector<std::string> options = TestCluster::mpirun_options();
  for (std::size_t i = 0; i < options.size(); ++i) {
    if (options[i] == "--tag-output") continue;
    if (options[i] == "--bind-to") {
      ++i;
      continue;
    }
    launcher += " " + options[i];
  }
  ChildRequest request;
  request.argv = {TEST_HOSTS_PATH, "exec", cluster.run_name(), "head", BENCH_REPORT_PATH,
                  "--each-node", "--hosts", "h1,h2,h3", "--launcher", launcher,
                  "--bin-dir", make_stand_ins(files.path() / "stand-ins", "h2", OnHost::slow).string(),
                  "--out", (files.path() / "results").string()};
  request.argv.insert(request.argv.end(), kWorkerOptions.begin(), kWorkerOptions.end());
  cluster.prepare_environment(request);
  request.timeout = kBound;
  const ChildResult run = run_child(request);
  ASSERT_TRUE(run.exited) << describe_end(run) << "\n" << run.err;
  EXPECT_EQ(run.exit_status, 0) << run.out << run.err;
  const auto folder = only_result_folder(files.path() / "results");
  ASSERT_TRUE(folder.has_value()) << run.out << run.err;
  const nlohmann::json nodes = read_json(*folder / "nodes.json");
  ASSERT_FALSE(nodes.is_discarded()) << "nodes.json is not JSON";
  for (const char* node : {"h1", "h2", "h3"}) {
    EXPECT_TRUE(node_entry(nodes, node)["failure"].is_null()) << node << nodes.dump(2);
    EXPECT_EQ(read_json(*folder / "nodes" / node / "results.json")["validation"]["passed"], true)
        << node;
  }
  EXPECT_EQ(omp_sum_verdict(nodes, "h2"), "odd") << nodes.dump(2);
  EXPECT_NE(first_screen(run.out).find("h2"), std::string::npos) << run.out;
  for (int look = 0; look < 50 && !cluster.processes_left().empty(); ++look) {
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
  }
  EXPECT_EQ(cluster.processes_left(), std::vector<std::string>{});
}

// What a cluster operator asks of the mode: on five nodes of one class,
// with h2 slowed by its stand-ins and h4's own link delayed by 5 ms, the
// first screen names h2 with its omp-sum figure and h4 as the node between
// the two slow links of the ring. A delayed host slows both links that
// touch it, so it takes five nodes for those two to be the odd ones out.
TEST(EachNodeOnFiveNodes, NamesTheSlowedNodeAndTheDelayedLinkOnTheFirstScreen) {
  for (const std::string& reason :
       {SlurmCluster::unavailable_reason(), TestCluster::delay_unavailable_reason()}) {
    if (!reason.empty()) GTEST_SKIP() << reason;
  }
  SlurmCluster cluster(5, 2);
  cluster.network().delay_link("h4", 5);
  const std::filesystem::path bin =
      make_stand_ins(cluster.folder() / "stand-ins", "h2", OnHost::slow);
  for (const auto& [name, real] : {std::pair{"bench-limits", BENCH_LIMITS_PATH},
                                   std::pair{"limits-team-start", LIMITS_TEAM_START_PATH},
                                   std::pair{"limits-ring", LIMITS_RING_PATH}}) {
    std::filesystem::create_symlink(real, bin / name);
  }
  const std::filesystem::path out = cluster.folder() / "results";
  const ChildResult run = cluster.on_head(
      {"salloc", "--nodes=5", "--ntasks-per-node=1", "--cpus-per-task=2", "--time=5",
       BENCH_REPORT_PATH, "--each-node", "--quick", "--only", "seq-sum,omp-sum", "--bin-dir",
       bin.string(), "--out", out.string()},
      kBound);
  ASSERT_TRUE(run.exited) << describe_end(run) << "\n" << run.err;
  EXPECT_EQ(run.exit_status, 0) << run.out << run.err << cluster.log_tails();
  const std::string screen = first_screen(run.out);
  EXPECT_TRUE(std::regex_search(screen, std::regex("\nh2 +odd +omp-sum t=2 [0-9.]+ s, ")))
      << screen;
  EXPECT_TRUE(std::regex_search(screen, std::regex("\nh3 -> h4 +slow link +[0-9]+ µs one way")))
      << screen;
  EXPECT_TRUE(std::regex_search(screen, std::regex("\nh4 -> h5 +slow link ")))
      << screen;
  EXPECT_TRUE(std::regex_search(screen, std::regex("\nh4 +slow network +both of its ring links")))
      << screen;
  const auto folder = only_result_folder(out);
  ASSERT_TRUE(folder.has_value()) << run.err;
  const nlohmann::json nodes = read_json(*folder / "nodes.json");
  ASSERT_FALSE(nodes.is_discarded()) << "nodes.json is not JSON";
  EXPECT_EQ(omp_sum_verdict(nodes, "h2"), "odd") << nodes.dump(2);
  for (const auto& link : nodes["ring"].value("links", nlohmann::json::array())) {
    const bool through_h4 = link.value("from", "") == "h4" || link.value("to", "") == "h4";
    if (through_h4) {
      EXPECT_EQ(link.value("verdict", ""), "odd") << link.dump();
    } else {
      EXPECT_NE(link.value("verdict", ""), "odd") << link.dump();
    }
  }
}

// A laptop's cluster of one: --hosts localhost runs the worker through
// mpirun on this machine, whose own host name is not "localhost"; the
// worker's folder still takes the name it was asked for.
TEST(EachNodeOnThisMachine, RunsOneWorkerOnLocalhostUnderTheNameGiven) {
  ScratchDir files;
  ChildRequest request;
  request.argv = {BENCH_REPORT_PATH, "--each-node", "--hosts", "localhost",
                  "--bin-dir", make_stand_ins(files.path() / "stand-ins", "none", OnHost::slow).string(),
                  "--out", (files.path() / "results").string()};
  request.argv.insert(request.argv.end(), kWorkerOptions.begin(), kWorkerOptions.end());
  request.timeout = kBound;
  const ChildResult run = run_child(request);
  ASSERT_TRUE(run.exited) << describe_end(run) << "\n" << run.err;
  EXPECT_EQ(run.exit_status, 0) << run.out << run.err;
  const auto folder = only_result_folder(files.path() / "results");
  ASSERT_TRUE(folder.has_value()) << run.out << run.err;
  const nlohmann::json results = read_json(*folder / "nodes" / "localhost" / "results.json");
  ASSERT_FALSE(results.is_discarded()) << run.out << run.err;
  EXPECT_EQ(results["validation"]["passed"], true);
  EXPECT_TRUE(node_entry(read_json(*folder / "nodes.json"), "localhost")["failure"].is_null());
  EXPECT_NE(first_screen(run.out).find("1 with no peers: localhost"), std::string::npos) << run.out;
}

}  // namespace
