// bench-report beside one busy loop on every CPU it may use: the run must
// be called disturbed, whatever else the machine is doing.

#include <gtest/gtest.h>
#include <sched.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "child-process.hpp"
#include "program_output.hpp"
#include "report/analysis/validation.hpp"
#include "report/machine/affinity.hpp"
#include "report/results/schema.hpp"

namespace {

using json = nlohmann::json;

// One process spinning on each of `cpus`, pinned to it. Each ends itself
// after `limit_seconds` (SIGALRM) and when this process dies (the death
// signal), and all are killed and reaped when the object goes, so that a
// failing test leaves nothing spinning.
class Spinners {
 public:
  Spinners(const std::vector<int>& cpus, unsigned limit_seconds) {
    const pid_t parent = getpid();
    for (const int cpu : cpus) {
      const pid_t pid = fork();
      if (pid == 0) {
        prctl(PR_SET_PDEATHSIG, SIGKILL);
        if (getppid() != parent) {
          _exit(0);
        }
        cpu_set_t one;
        CPU_ZERO(&one);
        CPU_SET(cpu, &one);
        sched_setaffinity(0, sizeof one, &one);
        alarm(limit_seconds);
        volatile unsigned long spins = 0;
        for (;;) {
          spins = spins + 1;
        }
      }
      if (pid > 0) {
        pids_.push_back(pid);
      }
    }
  }
  ~Spinners() {
    for (const pid_t pid : pids_) {
      kill(pid, SIGKILL);
    }
    for (const pid_t pid : pids_) {
      waitpid(pid, nullptr, 0);
    }
  }
  Spinners(const Spinners&) = delete;
  Spinners& operator=(const Spinners&) = delete;
  std::size_t count() const { return pids_.size(); }

 private:
  std::vector<pid_t> pids_;
};

TEST(BenchReportBesideBusyLoops, CallsTheRunDisturbed) {
  const std::vector<int> cpus = report::allowed_cpus();
  ASSERT_FALSE(cpus.empty());
  const ScratchDir out;
  const Spinners spinners(cpus, 30);
  ASSERT_EQ(spinners.count(), cpus.size());

  ChildRequest request;
  request.argv = {BENCH_REPORT_PATH, "--quick", "--only", "seq-sum", "--no-limits", "--quiet",
                  "--require-quiet", "--out", out.path().string()};
  request.timeout = std::chrono::minutes(5);
  const ChildResult run = run_child(request);
  ASSERT_TRUE(run.started) << run.start_error;
  // Validation passes; the quiet it was asked for is missing.
  EXPECT_EQ(run.exit_status, 3) << describe_end(run) << "\n" << run.err;
  EXPECT_NE(run.out.find("Validation: PASSED"), std::string::npos) << run.out;
  EXPECT_NE(run.out.find("Timing: disturbed — other processes used "), std::string::npos)
      << run.out;

  const std::filesystem::path folder = only_run_folder(out.path());
  ASSERT_FALSE(folder.empty());
  const json results = json::parse(read_text_file(folder / "results.json"));
  EXPECT_EQ(results["timing"]["verdict"], "disturbed") << results["timing"].dump(2);
  ASSERT_EQ(results["runs"].size(), 1u);
  EXPECT_EQ(results["runs"][0]["interference"]["disturbed"], true)
      << results["runs"][0]["interference"].dump(2);
  ASSERT_EQ(results["samples"].size(), 1u);
  EXPECT_EQ(results["samples"][0]["interference"]["disturbed"], true);
}

}  // namespace
