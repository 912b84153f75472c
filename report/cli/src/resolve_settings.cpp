#include "report/cli/resolve_settings.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <cmath>
#include <string_view>
#include <sstream>

#include "report/cli/options.hpp"
#include "report/run/estimate.hpp"
#include "suite/programs.hpp"

namespace report {

namespace {

std::vector<int> sorted_unique(std::vector<int> counts) {
  std::sort(counts.begin(), counts.end());
  counts.erase(std::unique(counts.begin(), counts.end()), counts.end());
  return counts;
}

// The programs of --only in the order of the suite's table; every program
// without it.
std::vector<Program> programs_of(const std::vector<std::string>& only,
                                 std::vector<Program> every) {
  if (only.empty()) {
    return every;
  }
  std::vector<Program> programs;
  for (const auto& program : suite::kPrograms) {
    if (std::ranges::find(only, program.name) != only.end()) {
      programs.push_back(program.program);
    }
  }
  return programs;
}

// The largest team: the job's CPUs where Slurm gives them, never more than
// this process may run on (a team of more threads than CPUs times itself
// being descheduled, and a count in the millions would make the runtime
// fail) nor than a team may have; a job's count clamped is said in
// `problems`, which the report's header shows.
int team_limit(const std::optional<int>& job_cpus, int usable_cores,
               std::vector<std::string>* problems) {
  const int usable = std::clamp(usable_cores, 1, suite::kLargestTeam);
  if (!job_cpus) {
    return usable;
  }
  if (*job_cpus > usable && problems != nullptr) {
    problems->push_back(fmt::format("the job's {} CPUs for this task are more than the {} this "
                                    "process may run on; teams go up to {}",
                                    *job_cpus, usable, usable));
  }
  return std::clamp(*job_cpus, 1, usable);
}

// Why a --launcher cannot be used, or "" when it can. It is split at blanks
// and run with no shell: quotes would reach the launcher as text ('a b'
// as the two words 'a and b'), and nothing at all would leave the default
// launcher in place without a word.
std::string launcher_fault(const std::string& text) {
  const std::vector<std::string> words = words_of(text);
  if (words.empty()) {
    return "an empty launcher; give the command that starts the ranks, e.g. 'mpirun --hostfile "
           "H' (leave the option out for the default)";
  }
  if (const std::string fault = path_fault(words.front()); !fault.empty()) {
    return "its program " + fault;
  }
  if (text.find_first_of("'\"\\") != std::string::npos) {
    return fmt::format("{}: quotes and backslashes are not read, as no shell runs the launcher; "
                       "give its words separated by blanks",
                       quoted_input(text));
  }
  return "";
}

// The shortest --budget: nothing runs in less than a second.
constexpr double kShortestBudgetSeconds = 1.0;

// The seconds of a --budget, or why it is refused: not a number and s, m or
// h, or a duration outside one second to a week.
std::optional<double> budget_seconds(const std::string& text, std::string& error) {
  const std::string outside = fmt::format("is outside {}s to {}h", kShortestBudgetSeconds,
                                          kLongestDurationSeconds / 3600);
  if (const auto seconds = parse_duration_seconds(text)) {
    if (*seconds >= kShortestBudgetSeconds && *seconds <= kLongestDurationSeconds) {
      return seconds;
    }
    error = fmt::format("--budget: {} {}", shown_input(text), outside);
    return std::nullopt;
  }
  // A number and a unit, but not above zero: "0s", "-5m".
  std::string ignored;
  const bool zero_or_less =
      !text.empty() && std::string_view("smh").find(text.back()) != std::string_view::npos &&
      parse_decimal(std::string_view(text).substr(0, text.size() - 1), -HUGE_VAL, 0.0, ignored);
  if (zero_or_less) {
    error = fmt::format("--budget: {} {}", shown_input(text), outside);
  } else {
    error = fmt::format("--budget: {} is not a duration; give a number and s, m or h, e.g. 90s, "
                        "10m, 1.5h",
                        quoted_input(text));
  }
  return std::nullopt;
}

}  // namespace

std::vector<std::string> words_of(const std::string& text) {
  std::istringstream stream(text);
  std::vector<std::string> words;
  for (std::string word; stream >> word;) {
    words.push_back(word);
  }
  return words;
}

ResolvedSettings resolve_settings(const CommandLine& options, const Environment& environment,
                                  const MachineFacts& machine) {
  ResolvedSettings resolved;
  Settings& settings = resolved.settings;
  settings.slurm = slurm_job_of(environment);
  const auto job =
      settings.slurm ? std::optional(slurm_defaults(*settings.slurm)) : std::nullopt;
  const int cores = team_limit(job ? job->cores : std::nullopt, machine.usable_cores,
                               settings.slurm ? &settings.slurm->problems : nullptr);
  settings.cores = cores;

  const bool quick = options.quick;
  settings.threads = !options.threads.empty()
                         ? options.threads
                         : (quick ? std::vector<int>{1, cores} : suite::default_team_sizes(cores));
  const std::vector<int> default_ranks =
      job ? suite::default_team_sizes(job->largest_world)
          : (quick ? std::vector<int>{1, 2} : suite::default_team_sizes(cores));
  settings.ranks = options.ranks.empty() ? default_ranks : options.ranks;
  settings.threads = sorted_unique(settings.threads);
  settings.ranks = sorted_unique(settings.ranks);

  if (options.repetitions == "auto") {
    AutoRepetitions rule;
    rule.target_width = options.target_percent / 100.0;
    rule.max_repetitions = options.max_repetitions;
    rule.budget = std::chrono::seconds(options.repetition_budget_seconds);
    settings.auto_repetitions = rule;
    settings.repetitions = rule.start;
  } else if (options.repetitions) {
    settings.repetitions = std::stoi(*options.repetitions);
  } else if (quick) {
    settings.repetitions = 1;
  }
  if (options.grow_max) {
    settings.grow_max = *options.grow_max;
  } else if (quick) {
    settings.grow_max = std::min(cores, 4);
  }
  settings.programs = programs_of(options.only, settings.programs);

  settings.pin = !options.no_pin;
  settings.huge_pages = !options.no_huge_pages;
  settings.measure_limits = !options.no_limits;
  settings.quick = quick;
  if (options.launcher) {
    if (const std::string fault = launcher_fault(*options.launcher); !fault.empty()) {
      resolved.error = "--launcher: " + fault;
      return resolved;
    }
  }
  settings.launcher = job && !options.launcher ? job->launcher
                                               : words_of(options.launcher.value_or(""));
  settings.timeout = std::chrono::seconds(options.timeout_seconds);
  settings.output_allowance_bytes = static_cast<std::uint64_t>(options.keep_output_mib) << 20;
  settings.bin_dir =
      options.bin_dir.empty() ? machine.default_bin_dir : std::filesystem::path(options.bin_dir);
  settings.disturbed_threshold_cores = options.disturbed_threshold_cores;
  settings.require_quiet = options.require_quiet;

  resolved.cost = RunCost{machine.seconds_per_value, probe_phase_seconds(settings)};
  if (!options.budget.empty()) {
    resolved.budget_seconds = budget_seconds(options.budget, resolved.error);
    if (!resolved.budget_seconds) {
      return resolved;
    }
    settings.budget_seconds = resolved.budget_seconds;
    const BudgetChoice choice = fit_budget(settings, *resolved.budget_seconds, resolved.cost);
    settings.repetitions = choice.repetitions;
    if (settings.measures(Program::sweep_grow)) {
      settings.grow_max = choice.grow_max;
    }
    resolved.budget_choice = budget_text(settings, *resolved.budget_seconds, choice);
  }
  return resolved;
}

}  // namespace report
