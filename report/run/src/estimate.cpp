/*
 * Predicts how long a run will take and fits it to a time budget. A step costs its number of
 * values times a measured time per value, plus its program's start time; estimate_plan sums the
 * steps and adds the probes once. The budget functions price single rounds through the same sum:
 * fit_budget picks repetitions and team size before a run, plan_auto_rounds bounds the extra
 * rounds, and next_round_fits decides from the time really spent. The calibration at the end
 * supplies the time per value.
 */
#include "report/run/estimate.hpp"

#include <fmt/format.h>
#include <sys/mman.h>

#include <algorithm>
#include <charconv>
#include <chrono>
#include <cmath>
#include <cstddef>

#include "bench-common.hpp"
#include "report/records/probes.hpp"
#include "report/render/units.hpp"

namespace report {

double step_seconds(const Step& step, const RunCost& cost) {
  const suite::ProgramInfo& row = suite::info(step.program);
  return static_cast<double>(row.values_filled(step.setting)) * cost.seconds_per_value +
         row.start_seconds;
}

// A canary before each round: bench-limits --canary at the fifteen team
// sizes of a 15-core machine's sweeps takes about 1 s.
constexpr double kCanarySeconds = 1.0;

double canary_seconds(const Settings& settings) {
  const std::vector<Probe> needed = probes_needed(settings);
  return std::ranges::find(needed, Probe::bench_limits) != needed.end() ? kCanarySeconds : 0.0;
}

// Sums the probes these settings need. Pingpong, team_start and a full bench_limits with 5
// repetitions come to 1.0 + 0.5 + 6.0 + 5 * 1.0 = 12.5 s.
double probe_phase_seconds(const Settings& settings) {
  double seconds = 0.0;
  for (const Probe probe : probes_needed(settings)) {
    switch (probe) {
      case Probe::pingpong: seconds += 1.0; break;
      case Probe::init_spread: seconds += 1.0; break;
      case Probe::team_start: seconds += 0.5; break;
      case Probe::bench_limits:
        // The canary runs before each round, so its time grows with the repetitions while the
        // probe's own does not.
        seconds += (settings.quick ? 2.0 : 6.0) + canary_seconds(settings) * settings.repetitions;
        break;
    }
  }
  return seconds;
}

PlanEstimate estimate_plan(const std::vector<Step>& steps, const RunCost& cost) {
  PlanEstimate plan;
  plan.steps = steps.size();
  plan.probe_seconds = cost.probe_seconds;
  plan.seconds = cost.probe_seconds;
  plan.seconds_per_value = cost.seconds_per_value;
  // Going by the program table gives the plan that table's order, whatever order the steps come
  // in. Programs without steps are dropped.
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
      // A program's runs can fill different numbers of values by setting, so this keeps the
      // largest.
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

// Takes a positive number followed by s, m or h: "1.5h" gives 5400. A bare number, a lone unit,
// zero and a negative value are refused.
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
  // The end check refuses trailing characters, as in "5xs"; from_chars accepts "inf" and "nan",
  // which isfinite turns away.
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
  // The settings are a copy, so the caller's stay as they are. Probe time is passed as zero, so
  // callers add it once and not per round.
  settings.repetitions = 1;
  settings.grow_max = grow_max;
  return estimate_plan(plan_steps(settings), RunCost{cost.seconds_per_value, 0.0}).seconds;
}

}  // namespace

std::optional<AutoRoundsPlan> plan_auto_rounds(const Settings& settings, const RunCost& cost) {
  if (!settings.auto_repetitions) {
    return std::nullopt;
  }
  const int first = std::max(1, settings.repetitions);
  AutoRoundsPlan rounds;
  rounds.budget_seconds = settings.budget_seconds;
  // round_seconds leaves out all probe time, so the canary that comes with each further round is
  // added here.
  rounds.round_seconds =
      round_seconds(settings, settings.grow_max, cost) + canary_seconds(settings);
  const double first_seconds = estimate_plan(plan_steps(settings), cost).seconds;
  // The first rounds are run in any case, so a smaller maximum cannot lower the count below them.
  int most = std::max(first, settings.auto_repetitions->max_repetitions);
  if (settings.budget_seconds && rounds.round_seconds > 0.0) {
    // Whole rounds in what the first ones leave of the budget, at most the
    // rule's own.
    const double rounds_fit =
        std::floor((*settings.budget_seconds - first_seconds) / rounds.round_seconds);
    // With a 600 s budget, 3 first rounds taking 200 s, 50 s a round and a maximum of 20,
    // floor(400 / 50) = 8 more fit, giving 11. A budget already overspent gives a negative count,
    // clamped to 0. Clamping before the cast also keeps a huge quotient within int.
    most = first + static_cast<int>(std::clamp(rounds_fit, 0.0, static_cast<double>(most - first)));
  }
  Settings one_round = settings;
  one_round.repetitions = 1;
  rounds.most_repetitions = most;
  rounds.most_steps = plan_steps(one_round).size() * static_cast<std::size_t>(most);
  rounds.most_seconds = first_seconds + (most - first) * rounds.round_seconds;
  return rounds;
}

// Scales the next round by how far the run is behind its plan. After 120 s for a planned 100 s, a
// 50 s round counts as 60 s, so it needs a budget of 180 s. A run ahead of plan gets no discount,
// as the factor stays at least 1.
bool next_round_fits(double budget_seconds, double elapsed_seconds, double planned_seconds,
                     double round_seconds) {
  const double slower = planned_seconds > 0.0 ? std::max(1.0, elapsed_seconds / planned_seconds)
                                              : 1.0;
  return elapsed_seconds + round_seconds * slower <= budget_seconds;
}

// Tries each team size, largest first, before giving up a repetition, so repetitions are kept at
// the cost of sweep-grow's reach. The first fit wins. If not even one repetition with a team of 1
// fits, that smallest plan is returned with `fits` false.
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
  return fmt::format("budget {}: {} repetition{}{}; estimated ~{}{}", clock_text(budget_seconds),
                     choice.repetitions, choice.repetitions == 1 ? "" : "s", grow,
                     clock_text(choice.seconds),
                     settings.auto_repetitions ? " before -r auto's rounds" : "");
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
  // mmap reports failure as MAP_FAILED, not as null, so a null test would miss it.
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
    // The clock starts before the mapping, so the cost of first touching the pages is counted; a
    // new mapping each round makes each round pay it again.
    const auto began = std::chrono::steady_clock::now();
    const Pages pages(sizeof(double) * kValues);
    if (!pages.good()) {
      // Without memory the calibration falls back to RunCost's default.
      return RunCost{}.seconds_per_value;
    }
    if (huge_pages) {
      // The result is ignored: if the kernel refuses the advice, the pages still work and the
      // timing goes on.
      madvise(pages.get(), sizeof(double) * kValues, MADV_HUGEPAGE);
    }
    auto* values = static_cast<double*>(pages.get());
    bench::fill_uniform(values, kValues);
    // The volatile store keeps the compiler from dropping the sum as unused, which would shorten
    // the time measured.
    volatile double sum = bench::sequential_sum(values, kValues);
    static_cast<void>(sum);
    seconds.push_back(
        std::chrono::duration<double>(std::chrono::steady_clock::now() - began).count());
  }
  return std::ranges::min(seconds) / kValues;
}

}  // namespace report
