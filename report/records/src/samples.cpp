/*
 * Flattens a program's parsed output into samples and condenses samples into measurements.
 * samples_of writes one row per printed time, tagged with its program, setting and repetition.
 * measurements_from_samples groups such rows back into runs and reduces each run's per-thread and
 * per-rank times to its longest or median, while plain times pass through unchanged. The two do
 * not call each other: the list of samples is the link between them.
 */
#include "report/records/samples.hpp"

#include <algorithm>
#include <array>
#include <stdexcept>
#include <tuple>
#include <variant>

#include "suite/statistics.hpp"

namespace report {

namespace {

// Position is meaning here: quantity_name indexes by the enum's value and quantity_from_name casts
// the position back, so the enum must list its values in this same order. The assertion checks
// that the names are sorted, not that the enum agrees.
constexpr std::array<std::string_view, 9> kQuantityNames = {
    "barrier_longest", "barrier_median", "barrier_wait",        "communication", "communication_longest",
    "computation",     "computation_longest", "execution", "time"};
static_assert(std::ranges::is_sorted(kQuantityNames), "quantities sort as their names do");

}  // namespace

std::string_view quantity_name(Quantity quantity) {
  return kQuantityNames[static_cast<std::size_t>(quantity)];
}

std::optional<Quantity> quantity_from_name(std::string_view name) {
  const auto it = std::ranges::find(kQuantityNames, name);
  if (it == kQuantityNames.end()) {
    return std::nullopt;
  }
  return static_cast<Quantity>(it - kQuantityNames.begin());
}

std::vector<Sample> samples_of(Program program, int setting, int repetition,
                               const ProgramOutput& output) {
  std::vector<Sample> samples;
  // What index means depends on the quantity: the setting for whole-run times, the thread count
  // for a sweep's passes, the thread id for barrier waits and the rank for rank times. value holds
  // the sum or result as printed and stays empty for the rest.
  const auto add = [&](Quantity quantity, int index, double seconds, std::string value = {}) {
    samples.push_back(Sample{program, setting, repetition, quantity, index, seconds, std::move(value), std::nullopt});
  };
  std::visit(overloaded{
                 [&](const SeqSumOutput& out) {
                   add(Quantity::time, setting, out.line.seconds, out.line.sum_text);
                 },
                 [&](const OmpSumOutput& out) {
                   add(Quantity::time, setting, out.line.seconds, out.line.sum_text);
                 },
                 [&](const SweepFixedOutput& out) {
                   // A sweep gives one sample per pass, all with the same setting and told apart
                   // by the thread count.
                   for (const auto& pass : out.passes) {
                     add(Quantity::time, pass.threads, pass.seconds, pass.sum_text);
                   }
                 },
                 [&](const SweepGrowOutput& out) {
                   for (const auto& pass : out.passes) {
                     add(Quantity::time, pass.threads, pass.seconds, pass.result_text);
                   }
                 },
                 [&](const SyncVisibilityOutput& out) {
                   // The before and after lines carry no time, so they leave no sample.
                   for (const auto& barrier : out.barriers) {
                     add(Quantity::barrier_wait, barrier.tid, barrier.seconds);
                   }
                   add(Quantity::execution, setting, out.execution_seconds);
                 },
                 [&](const SoloVisibilityOutput& out) {
                   add(Quantity::execution, setting, out.execution_seconds);
                 },
                 [&](const RankTotalOutput& out) {
                   // The totals and the line count are not turned into samples.
                   for (const auto& line : out.computation) {
                     add(Quantity::computation, line.rank, line.seconds);
                   }
                   for (const auto& line : out.communication) {
                     add(Quantity::communication, line.rank, line.seconds);
                   }
                 },
             },
             output);
  return samples;
}

Measurements measurements_from_samples(const std::vector<Sample>& samples) {
  // One run is a program at a setting in one repetition; the runs in key
  // order keep every measurement's values in the order of the repetitions.
  using RunKey = std::tuple<Program, int, int>;
  // The pointers refer to elements of `samples`, which must not change while they are in use.
  std::map<RunKey, std::vector<const Sample*>> runs;
  for (const auto& sample : samples) {
    // Repetition stands ahead of setting in the key. For one program the map goes through
    // repetition 1 at all settings, then repetition 2, so each measurement's vector fills by
    // repetition.
    runs[RunKey{sample.program, sample.repetition, sample.setting}].push_back(&sample);
  }
  Measurements measurements;
  for (const auto& [run, lines] : runs) {
    // Copies, not structured bindings: clang 14 does not let a lambda
    // capture a structured binding.
    const Program program = std::get<0>(run);
    const int setting = std::get<2>(run);
    const auto add = [&](Quantity quantity, int count, double seconds) {
      measurements[MeasurementKey{program, quantity, count}].push_back(seconds);
    };
    std::vector<double> waits;
    std::optional<double> computation;
    std::optional<double> communication;
    for (const Sample* s : lines) {
      switch (s->quantity) {
        // Filed under the sample's own index, not the setting: a sweep with passes at 1, 2 and 4
        // threads feeds three measurements from one run. Execution times go under the setting.
        case Quantity::time: add(Quantity::time, s->index, s->seconds); break;
        case Quantity::execution: add(Quantity::execution, setting, s->seconds); break;
        // Collected first and reduced after the loop, because the median needs all the waits of
        // the run.
        case Quantity::barrier_wait: waits.push_back(s->seconds); break;
        case Quantity::computation:
          // value_or makes the first sample its own maximum, so no starting value such as 0 is
          // needed: 0.3, 0.5, 0.2 gives 0.5.
          computation = std::max(computation.value_or(s->seconds), s->seconds);
          break;
        case Quantity::communication:
          communication = std::max(communication.value_or(s->seconds), s->seconds);
          break;
        // Made here from the raw samples, never printed by a program.
        case Quantity::barrier_longest:
        case Quantity::barrier_median:
        case Quantity::computation_longest:
        case Quantity::communication_longest: break;
      }
    }
    // max_element on an empty list gives the end, which must not be dereferenced. Waits of 0.1,
    // 0.4 and 0.2 add 0.4 as the longest and 0.2 as the median.
    if (!waits.empty()) {
      add(Quantity::barrier_longest, setting, *std::ranges::max_element(waits));
      add(Quantity::barrier_median, setting, suite::median_of(waits));
    }
    // A run without such samples adds no entry, so a missing time is not mistaken for 0 seconds.
    if (computation) {
      add(Quantity::computation_longest, setting, *computation);
    }
    if (communication) {
      add(Quantity::communication_longest, setting, *communication);
    }
  }
  return measurements;
}

}  // namespace report
