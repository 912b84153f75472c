/*
 * Prepares child launches for the fault tests: paths resolve under the build root, the CPU choice
 * is made once and shared, and MPI requests are returned unstarted for the caller to run.
 */
#include "built_programs.hpp"

#include <sched.h>

#include <string_view>

#include "report/run/runner.hpp"

std::string built_program(suite::Program program) {
  return report::program_path(BUILD_ROOT, program).string();
}

const ChildCpus& child_cpus() {
  static const ChildCpus cpus = [] {
    ChildCpus chosen;
    cpu_set_t mine;
    CPU_ZERO(&mine);
    // On failure the list stays empty and the count 0, so callers check the count first.
    if (sched_getaffinity(0, sizeof mine, &mine) != 0) return chosen;
    for (int cpu = 0; cpu < CPU_SETSIZE && chosen.count < 2; ++cpu) {
      if (!CPU_ISSET(cpu, &mine)) continue;
      // Allowed CPUs 4, 6 and 7 give "4,6".
      chosen.list += (chosen.count == 0 ? "" : ",") + std::to_string(cpu);
      ++chosen.count;
    }
    return chosen;
  }();
  return cpus;
}

ChildRequest mpirun_request(int ranks, const std::vector<std::string>& program_words) {
  ChildRequest request;
  request.argv = {MPIEXEC_PATH, "-np", std::to_string(ranks), "--tag-output", "--oversubscribe"};
  // mpirun's options must precede the program, whose own arguments follow it.
  request.argv.insert(request.argv.end(), program_words.begin(), program_words.end());
  request.unset_env = {"OMP_NUM_THREADS", "OMP_THREAD_LIMIT", "OMP_DYNAMIC", "OMP_PROC_BIND",
                    "OMP_PLACES"};
  prepare_mpi_job(request);
  // A job whose ranks fail must still end: well inside the test's own bound.
  request.timeout = std::chrono::seconds(60);
  return request;
}
