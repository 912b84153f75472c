#include "report/run/runner.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <csignal>
#include <cstdlib>
#include <system_error>

#include "mpi-launch.hpp"
#include "report/machine/usable_cpus.hpp"
#include "report/records/parse_lines.hpp"
#include "report/records/parse_output.hpp"

namespace report {

std::filesystem::path program_path(const std::filesystem::path& bin_dir, Program program) {
  const suite::ProgramInfo& row = suite::info(program);
  const auto nested = bin_dir / row.family / row.name;
  std::error_code error;
  if (std::filesystem::exists(nested, error)) {
    return nested;
  }
  return bin_dir / row.name;
}

std::filesystem::path default_bin_dir() {
  std::error_code error;
  const auto self = std::filesystem::read_symlink("/proc/self/exe", error);
  if (error) {
    return std::filesystem::current_path();
  }
  const auto folder = self.parent_path();
  // A CMake build tree has its cache at the top; an install prefix does not.
  const bool in_build_tree = folder.filename() == "report" &&
                             std::filesystem::exists(folder.parent_path() / "CMakeCache.txt", error);
  return in_build_tree ? folder.parent_path() : folder;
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
  const auto placeholder = std::ranges::find(words, "{ranks}");
  if (placeholder != words.end()) {
    *placeholder = std::to_string(ranks);
  } else {
    words.push_back("-n");
    words.push_back(std::to_string(ranks));
  }
  return words;
}

void add_openmp_environment(ChildRequest& request, const Settings& settings,
                            std::optional<int> threads) {
  if (threads) {
    request.set_env["OMP_NUM_THREADS"] = std::to_string(*threads);
  }
  request.set_env["OMP_DYNAMIC"] = "false";
  for (const auto& variable : kTeamChangingVariables) {
    request.unset_env.emplace_back(variable.name);
  }
  if (settings.pin) {
    request.set_env["OMP_PROC_BIND"] = "close";
    request.set_env["OMP_PLACES"] = "cores";
  } else {
    request.set_env["OMP_PROC_BIND"] = "false";
    request.unset_env.push_back("OMP_PLACES");
  }
}

namespace {

constexpr std::string_view kHugetlbName = "glibc.malloc.hugetlb";

// GLIBC_TUNABLES as glibc reads it: entries "name=value" apart at ':'.
std::vector<std::string_view> tunable_entries(std::string_view tunables) {
  std::vector<std::string_view> entries;
  for (std::size_t begin = 0; begin <= tunables.size();) {
    const std::size_t end = std::min(tunables.find(':', begin), tunables.size());
    if (end > begin) {
      entries.push_back(tunables.substr(begin, end - begin));
    }
    begin = end + 1;
  }
  return entries;
}

// The entry's value if it names glibc.malloc.hugetlb exactly.
std::optional<std::string_view> hugetlb_value(std::string_view entry) {
  const std::size_t eq = entry.find('=');
  if (eq == std::string_view::npos || entry.substr(0, eq) != kHugetlbName) {
    return std::nullopt;
  }
  return entry.substr(eq + 1);
}

}  // namespace

std::optional<std::string> last_hugetlb_value(std::string_view tunables) {
  std::optional<std::string> last;
  for (const std::string_view entry : tunable_entries(tunables)) {
    if (const auto value = hugetlb_value(entry)) {
      last = std::string(*value);
    }
  }
  return last;
}

bool huge_pages_in_force(std::string_view tunables) {
  const auto value = last_hugetlb_value(tunables);
  return value && !value->empty() && *value != "0";
}

std::optional<std::string> glibc_tunables_for(bool huge_pages, const char* inherited) {
  const std::string own = inherited == nullptr ? "" : inherited;
  const bool caller_sets_hugetlb = last_hugetlb_value(own).has_value();
  if (huge_pages) {
    // The caller's own choice of hugetlb wins; the last one is glibc's.
    if (caller_sets_hugetlb) {
      return std::nullopt;
    }
    const std::string ours = std::string(kHugetlbName) + "=1";
    return own.empty() ? ours : own + ":" + ours;
  }
  if (!caller_sets_hugetlb) {
    return std::nullopt;
  }
  // 4 KiB pages were asked for: the caller's hugetlb goes, the rest stays.
  std::string kept;
  for (const std::string_view entry : tunable_entries(own)) {
    if (!hugetlb_value(entry)) {
      kept += (kept.empty() ? "" : ":") + std::string(entry);
    }
  }
  return kept;
}

std::string glibc_tunables_in_force(bool huge_pages, const char* inherited) {
  return glibc_tunables_for(huge_pages, inherited)
      .value_or(inherited == nullptr ? "" : inherited);
}

ChildRequest child_request_for(const Step& step, const Settings& settings, bool as_root) {
  const suite::ProgramInfo& row = suite::info(step.program);
  ChildRequest request;
  if (row.uses_mpi) {
    request.argv = launcher_words(settings, step.setting);
    allow_open_mpi_as_root(request, as_root);
    // The ranks are reached only through the launcher: SIGTERM lets it end
    // its job, SIGKILL follows if it has not within the grace.
    request.terminate_grace = kLauncherTerminateGrace;
  }
  request.argv.push_back(program_path(settings.bin_dir, step.program).string());
  if (row.links_openmp) {
    add_openmp_environment(request, settings,
                           row.setting == suite::SettingKind::threads
                               ? std::optional<int>(step.setting)
                               : std::nullopt);
  }
  if (const auto tunables = glibc_tunables_for(settings.huge_pages, std::getenv("GLIBC_TUNABLES"))) {
    if (tunables->empty()) {
      request.unset_env.emplace_back("GLIBC_TUNABLES");
    } else {
      request.set_env["GLIBC_TUNABLES"] = *tunables;
    }
  }
  request.timeout = settings.timeout;
  return request;
}

namespace {

// Lines a program prints before it starts its first team: the sweeps' size
// header; the others print only from inside or after a team.
std::size_t lines_before_first_team(Program program) {
  return program == Program::sweep_fixed || program == Program::sweep_grow ? 1 : 0;
}

}  // namespace

bool died_in_team_start(Program program, const ChildResult& result) {
  const suite::ProgramInfo& row = suite::info(program);
  return row.links_openmp && row.setting == suite::SettingKind::threads && result.started &&
         !result.exited && !result.timed_out && !result.stopped && result.signal == SIGSEGV &&
         result.err.empty() && split_lines(result.out).size() <= lines_before_first_team(program);
}

RunRecord judge_run(const Step& step, const ChildRequest& request, const ChildResult& result,
                    bool tagged) {
  RunRecord record{child_run_of(request, result), step, std::nullopt, std::nullopt};
  const suite::ProgramInfo& row = suite::info(step.program);
  if (died_in_team_start(step.program, result)) {
    // The runtime's own fault (a team too large for the address space, its
    // threads' stacks not to be had), which it does not report itself.
    record.end = "killed by signal 11 (in the OpenMP runtime's team start)";
  }
  if (!result.succeeded()) {
    record.failure = fmt::format("{}: {}", row.name, record.end);
  } else if (!result.err.empty() && !row.uses_mpi) {
    record.failure = fmt::format("{}: wrote to standard error", row.name);
  } else {
    ParsedOutput parsed = parse_program_output(step.program, result.out, tagged);
    record.failure = std::move(parsed.error);
    record.output = std::move(parsed.output);
    record.ok = record.output.has_value();
  }
  return record;
}

ObservedChild run_observed(const ChildRequest& request, const SnapshotReader& read_machine,
                           double disturbed_threshold_cores) {
  // The counters cover the window between the readings, start-up and
  // reaping included, so the window's length is what they are divided by.
  const MachineSnapshot before = read_machine();
  const auto began = std::chrono::steady_clock::now();
  ObservedChild observed{run_child(request), {}};
  const auto ended = std::chrono::steady_clock::now();
  const MachineSnapshot after = read_machine();
  const ChildUsage& usage = observed.result.usage;
  const ChildCpu child{std::chrono::duration<double>(ended - began).count(),
                       usage.user_cpu_seconds + usage.system_cpu_seconds,
                       usage.involuntary_context_switches};
  observed.interference = interference_between(before, after, child, clock_ticks_per_second(),
                                               disturbed_threshold_cores);
  return observed;
}

RunRecord run_step(const Step& step, const Settings& settings,
                   std::function<bool()> stop_requested, const SnapshotReader& read_machine) {
  ChildRequest request = child_request_for(step, settings, running_as_root());
  request.stop_requested = std::move(stop_requested);
  ObservedChild observed = run_observed(request, read_machine, settings.disturbed_threshold_cores);
  const bool tagged = suite::info(step.program).uses_mpi && launcher_tags_output(settings);
  RunRecord record = judge_run(step, request, observed.result, tagged);
  record.interference = observed.interference;
  return record;
}

}  // namespace report
