/*
 * Turns one Settings value into the ordered list of runs, the labels that name them and the record
 * kept of the settings. plan_steps looks up how each program is scheduled in the suite's table and
 * sizes the sweeps with sweep_fixed_max and sweep_grow_max. record_of stores the same two results,
 * so plan and record agree.
 */
#include "report/records/settings.hpp"

#include <fmt/format.h>
#include <fmt/ranges.h>

#include <algorithm>

namespace report {

std::vector<Program> all_programs() {
  std::vector<Program> programs;
  for (const auto& row : suite::kPrograms) {
    programs.push_back(row.program);
  }
  return programs;
}

bool Settings::measures(Program program) const {
  return std::ranges::find(programs, program) != programs.end();
}

int sweep_fixed_max(const Settings& settings) {
  return settings.threads.empty() ? 1 : std::ranges::max(settings.threads);
}

// A grow_max of 0 or less makes the core count the bound. With cores 16, threads 1,2,8 and no
// grow_max the result is at most 8, and the outer max keeps it from falling below 1.
int sweep_grow_max(const Settings& settings) {
  const int bound = settings.grow_max > 0 ? settings.grow_max : settings.cores;
  return std::max(1, std::min({bound, sweep_fixed_max(settings), suite::kLargestWeakTeam}));
}

std::string counts_text(const std::vector<int>& counts) { return fmt::format("{}", fmt::join(counts, ",")); }

SettingsRecord record_of(const Settings& s) {
  // Positional, so the values must follow the member order of SettingsRecord; the {} is the
  // program list, filled below.
  SettingsRecord record{s.threads,          s.ranks, s.repetitions, {},
                        sweep_fixed_max(s), sweep_grow_max(s), s.pin, s.timeout.count(),
                        s.launcher,         s.bin_dir.string(), s.quick,
                        s.disturbed_threshold_cores};
  for (const Program program : s.programs) {
    record.programs.emplace_back(suite::program_name(program));
  }
  return record;
}

std::string setting_label(Program program, int setting) {
  const std::string_view name = suite::program_name(program);
  switch (suite::info(program).setting) {
    case suite::SettingKind::threads: return fmt::format("{} t={}", name, setting);
    case suite::SettingKind::ranks: return fmt::format("{} P={}", name, setting);
    case suite::SettingKind::none: break;
  }
  return std::string(name);
}

std::string run_label(Program program, int setting, int repetition) {
  return fmt::format("{} rep {}", setting_label(program, setting), repetition);
}

std::vector<Step> plan_steps(const Settings& settings) {
  std::vector<Step> steps;
  // Repetition is the outer loop, so every program has its turn before any repeats: threads 1,4
  // and two repetitions give an each_team program 1, 4, 1, 4.
  for (int repetition = 1; repetition <= settings.repetitions; ++repetition) {
    for (const Program program : settings.programs) {
      const auto at = [&](int setting) { steps.push_back(Step{program, setting, repetition}); };
      switch (suite::info(program).runs_at) {
        case suite::RunsAt::once: at(1); break;
        case suite::RunsAt::each_team: std::ranges::for_each(settings.threads, at); break;
        case suite::RunsAt::largest_team: at(sweep_fixed_max(settings)); break;
        case suite::RunsAt::grow_maximum: at(sweep_grow_max(settings)); break;
        case suite::RunsAt::each_world: std::ranges::for_each(settings.ranks, at); break;
      }
    }
  }
  return steps;
}

}  // namespace report
