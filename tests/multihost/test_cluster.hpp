#pragma once

// A cluster of test hosts on this machine for one test: network namespaces
// made by tests/multihost/test-hosts (a head for mpirun and hosts h1 .. hN on
// a bridge of their own, 10.213.47.0/24), and mpirun runs over them that
// reach the hosts through tests/multihost/netns-agent in place of ssh.

#include <chrono>
#include <string>
#include <vector>

#include "child-process.hpp"
#include "program_output.hpp"

// One line of the host file: a host of the cluster ("h1") and how many
// ranks mpirun may place on it.
struct HostSlots {
  std::string host;
  int slots = 1;
};

class TestCluster {
 public:
  // Empty when test hosts can be made here; otherwise why not (not root, no
  // `ip`, namespaces not permitted), for GTEST_SKIP.
  static std::string unavailable_reason();
  // The same for delay_link as well (vde_switch, wirefilter, tap devices).
  static std::string delay_unavailable_reason();

  // Removes what killed earlier runs left behind, then makes the head and
  // `host_count` hosts under a name unique to this process. Throws
  // std::runtime_error with test-hosts' output when that fails.
  explicit TestCluster(int host_count);
  // Removes every namespace, veth, the bridge and the hosts files, killing
  // whatever still runs in them. Never throws.
  ~TestCluster();
  TestCluster(const TestCluster&) = delete;
  TestCluster& operator=(const TestCluster&) = delete;

  const std::string& run_name() const { return run_; }

  // `mpirun -np ranks program...` in the head namespace over `hosts`, with
  // the settings of mpirun_options(); ended (with its process group) after
  // `bound`.
  ChildResult mpirun(const std::vector<HostSlots>& hosts, int ranks,
                     const std::vector<std::string>& program, std::chrono::seconds bound) const;

  // The mpirun options every run uses, after `--hostfile FILE -np N`.
  static std::vector<std::string> mpirun_options();

  // The environment for mpirun and the agent: the run's name for the agent,
  // the root permission Open MPI asks for when we are root, and no
  // OMPI_MCA_* settings inherited from whoever started the test.
  void prepare_environment(ChildRequest& request) const;

  // Takes down or brings up one end of a host's link: its own eth0 ("link")
  // or its port on the bridge ("port").
  void set_link(const std::string& host, const std::string& end, bool up) const;

  // Delays both directions of one host's link by `milliseconds` from now
  // on, so that a round trip between it and any other host takes twice as
  // long on top of its own time. Throws std::runtime_error with test-hosts'
  // output when that fails. The destructor takes the delay down with the
  // rest.
  void delay_link(const std::string& host, int milliseconds) const;

  // "namespace: pid pid ..." for every namespace of the cluster in which a
  // process still runs; empty when none does.
  std::vector<std::string> processes_left() const;

 private:
  std::string run_;
  ScratchDir files_;
};
