#include "built_programs.hpp"

#include <sched.h>

#include <string_view>

#include "report/parse_lines.hpp"
#include "report/runner.hpp"
#include "report/validate.hpp"

std::optional<std::string> built_program(report::Program program) {
  // Where the driver itself looks for it in this build tree.
  return report::program_path(BUILD_ROOT, program).string();
}

bool links_openmp(report::Program program) {
  return program != report::Program::seq_sum && program != report::Program::rank_total;
}

const ChildCpus& child_cpus() {
  static const ChildCpus cpus = [] {
    ChildCpus chosen;
    cpu_set_t mine;
    CPU_ZERO(&mine);
    if (sched_getaffinity(0, sizeof mine, &mine) != 0) return chosen;
    for (int cpu = 0; cpu < CPU_SETSIZE && chosen.count < 2; ++cpu) {
      if (!CPU_ISSET(cpu, &mine)) continue;
      chosen.list += (chosen.count == 0 ? "" : ",") + std::to_string(cpu);
      ++chosen.count;
    }
    return chosen;
  }();
  return cpus;
}

ChildRequest mpirun_request(int ranks, const std::vector<std::string>& program_words) {
  ChildRequest request;
#ifdef MPIEXEC_PATH
  request.argv = {MPIEXEC_PATH, "-np", std::to_string(ranks), "--tag-output", "--oversubscribe"};
#else
  request.argv = {"mpirun", "-np", std::to_string(ranks), "--tag-output", "--oversubscribe"};
#endif
  request.argv.insert(request.argv.end(), program_words.begin(), program_words.end());
  request.unset_env = {"OMP_NUM_THREADS", "OMP_THREAD_LIMIT", "OMP_DYNAMIC", "OMP_PROC_BIND",
                    "OMP_PLACES"};
  prepare_mpi_job(request);
  // A job whose ranks fail must still end: well inside the test's own bound.
  request.timeout = std::chrono::seconds(60);
  return request;
}

ReadRun read_run(report::Program program, const std::string& out, int setting, bool tagged) {
  ReadRun read;
  report::ParsedOutput parsed = report::parse_program_output(program, out, tagged);
  if (!parsed.output) {
    read.faults.push_back(parsed.error);
    return read;
  }
  for (const auto& check : report::validate_run(program, setting, 1, *parsed.output)) {
    if (!check.passed) read.faults.push_back(check.name + ": " + check.detail);
  }
  read.output = std::move(parsed.output);
  return read;
}

std::string joined(const std::vector<std::string>& lines) {
  std::string text;
  for (const auto& line : lines) text += line + "\n";
  return text;
}
