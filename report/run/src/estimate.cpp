#include "report/run/estimate.hpp"

#include <fmt/format.h>
#include <sys/mman.h>

#include <algorithm>
#include <charconv>
#include <chrono>
#include <cmath>
#include <cstddef>

#include "bench-common.hpp"
#include "report/analysis/limits.hpp"
#include "report/run/progress.hpp"

namespace report {

double step_seconds(const Step& step, const RunCost& cost) {
  const suite::ProgramInfo& row = suite::info(step.program);
  return static_cast<double>(row.values_filled(step.setting)) * cost.seconds_per_value +
         row.start_seconds;
}

double probe_phase_seconds(const Settings& settings) {
  double seconds = 0.0;
  for (const Probe probe : probes_needed(settings)) {
    seconds += probe == Probe::pingpong ? 1.0 : (settings.quick ? 2.0 : 6.0);
  }
  return seconds;
}

PlanEstimate estimate_plan(const std::vector<Step>& steps, const RunCost& cost) {
  PlanEstimate plan;
  plan.steps = steps.size();
  plan.probe_seconds = cost.probe_seconds;
  plan.seconds = cost.probe_seconds;
  plan.seconds_per_value = cost.seconds_per_value;
  for (const suite::ProgramInfo& row : suite::kPrograms) {
    ProgramPlan program;
    program.program = row.program;
    for (const Step& step : steps) {
      if (step.program != row.program) {
        continue;
      }
      ++program.runs;
      if (std::ranges::find(program.settings, step.setting) == program.settings.end()) {
        program.settings.push_back(step.setting);
      }
      const std::int64_t values = row.values_filled(step.setting);
      program.values_per_run = std::max(program.values_per_run, values);
      program.values += values;
      program.seconds += step_seconds(step, cost);
    }
    if (program.runs == 0) {
      continue;
    }
    std::ranges::sort(program.settings);
    plan.values += program.values;
    plan.seconds += program.seconds;
    plan.programs.push_back(std::move(program));
  }
  return plan;
}

std::optional<double> parse_duration_seconds(std::string_view text) {
  if (text.size() < 2) {
    return std::nullopt;
  }
  double scale = 0.0;
  switch (text.back()) {
    case 's': scale = 1.0; break;
    case 'm': scale = 60.0; break;
    case 'h': scale = 3600.0; break;
    default: return std::nullopt;
  }
  const std::string_view number = text.substr(0, text.size() - 1);
  double value = 0.0;
  const auto [end, error] = std::from_chars(number.data(), number.data() + number.size(), value);
  if (error != std::errc() || end != number.data() + number.size() || !std::isfinite(value) ||
      value <= 0.0) {
    return std::nullopt;
  }
  return value * scale;
}

namespace {

// Seconds of one round (one repetition of everything) at a sweep-grow
// maximum; a run's estimate is the probes plus `repetitions` rounds.
double round_seconds(Settings settings, int grow_max, const RunCost& cost) {
  settings.repetitions = 1;
  settings.grow_max = grow_max;
  return estimate_plan(plan_steps(settings), RunCost{cost.seconds_per_value, 0.0}).seconds;
}

}  // namespace

BudgetChoice fit_budget(const Settings& settings, double budget_seconds, const RunCost& cost) {
  const int largest_team = settings.measures(Program::sweep_grow) ? sweep_grow_max(settings) : 1;
  for (int repetitions = std::max(1, settings.repetitions); repetitions >= 1; --repetitions) {
    for (int team = largest_team; team >= 1; --team) {
      const double seconds = cost.probe_seconds + repetitions * round_seconds(settings, team, cost);
      if (seconds <= budget_seconds) {
        return BudgetChoice{repetitions, team, seconds, true};
      }
    }
  }
  return BudgetChoice{1, 1, cost.probe_seconds + round_seconds(settings, 1, cost), false};
}

std::string budget_text(const Settings& settings, double budget_seconds,
                        const BudgetChoice& choice) {
  const std::string grow =
      settings.measures(Program::sweep_grow)
          ? fmt::format(", sweep-grow to {} thread{}", choice.grow_max,
                        choice.grow_max == 1 ? "" : "s")
          : "";
  if (!choice.fits) {
    return fmt::format("budget {}: even 1 repetition{} needs ~{}; going on with that", 
                       clock_text(budget_seconds), grow, clock_text(choice.seconds));
  }
  return fmt::format("budget {}: {} repetition{}{}; estimated ~{}", clock_text(budget_seconds),
                     choice.repetitions, choice.repetitions == 1 ? "" : "s", grow,
                     clock_text(choice.seconds));
}

std::string values_text(std::int64_t values) {
  if (values <= 0) {
    return "none";
  }
  int exponent = 0;
  for (std::int64_t rest = values; rest >= 10; rest /= 10) {
    ++exponent;
  }
  const double mantissa = static_cast<double>(values) / std::pow(10.0, exponent);
  std::string digits = fmt::format("{:.2f}", mantissa);
  while (digits.back() == '0') {
    digits.pop_back();
  }
  if (digits.back() == '.') {
    digits.pop_back();
  }
  if (exponent == 0) {
    return digits;
  }
  const std::string power = exponent == 1 ? "10" : fmt::format("10^{}", exponent);
  return digits == "1" ? power : digits + " x " + power;
}

namespace {

std::string settings_text(const ProgramPlan& program) {
  std::string counts;
  for (const int setting : program.settings) {
    counts += (counts.empty() ? "" : ",") + std::to_string(setting);
  }
  switch (suite::info(program.program).setting) {
    case suite::SettingKind::threads:
      // A sweep runs every pass up to its maximum.
      return suite::info(program.program).runs_at == suite::RunsAt::each_team || counts == "1"
                 ? "t=" + counts
                 : "t=1.." + counts;
    case suite::SettingKind::ranks: return "P=" + counts;
    case suite::SettingKind::none: break;
  }
  return "-";
}

const ProgramPlan* plan_of(const PlanEstimate& plan, Program program) {
  const auto found = std::ranges::find(plan.programs, program, &ProgramPlan::program);
  return found == plan.programs.end() ? nullptr : &*found;
}

}  // namespace

Table plan_table(const PlanEstimate& plan, const Settings& settings) {
  Table table;
  table.title = fmt::format("Plan: {} run{} in {} round{}, estimated wall time ~{}", plan.steps,
                            plan.steps == 1 ? "" : "s", settings.repetitions,
                            settings.repetitions == 1 ? "" : "s", clock_text(plan.seconds));
  table.columns = {{"program", Align::left}, {"runs", Align::right}, {"at", Align::left},
                   {"values filled per run", Align::right}, {"estimate", Align::right}};
  if (plan.probe_seconds > 0.0) {
    std::string probes;
    for (const Probe probe : probes_needed(settings)) {
      probes += (probes.empty() ? "" : ", ") + std::string(probe_name(probe));
    }
    table.rows.push_back({"machine limits", "1", probes, "-", "~" + clock_text(plan.probe_seconds)});
  }
  for (const ProgramPlan& program : plan.programs) {
    table.rows.push_back({std::string(suite::program_name(program.program)),
                          std::to_string(program.runs), settings_text(program),
                          values_text(program.values_per_run), "~" + clock_text(program.seconds)});
  }
  table.notes.push_back(fmt::format(
      "from a fill rate of {:.1f} ns per value measured here just now (rand(), first touch, one "
      "sum), {} values in all, and each program's start-up",
      plan.seconds_per_value * 1e9, values_text(plan.values)));
  if (plan.seconds > kLongRunSeconds) {
    std::string shorter = "over 15 minutes; shorter with --repetitions N (~" +
                          clock_text((plan.seconds - plan.probe_seconds) /
                                     std::max(1, settings.repetitions)) +
                          " per repetition)";
    if (const ProgramPlan* grow = plan_of(plan, Program::sweep_grow)) {
      shorter += fmt::format(", --grow-max N (sweep-grow fills N(N+1)/2 x 10^7 values a run: "
                             "~{} of the estimate)",
                             clock_text(grow->seconds));
    }
    shorter += ", --only PROGRAMS, or --budget DURATION to choose for you";
    table.notes.push_back(shorter);
  }
  return table;
}

Json plan_json(const PlanEstimate& plan) {
  Json programs = Json::array();
  for (const ProgramPlan& program : plan.programs) {
    programs.push_back(Json{{"program", suite::program_name(program.program)},
                            {"runs", program.runs},
                            {"settings", program.settings},
                            {"values_per_run", program.values_per_run},
                            {"values", program.values},
                            {"estimated_seconds", program.seconds}});
  }
  return Json{{"steps", plan.steps},
              {"values", plan.values},
              {"seconds_per_value", plan.seconds_per_value},
              {"probe_seconds", plan.probe_seconds},
              {"estimated_seconds", plan.seconds},
              {"programs", programs}};
}

namespace {

// Fresh anonymous pages, unmapped when it goes out of scope.
class Pages {
 public:
  explicit Pages(std::size_t bytes)
      : bytes_(bytes),
        memory_(mmap(nullptr, bytes, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0)) {}
  ~Pages() {
    if (good()) {
      munmap(memory_, bytes_);
    }
  }
  Pages(const Pages&) = delete;
  Pages& operator=(const Pages&) = delete;
  bool good() const { return memory_ != MAP_FAILED; }
  void* get() const { return memory_; }

 private:
  std::size_t bytes_;
  void* memory_;
};

}  // namespace

// The fastest of five fills of fresh pages: on a quiet machine rounds came
// out up to twice as slow as the rest, often more than one of three, which
// moved the median with them.
double calibrate_seconds_per_value(bool huge_pages) {
  constexpr int kValues = 1'000'000;
  constexpr int kRounds = 5;
  std::vector<double> seconds;
  for (int round = 0; round < kRounds; ++round) {
    const auto began = std::chrono::steady_clock::now();
    const Pages pages(sizeof(double) * kValues);
    if (!pages.good()) {
      return RunCost{}.seconds_per_value;
    }
    if (huge_pages) {
      madvise(pages.get(), sizeof(double) * kValues, MADV_HUGEPAGE);
    }
    auto* values = static_cast<double*>(pages.get());
    bench::fill_uniform(values, kValues);
    volatile double sum = bench::sequential_sum(values, kValues);
    static_cast<void>(sum);
    seconds.push_back(
        std::chrono::duration<double>(std::chrono::steady_clock::now() - began).count());
  }
  return std::ranges::min(seconds) / kValues;
}

}  // namespace report
