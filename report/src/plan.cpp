/*
 * Derives from the settings which program runs at which setting and in which repetition, and gives
 * each such step a label and a weight. plan_steps expands the settings using the RunsAt rule in
 * each program's table row, with the two sweep maxima supplied by helpers. The same helpers feed
 * record_of, so the stored record shows the maxima that the plan used. The JSON functions write
 * that record out and read it back.
 */
#include <fmt/format.h>
#include <fmt/ranges.h>

#include <algorithm>

#include "report/settings.hpp"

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

// An empty list gives 1, since std::ranges::max requires at least one element.
int sweep_fixed_max(const Settings& settings) {
  return settings.threads.empty() ? 1 : std::ranges::max(settings.threads);
}

// A positive grow_max takes the place of the core count as the bound, and the largest team caps
// either one. With grow_max 0, 8 cores and teams 1, 2 and 4 the result is min(8, 4) = 4; the outer
// max keeps it at 1 or more.
int sweep_grow_max(const Settings& settings) {
  const int bound = settings.grow_max > 0 ? settings.grow_max : settings.cores;
  return std::max(1, std::min(bound, sweep_fixed_max(settings)));
}

std::string counts_text(const std::vector<int>& counts) { return fmt::format("{}", fmt::join(counts, ",")); }

SettingsRecord record_of(const Settings& s) {
  // The values are matched to members by position, so their order must follow the declaration of
  // SettingsRecord. The empty braces hold the place of the program names, which are filled in
  // below.
  SettingsRecord record{s.threads,          s.ranks, s.repetitions, {},
                        sweep_fixed_max(s), sweep_grow_max(s), s.pin, s.timeout.count(),
                        s.launcher,         s.bin_dir.string()};
  for (const Program program : s.programs) {
    record.programs.emplace_back(suite::program_name(program));
  }
  return record;
}

// An empty launcher is written as the string "default", so a reader sees that none was set;
// from_json relies on that form.
void to_json(Json& json, const SettingsRecord& r) {
  json = Json{{"threads", r.threads},
              {"ranks", r.ranks},
              {"repetitions", r.repetitions},
              {"programs", r.programs},
              {"sweep_fixed_max", r.sweep_fixed_max},
              {"sweep_grow_max", r.sweep_grow_max},
              {"pin", r.pin},
              {"timeout_seconds", r.timeout_seconds},
              {"launcher", r.launcher.empty() ? Json("default") : Json(r.launcher)},
              {"bin_dir", r.bin_dir}};
}

void from_json(const Json& json, SettingsRecord& r) {
  // Resets the record first, so nothing it held before survives when a field is absent.
  r = SettingsRecord{};
  read_field(json, "threads", r.threads);
  read_field(json, "ranks", r.ranks);
  read_field(json, "repetitions", r.repetitions);
  read_field(json, "programs", r.programs);
  read_field(json, "sweep_fixed_max", r.sweep_fixed_max);
  read_field(json, "sweep_grow_max", r.sweep_grow_max);
  read_field(json, "pin", r.pin);
  read_field(json, "timeout_seconds", r.timeout_seconds);
  read_field(json, "launcher", r.launcher);  // "default" is no list: empty
  read_field(json, "bin_dir", r.bin_dir);
}

// A program without a setting gets a label with just its name and repetition, so the setting
// passed in does not show.
std::string run_label(Program program, int setting, int repetition) {
  const std::string_view name = suite::program_name(program);
  switch (suite::info(program).setting) {
    case suite::SettingKind::threads: return fmt::format("{} t={} rep {}", name, setting, repetition);
    case suite::SettingKind::ranks: return fmt::format("{} P={} rep {}", name, setting, repetition);
    case suite::SettingKind::none: break;
  }
  return fmt::format("{} rep {}", name, repetition);
}

// Repetition is the outer loop, so the runs of one program are spread over the whole session:
// programs A and B with two repetitions run as A, B, A, B. Zero repetitions give an empty plan.
std::vector<Step> plan_steps(const Settings& settings) {
  std::vector<Step> steps;
  for (int repetition = 1; repetition <= settings.repetitions; ++repetition) {
    for (const Program program : settings.programs) {
      const auto at = [&](int setting) { steps.push_back(Step{program, setting, repetition}); };
      switch (suite::info(program).runs_at) {
        case suite::RunsAt::once: at(1); break;
        // One step per listed team size, in list order and with duplicates kept; the two maximum
        // cases below add a single step each.
        case suite::RunsAt::each_team: std::ranges::for_each(settings.threads, at); break;
        case suite::RunsAt::largest_team: at(sweep_fixed_max(settings)); break;
        case suite::RunsAt::grow_maximum: at(sweep_grow_max(settings)); break;
        case suite::RunsAt::each_world: std::ranges::for_each(settings.ranks, at); break;
      }
    }
  }
  return steps;
}

// An estimate in seconds at an assumed 1e8 values per second: filling 2e8 values weighs 2.0 plus
// the program's start_seconds.
double step_weight(const Step& step) {
  const suite::ProgramInfo& row = suite::info(step.program);
  constexpr double kValuesPerSecond = 1e8;
  return static_cast<double>(row.values_filled(step.setting)) / kValuesPerSecond + row.start_seconds;
}

}  // namespace report
