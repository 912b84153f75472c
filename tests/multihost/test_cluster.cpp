#include "test_cluster.hpp"

#include <unistd.h>

#include <fstream>
#include <stdexcept>

extern char** environ;

namespace {

// The test network; test-hosts gives the head .1 and host hN .(10 + N).
constexpr const char* kTestSubnet = "10.213.47.0/24";

ChildResult run_test_hosts(const std::vector<std::string>& args) {
  ChildRequest request;
  request.argv = {TEST_HOSTS_PATH};
  request.argv.insert(request.argv.end(), args.begin(), args.end());
  request.timeout = std::chrono::minutes(1);
  return run_child(request);
}

void run_test_hosts_or_throw(const std::vector<std::string>& args) {
  const ChildResult result = run_test_hosts(args);
  if (!result.succeeded()) {
    std::string command = "test-hosts";
    for (const auto& arg : args) command += " " + arg;
    throw std::runtime_error(command + ": " + describe_end(result) + "\n" + result.out + result.err);
  }
}

}  // namespace

std::string TestCluster::unavailable_reason() {
  const ChildResult check = run_test_hosts({"check"});
  if (check.succeeded()) return "";
  if (!check.started) return "cannot run test-hosts: " + check.start_error;
  return "cannot make test hosts here: " + check.out + check.err;
}

std::string TestCluster::delay_unavailable_reason() {
  const ChildResult check = run_test_hosts({"check", "delay"});
  if (check.succeeded()) return "";
  if (!check.started) return "cannot run test-hosts: " + check.start_error;
  return "cannot delay a test host's link here: " + check.out + check.err;
}

TestCluster::TestCluster(int host_count) : run_("mh" + std::to_string(getpid())) {
  run_test_hosts_or_throw({"sweep"});
  // A run of the same name can only be a leftover of a dead process whose
  // pid came round again; start from nothing.
  run_test_hosts_or_throw({"down", run_});
  run_test_hosts_or_throw({"up", run_, std::to_string(host_count)});
}

TestCluster::~TestCluster() { run_test_hosts({"down", run_}); }

std::vector<std::string> TestCluster::mpirun_options() {
  return {
      // One line per rank's line, prefixed "[job,rank]<stdout>:".
      "--tag-output",
      // Every test host has all of this machine's cores, and each would bind
      // its own ranks from core 0 up, so two hosts would stack their ranks on
      // the same cores. Binding shows nothing about hosts; leave it off.
      "--bind-to", "none",
      // Start the daemons (orted) on the hosts through our agent, which
      // enters the host's namespace where ssh would log in. mpirun's default
      // launch is kept: it holds the agent's "connection" open for the life
      // of each daemon, so a daemon that cannot call back ends its agent
      // with an error and mpirun gives up. With plm_rsh_no_tree_spawn=1
      // mpirun instead passes --daemonize, the agent returns 0 at once, and
      // a host whose daemon cannot reach mpirun leaves mpirun waiting for
      // ever (seen with Open MPI 4.1.4; orte_startup_timeout does not end it).
      "--mca", "plm_rsh_agent", NETNS_AGENT_PATH,
      // The daemons call mpirun back on the test network only: the head's
      // URI lists just its address there, never loopback.
      "--mca", "oob_tcp_if_include", kTestSubnet,
      // Ranks talk over TCP between the hosts' addresses: no shared memory
      // (vader) even between ranks of one host, and no other interface.
      "--mca", "btl", "tcp,self",
      "--mca", "btl_tcp_if_include", kTestSubnet,
  };
}

void TestCluster::prepare_environment(ChildRequest& request) const {
  request.set_env["NETNS_AGENT_RUN"] = run_;
  prepare_mpi_job(request);
  for (char** entry = environ; *entry != nullptr; ++entry) {
    const std::string setting = *entry;
    if (setting.starts_with("OMPI_MCA_")) {
      request.unset_env.push_back(setting.substr(0, setting.find('=')));
    }
  }
}

ChildResult TestCluster::mpirun(const std::vector<HostSlots>& hosts, int ranks,
                                const std::vector<std::string>& program,
                                std::chrono::seconds bound) const {
  const std::string hostfile = (files_.path() / "hostfile").string();
  {
    std::ofstream out(hostfile);
    for (const auto& entry : hosts) out << entry.host << " slots=" << entry.slots << "\n";
    if (!out) throw std::runtime_error("cannot write " + hostfile);
  }
  ChildRequest request;
  request.argv = {TEST_HOSTS_PATH, "exec", run_, "head", "mpirun", "--hostfile", hostfile,
               "-np", std::to_string(ranks)};
  for (auto& option : mpirun_options()) request.argv.push_back(std::move(option));
  prepare_environment(request);
  // The agent starts each daemon with a fresh environment, as ssh would, so
  // a sanitizer setting reaches the ranks only through mpirun's -x.
  if (request.set_env.contains("ASAN_OPTIONS")) {
    request.argv.insert(request.argv.end(), {"-x", "ASAN_OPTIONS"});
  }
  request.argv.insert(request.argv.end(), program.begin(), program.end());
  request.timeout = bound;
  return run_child(request);
}

void TestCluster::set_link(const std::string& host, const std::string& end, bool up) const {
  run_test_hosts_or_throw({end, run_, host, up ? "up" : "down"});
}

void TestCluster::delay_link(const std::string& host, int milliseconds) const {
  run_test_hosts_or_throw({"delay", run_, host, std::to_string(milliseconds)});
}

std::vector<std::string> TestCluster::processes_left() const {
  std::vector<std::string> left;
  const ChildResult list = run_test_hosts({"pids", run_});
  for (const auto& line : split_lines(list.out)) {
    if (!line.empty()) left.push_back(line);
  }
  if (!list.succeeded()) left.push_back("test-hosts pids: " + describe_end(list) + " " + list.err);
  return left;
}
