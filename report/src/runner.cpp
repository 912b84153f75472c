/*
 * Runs one step of the suite as a child process and judges the outcome. A step and the settings
 * become a request with command line, environment and time limit; the child runs, and its result
 * becomes a record that holds either parsed output or a reason for failure. Building the request
 * and judging the result are separate from running the child, so both can be used without starting
 * a process.
 */
#include "report/runner.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <system_error>

#include "report/parse_lines.hpp"
#include "mpi-launch.hpp"

namespace report {

namespace {

// Includes solo_visibility, which gets the binding variables although omp_threads_of gives it no
// team size.
bool is_openmp_program(Program program) {
  return program != Program::seq_sum && program != Program::rank_total;
}

// The team size the child's OMP_NUM_THREADS asks for.
std::optional<int> omp_threads_of(const Step& step) {
  switch (step.program) {
    case Program::omp_sum:
    case Program::sync_visibility:
    case Program::sweep_fixed:
    // For a sweep the setting is the largest team of its passes, not the size of one fixed team.
    case Program::sweep_grow: return step.setting;
    default: return std::nullopt;
  }
}

}  // namespace

// Prefers bin_dir/family/name and falls back to bin_dir/name. The error_code overload doesn't
// throw, so a path that can't be examined counts as absent; the fallback is returned without a
// test.
std::filesystem::path program_path(const std::filesystem::path& bin_dir, Program program) {
  const auto nested = bin_dir / program_family(program) / program_name(program);
  std::error_code error;
  if (std::filesystem::exists(nested, error)) {
    return nested;
  }
  return bin_dir / program_name(program);
}

std::filesystem::path default_bin_dir() {
  std::error_code error;
  const auto self = std::filesystem::read_symlink("/proc/self/exe", error);
  if (error) {
    return std::filesystem::current_path();
  }
  // Drops the file name and then its directory: /build/report/tool gives /build, below which the
  // family directories are looked for.
  return self.parent_path().parent_path();
}

bool launcher_tags_output(const Settings& settings) { return settings.launcher.empty(); }

std::vector<std::string> launcher_words(const Settings& settings, int ranks) {
  if (settings.launcher.empty()) {
    std::vector<std::string> words{"mpirun", "-np", std::to_string(ranks), "--tag-output"};
    // Open MPI gives one slot per core and refuses more ranks than slots.
    if (ranks > settings.cores) {
      words.push_back("--oversubscribe");
    }
    return words;
  }
  std::vector<std::string> words = settings.launcher;
  // The placeholder must be a whole word, and only the first is replaced. For 4 ranks, "srun -n
  // {ranks}" becomes "srun -n 4", while a launcher without it gets "-n 4" at the end.
  const auto placeholder = std::find(words.begin(), words.end(), "{ranks}");
  if (placeholder != words.end()) {
    *placeholder = std::to_string(ranks);
  } else {
    words.push_back("-n");
    words.push_back(std::to_string(ranks));
  }
  return words;
}

ChildRequest child_request_for(const Step& step, const Settings& settings, bool as_root) {
  ChildRequest request;
  const std::string path = program_path(settings.bin_dir, step.program).string();
  if (step.program == Program::rank_total) {
    request.argv = launcher_words(settings, step.setting);
    allow_open_mpi_as_root(request, as_root);
  }
  // Comes after the launcher words, because the launcher takes the program as its trailing
  // argument; for the other programs the path is the whole command line.
  request.argv.push_back(path);
  if (const auto threads = omp_threads_of(step)) {
    request.set_env["OMP_NUM_THREADS"] = std::to_string(*threads);
  }
  if (is_openmp_program(step.program)) {
    request.set_env["OMP_DYNAMIC"] = "false";
    if (settings.pin) {
      request.set_env["OMP_PROC_BIND"] = "close";
      request.set_env["OMP_PLACES"] = "cores";
    } else {
      request.set_env["OMP_PROC_BIND"] = "false";
      // Removes a value inherited from the parent's environment, which could otherwise still
      // describe places in an unpinned run.
      request.unset_env.push_back("OMP_PLACES");
    }
  }
  request.timeout = settings.timeout;
  return request;
}

RunRecord judge_run(const Step& step, const ChildRequest& request, const ChildResult& result,
                    bool tagged) {
  RunRecord record;
  record.step = step;
  record.argv = request.argv;
  record.environment = request.set_env;
  // The end, both output streams and the time are stored before any verdict, so a failed run keeps
  // its evidence.
  record.end = describe_end(result);
  record.stopped = result.stopped;
  record.out = result.out;
  record.err = result.err;
  record.wall_seconds = std::chrono::duration<double>(result.wall).count();
  const std::string_view name = program_name(step.program);
  if (!result.succeeded()) {
    record.failure = fmt::format("{}: {}", name, record.end);
    return record;
  }
  // rank_total is exempt because its standard error also carries what the launcher writes.
  if (!result.err.empty() && step.program != Program::rank_total) {
    record.failure = fmt::format("{}: wrote to standard error", name);
    return record;
  }
  ParsedOutput parsed = parse_program_output(step.program, result.out, tagged);
  if (!parsed.output) {
    record.failure = parsed.error;
    return record;
  }
  record.output = std::move(parsed.output);
  record.ok = true;
  return record;
}

RunRecord run_step(const Step& step, const Settings& settings,
                   std::function<bool()> stop_requested) {
  ChildRequest request = child_request_for(step, settings, running_as_root());
  request.stop_requested = std::move(stop_requested);
  const ChildResult result = run_child(request);
  // Only the built-in mpirun command asks for tagged output, so the parser must expect tags for
  // that case alone.
  const bool tagged = step.program == Program::rank_total && launcher_tags_output(settings);
  return judge_run(step, request, result, tagged);
}

}  // namespace report
