#include <gtest/gtest.h>
#include <sys/stat.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <functional>
#include <future>
#include <memory>
#include <nlohmann/json.hpp>
#include <optional>
#include <regex>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "program_output.hpp"
#include "slurm_cluster.hpp"

namespace {

// Every job here must end by itself within this bound, failing or not;
// run_child kills the client (and its process group) when it does not.
constexpr std::chrono::seconds kBound{60};
// The job script runs the whole suite.
constexpr std::chrono::seconds kJobScriptBound{240};

bool is_rank(const std::string& process) { return process.ends_with("(rank-total)"); }
bool is_anything(const std::string&) { return true; }

// Makes a Slurm cluster for one test, or skips the test with the reason
// this machine cannot have one. The daemons are stopped and the hosts
// removed when the fixture goes, whether the test passed or failed.
class SlurmTest : public ::testing::Test {
 protected:
  void make_cluster(int nodes, int cpus_per_node) {
    const std::string reason = SlurmCluster::unavailable_reason();
    if (!reason.empty()) GTEST_SKIP() << reason;
    cluster_ = std::make_unique<SlurmCluster>(nodes, cpus_per_node);
  }

  // After a job has ended, nothing of it that `counts` may still run on
  // the hosts whose namespace names end in one of `hosts` (every host when
  // empty). Slurm reaps a step's processes after srun has returned, so this
  // looks again for a while before it fails.
  void expect_nothing_left(const std::function<bool(const std::string&)>& counts,
                           const std::vector<std::string>& hosts = {}) const {
    std::vector<std::string> left;
    for (int look = 0; look < 100; ++look) {
      left.clear();
      for (const auto& process : cluster_->job_processes_left()) {
        bool on_host = hosts.empty();
        for (const auto& host : hosts) on_host = on_host || process.find("-" + host + ": ") != std::string::npos;
        if (on_host && counts(process)) left.push_back(process);
      }
      if (left.empty()) return;
      std::this_thread::sleep_for(std::chrono::milliseconds(100));
    }
    ADD_FAILURE() << "still running after the job ended: " << ::testing::PrintToString(left);
  }

  std::unique_ptr<SlurmCluster> cluster_;
};

// What a daemon writes when its configuration does not say where: none of
// these may appear while a test cluster runs.
const std::vector<std::filesystem::path> kDefaultDaemonFiles{
    "/run/munge/munge.socket.2", "/run/munge/munged.pid",    "/var/lib/munge/munged.seed",
    "/var/log/munge/munged.log", "/run/slurmctld.pid",       "/run/slurmd.pid",
    "/var/spool/slurmctld",      "/var/spool/slurmd",        "/var/log/slurm/slurmctld.log",
    "/var/log/slurm/slurmd.log", "/etc/slurm/slurm.conf",    "/etc/slurm/cgroup.conf"};

std::vector<std::filesystem::path> existing(const std::vector<std::filesystem::path>& paths) {
  std::vector<std::filesystem::path> found;
  for (const auto& path : paths) {
    if (std::filesystem::exists(path)) found.push_back(path);
  }
  return found;
}

std::set<std::string> file_names_in(const std::filesystem::path& folder) {
  std::set<std::string> names;
  std::error_code error;
  for (const auto& entry : std::filesystem::directory_iterator(folder, error)) {
    names.insert(entry.path().filename().string());
  }
  return names;
}

std::optional<ino_t> inode_of(const std::filesystem::path& path) {
  struct stat info {};
  if (stat(path.c_str(), &info) != 0) return std::nullopt;
  return info.st_ino;
}

using SlurmClusterTest = SlurmTest;

TEST_F(SlurmClusterTest, ComesUpIdleInItsHostsAndStopsEveryDaemonItStarted) {
  const auto before = existing(kDefaultDaemonFiles);
  make_cluster(2, 3);
  if (IsSkipped()) return;
  const std::string run = cluster_->network().run_name();

  const ChildResult nodes = cluster_->on_head({"sinfo", "-N", "--noheader", "-o", "%N %t %c"}, kBound);
  EXPECT_EQ(nodes.exit_status, 0) << nodes.err;
  EXPECT_EQ(nodes.out, "h1 idle 3\nh2 idle 3\n");

  // Each daemon in the network namespace of its host.
  const std::map<std::string, std::string> host_of{
      {"munged", "head"}, {"slurmctld", "head"}, {"slurmd.h1", "h1"}, {"slurmd.h2", "h2"}};
  const std::map<std::string, int> daemons = cluster_->daemons();
  ASSERT_EQ(daemons.size(), host_of.size()) << ::testing::PrintToString(daemons);
  for (const auto& [name, pid] : daemons) {
    ASSERT_TRUE(host_of.contains(name)) << name;
    const auto inside = inode_of("/proc/" + std::to_string(pid) + "/ns/net");
    ASSERT_TRUE(inside.has_value()) << name << " " << pid << " is not running";
    EXPECT_EQ(inside, inode_of("/run/netns/" + run + "-" + host_of.at(name))) << name;
  }
  EXPECT_EQ(existing(kDefaultDaemonFiles), before);

  cluster_.reset();
  for (const auto& [name, pid] : daemons) {
    EXPECT_FALSE(std::filesystem::exists("/proc/" + std::to_string(pid) + "/ns/net"))
        << name << " " << pid << " still runs";
  }
  for (const char* host : {"sw", "head", "h1", "h2"}) {
    EXPECT_FALSE(std::filesystem::exists("/run/netns/" + run + "-" + host)) << host;
    EXPECT_FALSE(std::filesystem::exists("/etc/netns/" + run + "-" + host)) << host;
  }
  EXPECT_EQ(existing(kDefaultDaemonFiles), before);
}

// A job's shape: `nodes` nodes with `per_node` tasks each, on nodes of as
// many cores, so srun places rank r on node h(r / per_node + 1).
struct Layout {
  const char* name;
  int nodes;
  int per_node;
  int ranks() const { return nodes * per_node; }
  std::vector<std::string> srun(std::vector<std::string> program) const {
    std::vector<std::string> argv{"srun", "--label", "-N", std::to_string(nodes),
                                  "--ntasks-per-node=" + std::to_string(per_node)};
    argv.insert(argv.end(), program.begin(), program.end());
    return argv;
  }
};

class SrunAcrossNodes : public SlurmTest, public ::testing::WithParamInterface<Layout> {
 protected:
  void SetUp() override { make_cluster(GetParam().nodes, GetParam().per_node); }
};

// Each task reports the host it runs on, as its namespace sees it, and
// leaves a file in the TmpFS it sees. A launch that ran every task in one
// place shows in the first; nodes that shared one TmpFS (whose per-step
// folders then collide) in the second: each node's own folder must hold its
// own tasks' files and nothing else, and the path they all see stays empty
// outside the nodes.
TEST_P(SrunAcrossNodes, EachTaskRunsOnItsNodeWithTheNodesOwnTmpFs) {
  const Layout& layout = GetParam();
  const std::string tmp = cluster_->node_tmp().string();
  const ChildResult run = cluster_->on_head(
      layout.srun({"sh", "-c", "echo $(hostname) $(hostname -I) && touch " + tmp + "/task.$SLURM_PROCID"}),
      kBound);
  ASSERT_TRUE(run.exited) << describe_end(run) << "\n" << run.err;
  EXPECT_EQ(run.exit_status, 0) << run.err << cluster_->log_tails();
  const RankLines ranks = lines_by_rank(tag_srun_labels(split_lines(run.out)), layout.ranks());
  EXPECT_EQ(ranks.faults, std::vector<std::string>{});
  std::map<int, std::set<std::string>> files_of_host;
  for (int rank = 0; rank < layout.ranks(); ++rank) {
    const int host = rank / layout.per_node + 1;
    files_of_host[host].insert("task." + std::to_string(rank));
    const auto own = ranks.by_rank.find(rank);
    ASSERT_NE(own, ranks.by_rank.end()) << "rank " << rank << " printed nothing";
    EXPECT_EQ(own->second, std::vector<std::string>{"h" + std::to_string(host) + " 10.213.47." +
                                                    std::to_string(10 + host)})
        << "rank " << rank;
  }
  for (const auto& [host, files] : files_of_host) {
    EXPECT_EQ(file_names_in(cluster_->node_tmp_of("h" + std::to_string(host))), files) << "h" << host;
  }
  EXPECT_EQ(file_names_in(cluster_->node_tmp()), std::set<std::string>{});
  expect_nothing_left(is_anything);
}

TEST_P(SrunAcrossNodes, RankTotalUnderPmixPrintsTheTotalAndTwoLinesPerRank) {
  const Layout& layout = GetParam();
  const ChildResult run = cluster_->on_head(layout.srun({"--mpi=pmix", RANK_TOTAL_PATH}), kBound);
  ASSERT_TRUE(run.exited) << describe_end(run) << "\n" << run.err;
  EXPECT_EQ(run.exit_status, 0) << run.err << cluster_->log_tails();
  EXPECT_EQ(run.err, "");
  // Without PMIx wire-up every task would be a world of its own, each
  // rank 0 printing a total of one block.
  std::string tagged;
  for (const std::string& line : tag_srun_labels(split_lines(run.out))) {
    tagged += line + "\n";
  }
  EXPECT_EQ(read_run(suite::Program::rank_total, tagged, layout.ranks(), true).faults,
            std::vector<std::string>{})
      << run.out;
  expect_nothing_left(is_anything);
}

INSTANTIATE_TEST_SUITE_P(Layouts, SrunAcrossNodes,
                         ::testing::Values(Layout{"TwoNodesTwoTasksEach", 2, 2},
                                           Layout{"ThreeNodesOneTaskEach", 3, 1}),
                         [](const auto& info) { return std::string(info.param.name); });

nlohmann::json read_json(const std::filesystem::path& file) {
  return nlohmann::json::parse(read_text_file(file), nullptr, /*allow_exceptions=*/false);
}

// The one result folder bench-report made under `out`.
std::optional<std::filesystem::path> only_result_folder(const std::filesystem::path& out) {
  std::vector<std::filesystem::path> folders;
  std::error_code error;
  for (const auto& entry : std::filesystem::directory_iterator(out, error)) {
    // Not the run history beside the run folders.
    if (!entry.path().filename().string().starts_with("history.sqlite")) folders.push_back(entry.path());
  }
  if (folders.size() != 1) return std::nullopt;
  return folders.front();
}

// The worlds of rank-total that ran, each with the launcher words before
// the program, from results.json.
std::vector<std::string> rank_total_launches(const nlohmann::json& results) {
  std::vector<std::string> launches;
  for (const auto& run : results.value("runs", nlohmann::json::array())) {
    if (run.value("program", "") != "rank-total") continue;
    std::string words;
    for (const auto& word : run.value("argv", nlohmann::json::array())) {
      const std::string text = word.get<std::string>();
      if (text.ends_with("/rank-total")) break;
      words += (words.empty() ? "" : " ") + text;
    }
    launches.push_back(words + (run.value("ok", false) ? "" : " (failed)"));
  }
  return launches;
}

using BenchReportUnderSrun = SlurmTest;

TEST_F(BenchReportUnderSrun, ValidatesRankTotalAcrossTheNodes) {
  make_cluster(2, 2);
  if (IsSkipped()) return;
  const std::filesystem::path out = cluster_->folder() / "results";
  const ChildResult run = cluster_->on_head(
      {BENCH_REPORT_PATH, "--only", "rank-total", "--ranks", "1,2,4", "--repetitions", "1",
       "--launcher", "srun --mpi=pmix", "--out", out.string(), "--quiet"},
      kJobScriptBound);
  ASSERT_TRUE(run.exited) << describe_end(run) << "\n" << run.err;
  EXPECT_EQ(run.exit_status, 0) << run.out << run.err << cluster_->log_tails();
  EXPECT_NE(run.out.find("Validation: PASSED"), std::string::npos) << run.out;

  const auto folder = only_result_folder(out);
  ASSERT_TRUE(folder.has_value()) << "not one result folder in " << out;
  const nlohmann::json results = read_json(*folder / "results.json");
  ASSERT_FALSE(results.is_discarded()) << "results.json is not JSON";
  EXPECT_EQ(results["validation"]["passed"], true);
  // Four ranks on nodes of two cores: the last world spans both nodes.
  EXPECT_EQ(rank_total_launches(results),
            (std::vector<std::string>{"srun --mpi=pmix -n 1", "srun --mpi=pmix -n 2",
                                      "srun --mpi=pmix -n 4"}));
  expect_nothing_left(is_anything);
}

// How a user gets bench-report into an allocation: salloc runs it where it
// was called (here the head, as on a login node), sbatch on the job's first
// node. Either way its defaults come from the job: no --launcher, no --ranks.
struct Allocation {
  const char* name;
  std::vector<std::string> (*command)(const std::vector<std::string>& bench_report);
  const char* job_pattern;  // where the client says the job's id, on stdout or stderr
  const char* output_file;  // bench-report's output, in the test's folder; null: the client's
};

std::vector<std::string> under_salloc(const std::vector<std::string>& bench_report) {
  std::vector<std::string> argv{"salloc", "--nodes=2", "--ntasks=4", "--time=5"};
  argv.insert(argv.end(), bench_report.begin(), bench_report.end());
  return argv;
}

std::vector<std::string> under_sbatch(const std::vector<std::string>& bench_report) {
  std::string wrapped;
  // The batch shell splits the line again; no word here holds a quote.
  for (const auto& word : bench_report) wrapped += (wrapped.empty() ? "'" : " '") + word + "'";
  return {"sbatch", "--wait", "--nodes=2", "--ntasks=4", "--time=5", "--output=job.out",
          "--wrap=" + wrapped};
}

class BenchReportInAllocation : public SlurmTest, public ::testing::WithParamInterface<Allocation> {
 protected:
  void SetUp() override { make_cluster(2, 2); }
};

TEST_P(BenchReportInAllocation, RunsRankTotalThroughSrunAcrossTheJobsTasksAndRecordsTheJob) {
  const std::filesystem::path out = cluster_->folder() / "results";
  const ChildResult run = run_child(cluster_->head_request(
      GetParam().command({BENCH_REPORT_PATH, "--only", "rank-total", "--repetitions", "1",
                          "--no-limits", "--quiet", "--out", out.string()}),
      kJobScriptBound));
  ASSERT_TRUE(run.exited) << describe_end(run) << "\n" << run.err;
  std::smatch job;
  const std::string said = run.out + run.err;
  ASSERT_TRUE(std::regex_search(said, job, std::regex(GetParam().job_pattern))) << said;
  const std::string id = job[1].str();
  const std::string report_text = GetParam().output_file == nullptr
                                      ? run.out
                                      : read_text_file(cluster_->folder() / GetParam().output_file);
  EXPECT_EQ(run.exit_status, 0) << report_text << run.err << cluster_->log_tails();
  EXPECT_NE(report_text.find("Validation: PASSED"), std::string::npos) << report_text;
  // The header's labels are padded to the widest of them.
  const std::regex header("\nSlurm +job " + id + " on partition test: nodes h\\[1-2\\], 4 tasks");
  EXPECT_TRUE(std::regex_search(report_text, header)) << report_text;

  const auto folder = only_result_folder(out);
  ASSERT_TRUE(folder.has_value()) << "not one result folder in " << out << "\n" << report_text;
  const nlohmann::json results = read_json(*folder / "results.json");
  ASSERT_FALSE(results.is_discarded()) << "results.json is not JSON";
  EXPECT_EQ(results["validation"]["passed"], true);
  const nlohmann::json& slurm = results["context"]["slurm"];
  EXPECT_EQ(slurm["job_id"], id) << slurm.dump();
  EXPECT_EQ(slurm["partition"], "test");
  EXPECT_EQ(slurm["node_list"], "h[1-2]");
  EXPECT_EQ(slurm["tasks"], 4);
  // Worlds 1, 2 and 4 of the job's four tasks; the last spans both nodes.
  EXPECT_EQ(rank_total_launches(results),
            (std::vector<std::string>{"srun --mpi=pmix -K -n 1", "srun --mpi=pmix -K -n 2",
                                      "srun --mpi=pmix -K -n 4"}));
  expect_nothing_left(is_anything);
}

INSTANTIATE_TEST_SUITE_P(
    Clients, BenchReportInAllocation,
    ::testing::Values(
        Allocation{"Salloc", under_salloc, "salloc: Granted job allocation ([0-9]+)", nullptr},
        Allocation{"Sbatch", under_sbatch, "Submitted batch job ([0-9]+)", "job.out"}),
    [](const auto& info) { return std::string(info.param.name); });

// A node of a two-node job that cannot take its tasks when srun launches
// them: its slurmd gone, or its link cut at either end. slurmctld still
// counts it up (it notices only after SlurmdTimeout), so it is allocated.
struct NodeFault {
  const char* name;
  const char* fault;  // "slurmd", "link" or "port"
};

class NodeDownAtLaunch : public SlurmTest, public ::testing::WithParamInterface<NodeFault> {
 protected:
  void SetUp() override { make_cluster(2, 2); }
};

void make_fault(const SlurmCluster& cluster, const std::string& fault, const std::string& host) {
  if (fault == "slurmd") {
    cluster.kill_daemon("slurmd." + host);
  } else {
    cluster.network().set_link(host, fault, false);
  }
}

TEST_P(NodeDownAtLaunch, EndsTheJobWithSlurmsMessageAndLeavesNoRank) {
  make_fault(*cluster_, GetParam().fault, "h2");
  const ChildResult run =
      cluster_->on_head({"srun", "--label", "--mpi=pmix", "-N", "2", "-n", "4", RANK_TOTAL_PATH}, kBound);
  EXPECT_FALSE(run.timed_out) << "srun still waiting after " << kBound.count() << " s";
  ASSERT_TRUE(run.exited) << describe_end(run) << "\n" << run.err;
  EXPECT_NE(run.exit_status, 0);
  EXPECT_TRUE(std::regex_search(
      run.err, std::regex("srun: error: Task launch for StepId=[0-9]+\\.0 failed on node h2: "
                          "Communication connection failure")))
      << run.err;
  EXPECT_EQ(run.out.find("Total Sum"), std::string::npos) << run.out;
  // The tasks that did start on h1 wait in MPI_Init for those of h2; srun
  // has them killed.
  expect_nothing_left(is_rank);
}

INSTANTIATE_TEST_SUITE_P(Faults, NodeDownAtLaunch,
                         ::testing::Values(NodeFault{"SlurmdKilled", "slurmd"},
                                           NodeFault{"LinkCut", "link"},
                                           NodeFault{"BridgePortDown", "port"}),
                         [](const auto& info) { return std::string(info.param.name); });

class NodeLostMidJob : public SlurmTest, public ::testing::WithParamInterface<NodeFault> {
 protected:
  void SetUp() override { make_cluster(2, 2); }

  // Waits (bounded) until `count` ranks run on `host`.
  bool ranks_running_on(const std::string& host, std::size_t count) const {
    for (int look = 0; look < 200; ++look) {
      std::size_t found = 0;
      for (const auto& process : cluster_->job_processes_left()) {
        if (is_rank(process) && process.find("-" + host + ": ") != std::string::npos) ++found;
      }
      if (found == count) return true;
      std::this_thread::sleep_for(std::chrono::milliseconds(100));
    }
    return false;
  }
};

// h1's two ranks of rank-total wait in MPI_Init for h2's, which never come:
// h2's tasks only sleep. Then h2 is lost. slurmctld finds it unresponsive
// within SlurmdTimeout, sets it DOWN and ends the job, h1's ranks with it.
TEST_P(NodeLostMidJob, EndsTheJobWithSlurmsNodeFailureAndLeavesNoRankOnTheOtherNode) {
  const std::filesystem::path tasks = cluster_->folder() / "tasks.conf";
  std::ofstream(tasks) << "0-1 " << RANK_TOTAL_PATH << "\n2-3 sleep 300\n";
  auto job = std::async(std::launch::async, [&] {
    return cluster_->on_head({"srun", "--label", "--mpi=pmix", "-N", "2", "-n", "4", "--multi-prog",
                              tasks.string()},
                             kBound);
  });
  const bool started = ranks_running_on("h1", 2);
  if (started) make_fault(*cluster_, GetParam().fault, "h2");
  const ChildResult run = job.get();
  ASSERT_TRUE(started) << "h1's ranks did not start: " << run.err << cluster_->log_tails();
  EXPECT_FALSE(run.timed_out) << "srun still waiting after " << kBound.count() << " s";
  ASSERT_TRUE(run.exited) << describe_end(run) << "\n" << run.err;
  EXPECT_NE(run.exit_status, 0);
  EXPECT_NE(run.err.find("srun: error: Node failure on h2"), std::string::npos) << run.err;
  EXPECT_EQ(run.out.find("Total Sum"), std::string::npos) << run.out;
  // h2 is cut off or has no slurmd: what runs there is out of Slurm's reach
  // until the node comes back, as on a real cluster.
  expect_nothing_left(is_rank, {"h1"});
}

INSTANTIATE_TEST_SUITE_P(Faults, NodeLostMidJob,
                         ::testing::Values(NodeFault{"SlurmdKilled", "slurmd"},
                                           NodeFault{"LinkCut", "link"}),
                         [](const auto& info) { return std::string(info.param.name); });

// How to start one task so that rank-total cannot have its block. A plain
// build gets an address-space limit at which the program loads but its
// block does not fit, found by trying (the program itself says when it is
// reached: it prints the message); a sanitized build, which cannot start
// under such a limit, gets its allocator capped below the block's 4 MB.
std::vector<std::string> failing_block_wrapper(const std::filesystem::path& logs) {
#ifdef BENCH_SANITIZED
  return {"env", "ASAN_OPTIONS=detect_leaks=0:allocator_may_return_null=1:max_allocation_size_mb=2:"
                 "log_path=" + (logs / "sanitizer").string()};
#else
  (void)logs;
  constexpr std::uint64_t step = 256ull << 10;
  for (std::uint64_t bytes = step; bytes <= (512ull << 20); bytes += step) {
    ChildRequest request = program_request(RANK_TOTAL_PATH);
    request.address_space_bytes = bytes;
    request.timeout = std::chrono::seconds(10);
    const ChildResult run = run_child(request);
    if (run.exited && run.exit_status == 1 && run.out == "Memory allocation failed!\n") {
      return {"prlimit", "--as=" + std::to_string(bytes)};
    }
    if (run.exited && run.exit_status == 0) break;  // the block fits from here on
  }
  return {};
#endif
}

struct FailingTask {
  const char* name;
  int rank;  // of 4, two on each node
};

class KillOnBadExit : public SlurmTest, public ::testing::WithParamInterface<FailingTask> {
 protected:
  void SetUp() override { make_cluster(2, 2); }
};

// Without -K the other ranks would wait in MPI_Init for the failed one for
// as long as the job may run; with it srun ends the step when the task exits
// with 1.
TEST_P(KillOnBadExit, EndsTheJobWhenOneRankCannotHaveItsBlock) {
  const int failing = GetParam().rank;
  const std::vector<std::string> wrapper = failing_block_wrapper(cluster_->folder());
  ASSERT_FALSE(wrapper.empty()) << "no address-space limit makes rank-total's block fail";
  const std::filesystem::path tasks = cluster_->folder() / "tasks.conf";
  {
    std::ofstream conf(tasks);
    conf << failing << " ";
    for (const auto& word : wrapper) conf << word << " ";
    conf << RANK_TOTAL_PATH << "\n* " << RANK_TOTAL_PATH << "\n";
  }
  const ChildResult run = cluster_->on_head(
      {"srun", "--label", "-K", "--mpi=pmix", "-N", "2", "-n", "4", "--multi-prog", tasks.string()},
      kBound);
  EXPECT_FALSE(run.timed_out) << "srun still waiting after " << kBound.count() << " s";
  ASSERT_TRUE(run.exited) << describe_end(run) << "\n" << run.err;
  EXPECT_NE(run.exit_status, 0);
  RankLines ranks = lines_by_rank(tag_srun_labels(split_lines(run.out)), 4);
  EXPECT_EQ(ranks.faults, std::vector<std::string>{});
  EXPECT_EQ(ranks.by_rank[failing], std::vector<std::string>{"Memory allocation failed!"}) << run.out;
  EXPECT_EQ(run.out.find("Total Sum"), std::string::npos) << run.out;
  const std::string node = failing < 2 ? "h1" : "h2";
  EXPECT_NE(run.err.find("srun: error: " + node + ": task " + std::to_string(failing) +
                         ": Exited with exit code 1"),
            std::string::npos)
      << run.err;
  expect_nothing_left(is_rank);
}

INSTANTIATE_TEST_SUITE_P(FailingTasks, KillOnBadExit,
                         ::testing::Values(FailingTask{"RankZero", 0}, FailingTask{"LastRank", 3}),
                         [](const auto& info) { return std::string(info.param.name); });

using JobScript = SlurmTest;

// The job script as a user submits it, with the allocation on the command
// line and --quick passed on to bench-report: the OpenMP programs on the
// first node with its two cores, rank-total at worlds up to the job's four
// tasks, the report in a folder named after the job.
TEST_F(JobScript, RunsTheSuiteToAValidatedReportInAFolderNamedAfterTheJob) {
  make_cluster(2, 2);
  if (IsSkipped()) return;
  const std::filesystem::path submit = cluster_->folder() / "submit";
  std::filesystem::create_directory(submit);
  ChildRequest request = cluster_->head_request(
      {"sbatch", "--wait", "--nodes=2", "--ntasks=4", "--time=10", JOB_SCRIPT_PATH, "--quick",
       "--no-limits"},
      kJobScriptBound, submit);
  request.set_env["BENCH_BUILD_DIR"] = BUILD_DIR;
  const ChildResult run = run_child(request);
  ASSERT_TRUE(run.exited) << describe_end(run) << "\n" << run.err;
  std::smatch job;
  ASSERT_TRUE(std::regex_search(run.out, job, std::regex("Submitted batch job ([0-9]+)"))) << run.out;
  const std::string id = job[1].str();
  const std::string log = read_text_file(submit / ("bench-suite-" + id + ".out"));
  EXPECT_EQ(run.exit_status, 0) << run.err << log << cluster_->log_tails();
  EXPECT_NE(log.find("job " + id + " (bench-suite) on partition test: nodes h[1-2], 4 tasks"),
            std::string::npos)
      << log;
  EXPECT_NE(log.find("Validation: PASSED"), std::string::npos) << log;

  const auto folder = only_result_folder(submit / "bench-results" / ("slurm-" + id));
  ASSERT_TRUE(folder.has_value()) << "not one result folder for job " << id << "\n" << log;
  const nlohmann::json results = read_json(*folder / "results.json");
  ASSERT_FALSE(results.is_discarded()) << "results.json is not JSON";
  EXPECT_EQ(results["validation"]["passed"], true);
  EXPECT_EQ(results["context"]["host"], "h1");
  EXPECT_EQ(results["context"]["slurm"]["job_id"], id);
  EXPECT_EQ(results["settings"]["threads"], nlohmann::json::parse("[1, 2]"));
  EXPECT_EQ(results["settings"]["sweep_grow_max"], 2);
  EXPECT_EQ(results["settings"]["programs"].size(), 7u);
  EXPECT_EQ(rank_total_launches(results),
            (std::vector<std::string>{"srun --mpi=pmix -K -n 1", "srun --mpi=pmix -K -n 2",
                                      "srun --mpi=pmix -K -n 4"}));
  expect_nothing_left(is_anything);
}

TEST(JobScriptOutsideSlurm, RefusesToRunAndSaysWhy) {
  ChildRequest request;
  request.argv = {JOB_SCRIPT_PATH};
  request.unset_env = {"SLURM_JOB_ID"};
  request.timeout = std::chrono::seconds(30);
  const ChildResult run = run_child(request);
  ASSERT_TRUE(run.exited) << describe_end(run);
  EXPECT_EQ(run.exit_status, 1);
  EXPECT_EQ(run.out, "");
  EXPECT_EQ(run.err, "bench-suite.sbatch: not inside a Slurm job; submit it with sbatch\n");
}

struct Labelled {
  const char* name;
  std::vector<std::string> lines;
  std::vector<std::string> tagged;
};

class SrunLabels : public ::testing::TestWithParam<Labelled> {};

TEST_P(SrunLabels, BecomeOpenMpiTags) { EXPECT_EQ(tag_srun_labels(GetParam().lines), GetParam().tagged); }

INSTANTIATE_TEST_SUITE_P(
    Lines, SrunLabels,
    ::testing::Values(
        Labelled{"OneDigit", {"0: Total Sum: 499999500000"}, {"[1,0]<stdout>:Total Sum: 499999500000"}},
        // srun right-aligns the ranks of a world of ten or more.
        Labelled{"Padded", {" 3: a", "12: b"}, {"[1,3]<stdout>:a", "[1,12]<stdout>:b"}},
        Labelled{"EmptyText", {"4: "}, {"[1,4]<stdout>:"}},
        // The checkers report these as untagged.
        Labelled{"Unlabelled", {"srun: error: x", "3:no space", ""}, {"srun: error: x", "3:no space", ""}}),
    [](const auto& info) { return std::string(info.param.name); });

}  // namespace
