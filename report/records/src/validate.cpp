/*
 * Judges the parsed output of the suite's programs and reports each judgement as a labelled Check.
 * validate_run tests one output on its own: line counts, ids, sizes and plausible values.
 * validate_sums compares printed digits with those that ExpectedSums works out for each team size.
 * sum_readings extracts the sums that are comparable between runs, and sums_agree then compares
 * them once they have been collected. Within a check the detail is built up as a fault text, and
 * an empty text means that the check passed.
 */
#include "report/records/validate.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <cmath>
#include <set>
#include <span>
#include <variant>

#include "report/records/settings.hpp"

namespace report {

namespace {

using suite::kFixedSumValues;
using suite::kValueAfter;
using suite::kValueBefore;
using suite::kWeakValuesPerThread;

// Collects the checks of one run under a common label. Both passes and failures are kept, so the
// result also shows what was tested.
class Checks {
 public:
  explicit Checks(std::string label) : label_(std::move(label)) {}

  // Callers build the detail whether or not the check passed; it is dropped on a pass, so a
  // passing Check has an empty detail.
  void expect(bool passed, std::string_view what, std::string detail = {}) {
    checks_.push_back(Check{fmt::format("{}: {}", label_, what), passed,
                            passed ? std::string() : std::move(detail)});
  }

  // Moves the list out, so it is the last call made on a Checks.
  std::vector<Check> take() { return std::move(checks_); }

 private:
  std::string label_;
  std::vector<Check> checks_;
};

// The tolerance is relative to the half, not to the size, and its limit is included. At the 0.1 %
// named in the check texts, a size of 1000 accepts sums from 499.5 to 500.5.
bool near_half(double sum, std::int64_t size) {
  const double half = static_cast<double>(size) / 2.0;
  return std::fabs(sum - half) <= kHalfSizeRelativeTolerance * half;
}

// The thread counts of a sweep's passes are 1, 2, ..., maximum in order.
template <class Pass>
std::string pass_order_fault(const std::vector<Pass>& passes, int maximum) {
  if (static_cast<int>(passes.size()) != maximum) {
    return fmt::format("{} pass lines for a maximum of {}", passes.size(), maximum);
  }
  for (std::size_t i = 0; i < passes.size(); ++i) {
    if (passes[i].threads != static_cast<int>(i) + 1) {
      return fmt::format("pass line {} has Threads {}", i + 1, passes[i].threads);
    }
  }
  return {};
}

// The checks are independent: a wrong size line or pass order does not keep the sums from being
// judged.
void check_sweep_fixed(Checks& checks, const SweepFixedOutput& out, int maximum) {
  checks.expect(out.size == kFixedSumValues, fmt::format("size line says {}", kFixedSumValues),
                fmt::format("it says {}", out.size));
  const std::string order = pass_order_fault(out.passes, maximum);
  checks.expect(order.empty(), "one pass per thread count 1..maximum", order);
  std::string far;
  for (const auto& pass : out.passes) {
    // Only the first pass out of range is kept as the detail; later ones do not overwrite it.
    if (!near_half(pass.sum, kFixedSumValues) && far.empty()) {
      far = fmt::format("t={} Sum {}", pass.threads, pass.sum_text);
    }
  }
  checks.expect(far.empty(), "every Sum within 0.1 % of half the size", far);
}

void check_sweep_grow(Checks& checks, const SweepGrowOutput& out, int maximum) {
  checks.expect(out.per_thread_size == kWeakValuesPerThread,
                fmt::format("header says {}", kWeakValuesPerThread),
                fmt::format("it says {}", out.per_thread_size));
  const std::string order = pass_order_fault(out.passes, maximum);
  checks.expect(order.empty(), "one pass per thread count 1..maximum", order);
  std::string wrong_size;
  std::string far;
  for (const auto& pass : out.passes) {
    // weak_pass_size gives an optional, and an empty one is unequal to every number, so a thread
    // count without a defined size is reported as a wrong Size.
    if (pass.size != suite::weak_pass_size(pass.threads) && wrong_size.empty()) {
      wrong_size = fmt::format("t={} Size {}", pass.threads, pass.size);
    }
    // The half is taken of the Size the pass itself printed, so a wrong Size and an implausible
    // Result are separate findings.
    if (!near_half(pass.result, pass.size) && far.empty()) {
      far = fmt::format("t={} Result {} for Size {}", pass.threads, pass.result_text, pass.size);
    }
  }
  checks.expect(wrong_size.empty(), fmt::format("every Size is t x {}", kWeakValuesPerThread),
                wrong_size);
  checks.expect(far.empty(), "every Result within 0.1 % of half its Size", far);
}

// The tids of a kind of line are exactly 0..team-1, each once.
template <class Line>
std::string tid_fault(const std::vector<Line>& lines, int team, std::string_view kind) {
  std::set<int> seen;
  for (const auto& line : lines) {
    // The range test comes before the insert, so seen holds only ids of the team, and a failed
    // insert means a duplicate. In a team of 3, tids 0, 2, 2 fault at the second 2.
    if (line.tid < 0 || line.tid >= team || !seen.insert(line.tid).second) {
      return fmt::format("{} line with tid {} in a team of {}", kind, line.tid, team);
    }
  }
  // Distinct ids within 0..team-1 that number team must be all of them, so comparing the count is
  // enough: tids 0 and 2 in a team of 3 are reported as 2 lines.
  if (static_cast<int>(seen.size()) != team) {
    return fmt::format("{} {} lines for a team of {}", seen.size(), kind, team);
  }
  return {};
}

// The three kinds of line are counted in turn, and the first kind at fault supplies the detail.
// The value and time checks run even when the counts are wrong, over whatever lines there are.
void check_sync_visibility(Checks& checks, const SyncVisibilityOutput& out, int team) {
  std::string counts = tid_fault(out.before, team, "before");
  if (counts.empty()) {
    counts = tid_fault(out.barriers, team, "barrier time");
  }
  if (counts.empty()) {
    counts = tid_fault(out.after, team, "after");
  }
  checks.expect(counts.empty(), "one before, barrier and after line per thread", counts);

  std::string before_fault;
  for (const auto& line : out.before) {
    // Thread 0 must see the old value, while any other thread may see either one, so a run where
    // they differ is not a failure. A third value fails for every thread.
    const bool ok = line.value == kValueBefore || (line.tid != 0 && line.value == kValueAfter);
    if (!ok && before_fault.empty()) {
      before_fault = fmt::format("tid {} saw {}", line.tid, line.value);
    }
  }
  checks.expect(before_fault.empty(),
                fmt::format("thread 0 sees {0} before, the others {0} or {1}", kValueBefore,
                            kValueAfter),
                before_fault);
  std::string after_fault;
  for (const auto& line : out.after) {
    if (line.value != kValueAfter && after_fault.empty()) {
      after_fault = fmt::format("tid {} saw {}", line.tid, line.value);
    }
  }
  checks.expect(after_fault.empty(),
                fmt::format("every thread sees {} after the barrier", kValueAfter), after_fault);

  // The total spans the whole region, barrier included. Each time is rounded
  // to the printed microsecond on its own, so they may be 1 us apart.
  const auto microseconds = [](double seconds) { return std::llround(seconds * 1e6); };
  // Starting from 0 means that an output without barrier lines sets no lower limit here; their
  // absence is caught by the count check above.
  long long longest_us = 0;
  int longest_tid = 0;
  for (const auto& line : out.barriers) {
    if (microseconds(line.seconds) > longest_us) {
      longest_us = microseconds(line.seconds);
      longest_tid = line.tid;
    }
  }
  const long long total_us = microseconds(out.execution_seconds);
  // The 1 is the rounding allowance: for a longest barrier time of 100 us, a total of 99 us passes
  // and 98 us fails.
  checks.expect(total_us + 1 >= longest_us, "the total time covers the longest barrier time",
                fmt::format("total {} us below the barrier time of {} us of tid {}", total_us,
                            longest_us, longest_tid));
}

void check_solo_visibility(Checks& checks, const SoloVisibilityOutput& out) {
  checks.expect(out.before.tid == 0 && out.before.value == kValueBefore,
                fmt::format("tid 0 sees {} before", kValueBefore),
                fmt::format("tid {} saw {}", out.before.tid, out.before.value));
  checks.expect(out.after.tid == 0 && out.after.value == kValueAfter,
                fmt::format("tid 0 sees {} after", kValueAfter),
                fmt::format("tid {} saw {}", out.after.tid, out.after.value));
}

void check_rank_total(Checks& checks, const RankTotalOutput& out, int world) {
  // P computation lines, P - 1 communication lines and one total make 2P: a world of 4 prints 4 +
  // 3 + 1 = 8.
  checks.expect(out.line_count == 2 * world, "2P lines",
                fmt::format("{} lines in a world of {}", out.line_count, world));

  std::set<int> computing;
  std::string computation_fault;
  for (const auto& line : out.computation) {
    if (line.rank >= world || !computing.insert(line.rank).second) {
      computation_fault = fmt::format("a second or foreign computation line of rank {}", line.rank);
    }
  }
  // The count is looked at only when no single line was at fault, so it does not replace the more
  // specific message.
  if (computation_fault.empty() && static_cast<int>(computing.size()) != world) {
    computation_fault = fmt::format("{} computation lines", computing.size());
  }
  checks.expect(computation_fault.empty(), "one computation line per rank", computation_fault);

  std::set<int> sending;
  std::string communication_fault;
  for (const auto& line : out.communication) {
    // Rank 0 has no communication line, so one from it is a fault in itself. A world of 1
    // therefore expects none at all.
    if (line.rank == 0 || line.rank >= world || !sending.insert(line.rank).second) {
      communication_fault = fmt::format("a communication line of rank {}", line.rank);
    }
  }
  if (communication_fault.empty() && static_cast<int>(sending.size()) != world - 1) {
    communication_fault = fmt::format("{} communication lines", sending.size());
  }
  checks.expect(communication_fault.empty(), "one communication line per rank but 0",
                communication_fault);

  const std::int64_t expected = suite::expected_rank_total(world);
  // Two totals fail even when both are right, since exactly one line is required. The detail lists
  // every total found, or says that there was none.
  const bool one_right_total = out.totals.size() == 1 && out.totals[0] == expected;
  std::string found = out.totals.empty() ? "no total line" : "";
  for (const long long total : out.totals) {
    found += fmt::format("{}Total Sum {}", found.empty() ? "" : ", ", total);
  }
  checks.expect(one_right_total, fmt::format("one Total Sum of {}", expected), found);
}

}  // namespace

// The setting is read according to the output type: the highest thread count of a sweep, the team
// size of sync visibility or the number of ranks. Every output type is named without a catch-all,
// so a new one has to be given its handling here before this compiles.
std::vector<Check> validate_run(Program program, int setting, int repetition,
                                const ProgramOutput& output) {
  Checks checks(run_label(program, setting, repetition));
  std::visit(overloaded{
                 // Checked across runs, by sums_agree.
                 [](const SeqSumOutput&) {},
                 [](const OmpSumOutput&) {},
                 [&](const SweepFixedOutput& out) { check_sweep_fixed(checks, out, setting); },
                 [&](const SweepGrowOutput& out) { check_sweep_grow(checks, out, setting); },
                 [&](const SyncVisibilityOutput& out) { check_sync_visibility(checks, out, setting); },
                 [&](const SoloVisibilityOutput& out) { check_solo_visibility(checks, out); },
                 [&](const RankTotalOutput& out) { check_rank_total(checks, out, setting); },
             },
             output);
  return checks.take();
}

std::vector<Check> validate_sums(Program program, int setting, int repetition,
                                 const ProgramOutput& output, ExpectedSums& expected) {
  // All passes of a sweep from one pass over the draws, not one each.
  if (program == Program::sweep_fixed || program == Program::omp_sum) {
    // The 1 leaves the other table's plan as it is, because plan only ever raises its maxima.
    expected.plan(setting, 1);
  } else if (program == Program::sweep_grow) {
    expected.plan(1, setting);
  }
  std::string wrong;
  // Each printed sum against the sums of teams 1..threads over its array;
  // the first wrong one is the detail.
  const auto compare = [&wrong](int threads, const std::string& text,
                                std::span<const TeamSum> teams) {
    if (wrong.empty()) {
      // An empty span of teams yields no fault, so a sum for which no expectation exists is passed
      // over, not failed.
      if (const auto fault = team_sum_fault(text, teams)) {
        wrong = fmt::format("t={} {}", threads, *fault);
      }
    }
  };
  // A pass with a thread count outside 1..setting is skipped, because asking for it could make the
  // expected sums grow to whatever number was printed. validate_run already reports such a pass
  // through the order check.
  const auto within = [setting](int threads) { return threads >= 1 && threads <= setting; };
  // Tells an output without sums from one whose sums are all right, since both leave wrong empty.
  bool prints_sums = true;
  std::visit(overloaded{
                 [&](const SeqSumOutput& out) { compare(1, out.line.sum_text, expected.fixed(1)); },
                 [&](const OmpSumOutput& out) {
                   compare(setting, out.line.sum_text, expected.fixed(setting));
                 },
                 [&](const SweepFixedOutput& out) {
                   for (const auto& pass : out.passes) {
                     if (within(pass.threads)) {
                       // The span ends with the team's own sums, which are the ones that must
                       // match. The smaller teams before it serve the message: if a pass at t=4
                       // printed the digits of 2 threads, the fault says so.
                       compare(pass.threads, pass.sum_text, expected.fixed(pass.threads));
                     }
                   }
                 },
                 [&](const SweepGrowOutput& out) {
                   for (const auto& pass : out.passes) {
                     if (within(pass.threads)) {
                       compare(pass.threads, pass.result_text, expected.weak(pass.threads));
                     }
                   }
                 },
                 [&](const auto&) { prints_sums = false; },
             },
             output);
  // No check at all is returned here, so that programs without such sums do not show a pass for
  // something never tested.
  if (!prints_sums) {
    return {};
  }
  Checks checks(run_label(program, setting, repetition));
  checks.expect(wrong.empty(), "every printed sum is the digits of its team size", wrong);
  return checks.take();
}

// Each reading carries the sum both as printed text and as a number, because sums_agree compares
// one-thread sums by their digits and all sums by distance.
std::vector<SumReading> sum_readings(Program program, int setting, int repetition,
                                     const ProgramOutput& output) {
  const std::string label = run_label(program, setting, repetition);
  return std::visit(
      overloaded{
          [&](const SeqSumOutput& out) {
            return std::vector<SumReading>{{label, 1, out.line.sum_text, out.line.sum}};
          },
          [&](const OmpSumOutput& out) {
            return std::vector<SumReading>{{label, setting, out.line.sum_text, out.line.sum}};
          },
          [&](const SweepFixedOutput& out) {
            std::vector<SumReading> readings;
            for (const auto& pass : out.passes) {
              // The pass's thread count goes into the label, since all passes of a sweep share one
              // run label.
              readings.push_back(SumReading{fmt::format("{} pass t={}", label, pass.threads),
                                            pass.threads, pass.sum_text, pass.sum});
            }
            return readings;
          },
          // Their sums are of other arrays, or there are none.
          [](const SweepGrowOutput&) { return std::vector<SumReading>{}; },
          [](const SyncVisibilityOutput&) { return std::vector<SumReading>{}; },
          [](const SoloVisibilityOutput&) { return std::vector<SumReading>{}; },
          [](const RankTotalOutput&) { return std::vector<SumReading>{}; },
      },
      output);
}

// The first one-thread reading in the given order is the reference for both checks. Without one
// there is nothing to measure against, and the result is empty rather than a failure.
std::vector<Check> sums_agree(const std::vector<SumReading>& readings) {
  std::vector<Check> checks;
  const auto reference =
      std::find_if(readings.begin(), readings.end(), [](const auto& r) { return r.threads == 1; });
  if (reference == readings.end()) {
    return checks;
  }
  std::string differing;
  for (const auto& reading : readings) {
    // Exact digits are asked only of one-thread sums; larger teams add in a different grouping and
    // may round differently, so they face only the tolerance below.
    if (reading.threads == 1 && reading.text != reference->text && differing.empty()) {
      differing = fmt::format("{} printed {}, {} printed {}", reference->label, reference->text,
                              reading.label, reading.text);
    }
  }
  checks.push_back(Check{"one-thread sums (seq-sum, omp-sum t=1, sweep-fixed t=1) are the same digits",
                         differing.empty(), differing});
  std::string far;
  for (const auto& reading : readings) {
    const double distance = std::fabs(reading.value - reference->value);
    // The allowed distance scales with the reference: at 1e-9, a one-thread sum of 50,000,000
    // allows 0.05 either way.
    if (distance > kSumRelativeTolerance * std::fabs(reference->value) && far.empty()) {
      far = fmt::format("{} printed {}, {} printed {}", reading.label, reading.text,
                        reference->label, reference->text);
    }
  }
  checks.push_back(Check{"every sum within 1e-9 of the one-thread sum", far.empty(), far});
  return checks;
}

}  // namespace report
