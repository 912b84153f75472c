/*
 * Checks that the programs printed what a correct run must print. validate_run picks the checks
 * for one run by its output type and returns them with a label naming the run, passed ones
 * included. The sums of the fixed-size array are compared across runs instead: sum_readings
 * extracts them from each output, and sums_agree compares the collected list. The fault helpers
 * return an empty string when all is well, so the same string serves as verdict and as detail.
 */
#include "report/validate.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <cmath>
#include <set>

namespace report {

namespace {

// The check texts spell these sizes out as digits, so a change here has to be made there as well.
constexpr int kFixedSize = 100'000'000;
constexpr int kPerThreadSize = 10'000'000;

// Builds labels such as "omp-sum t=4 rep 2", "rank-total P=4 rep 2" and "seq-sum rep 2"; a program
// without a setting leaves it out.
std::string run_label(Program program, int setting, int repetition) {
  switch (setting_kind(program)) {
    case SettingKind::threads:
      return fmt::format("{} t={} rep {}", program_name(program), setting, repetition);
    case SettingKind::ranks:
      return fmt::format("{} P={} rep {}", program_name(program), setting, repetition);
    case SettingKind::none: break;
  }
  return fmt::format("{} rep {}", program_name(program), repetition);
}

// Gathers the checks of one run and puts the run's label in front of each, so a check can be
// understood outside its run.
class Checks {
 public:
  explicit Checks(std::string label) : label_(std::move(label)) {}

  // Records passes as well as failures, because the report counts both. The detail is dropped on a
  // pass, so callers can build it unconditionally.
  void expect(bool passed, std::string_view what, std::string detail = {}) {
    checks_.push_back(Check{fmt::format("{}: {}", label_, what), passed,
                            passed ? std::string() : std::move(detail)});
  }

  // Moves the list out, so it belongs at the end, after the last expect.
  std::vector<Check> take() { return std::move(checks_); }

 private:
  std::string label_;
  std::vector<Check> checks_;
};

// The expected sum is half the number of values, and the tolerance is relative to that half. For
// 100,000,000 values the half is 50,000,000, and the 0.1 % of the check text allows 50,000 either
// way, limits included.
bool near_half(double sum, long long size) {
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

// The maximum is the step's setting, the largest team the sweep was asked to reach.
void check_sweep_fixed(Checks& checks, const SweepFixedOutput& out, int maximum) {
  checks.expect(out.size == kFixedSize, "size line says 100000000",
                fmt::format("it says {}", out.size));
  const std::string order = pass_order_fault(out.passes, maximum);
  checks.expect(order.empty(), "one pass per thread count 1..maximum", order);
  std::string far;
  for (const auto& pass : out.passes) {
    // Only the first sum that is off is kept as the detail, so one bad run gives one short message
    // however many passes are wrong.
    if (!near_half(pass.sum, kFixedSize) && far.empty()) {
      far = fmt::format("t={} Sum {}", pass.threads, pass.sum_text);
    }
  }
  checks.expect(far.empty(), "every Sum within 0.1 % of half the size", far);
}

void check_sweep_grow(Checks& checks, const SweepGrowOutput& out, int maximum) {
  checks.expect(out.per_thread_size == kPerThreadSize, "header says 10000000",
                fmt::format("it says {}", out.per_thread_size));
  const std::string order = pass_order_fault(out.passes, maximum);
  checks.expect(order.empty(), "one pass per thread count 1..maximum", order);
  std::string wrong_size;
  std::string far;
  for (const auto& pass : out.passes) {
    // Multiplies as long long because the product can pass the range of a 32-bit int: 300 threads
    // make 3,000,000,000 values.
    if (static_cast<long long>(pass.size) != static_cast<long long>(pass.threads) * kPerThreadSize &&
        wrong_size.empty()) {
      wrong_size = fmt::format("t={} Size {}", pass.threads, pass.size);
    }
    // Compares against the size the pass printed, not the expected one, so a wrong size and a
    // wrong sum are reported independently.
    if (!near_half(pass.result, pass.size) && far.empty()) {
      far = fmt::format("t={} Result {} for Size {}", pass.threads, pass.result_text, pass.size);
    }
  }
  checks.expect(wrong_size.empty(), "every Size is t x 10000000", wrong_size);
  checks.expect(far.empty(), "every Result within 0.1 % of half its Size", far);
}

// The tids of a kind of line are exactly 0..team-1, each once.
template <class Line>
std::string tid_fault(const std::vector<Line>& lines, int team, std::string_view kind) {
  std::set<int> seen;
  for (const auto& line : lines) {
    // insert returns false in second for a tid already seen. In range and without repeats, the
    // tids must be the full set once their number equals the team, which the test after the loop
    // settles.
    if (line.tid < 0 || line.tid >= team || !seen.insert(line.tid).second) {
      return fmt::format("{} line with tid {} in a team of {}", kind, line.tid, team);
    }
  }
  if (static_cast<int>(seen.size()) != team) {
    return fmt::format("{} {} lines for a team of {}", seen.size(), kind, team);
  }
  return {};
}

void check_sync_visibility(Checks& checks, const SyncVisibilityOutput& out, int team) {
  // The three kinds are tested in turn and the first fault stops the rest, since all three feed a
  // single check.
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
    // Thread 0 must still see 22, while another thread may see either value before the barrier, so
    // neither counts as a fault for it.
    const bool ok = line.tid == 0 ? line.value == 22 : (line.value == 22 || line.value == 999);
    if (!ok && before_fault.empty()) {
      before_fault = fmt::format("tid {} saw {}", line.tid, line.value);
    }
  }
  checks.expect(before_fault.empty(), "thread 0 sees 22 before, the others 22 or 999",
                before_fault);
  std::string after_fault;
  for (const auto& line : out.after) {
    // After the barrier the freedom is gone: any value but 999 is a fault, whichever thread
    // printed it.
    if (line.value != 999 && after_fault.empty()) {
      after_fault = fmt::format("tid {} saw {}", line.tid, line.value);
    }
  }
  checks.expect(after_fault.empty(), "every thread sees 999 after the barrier", after_fault);
}

// There is just one line before and one after, so thread id and value are tested together and
// share one detail.
void check_solo_visibility(Checks& checks, const SoloVisibilityOutput& out) {
  checks.expect(out.before.tid == 0 && out.before.value == 22, "tid 0 sees 22 before",
                fmt::format("tid {} saw {}", out.before.tid, out.before.value));
  checks.expect(out.after.tid == 0 && out.after.value == 999, "tid 0 sees 999 after",
                fmt::format("tid {} saw {}", out.after.tid, out.after.value));
}

void check_rank_total(Checks& checks, const RankTotalOutput& out, int world) {
  // P computation lines, P - 1 communication lines and one total make 2P; a world of 4 prints 4 +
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
  // A missing rank shows only in the final count, which is tested when no line was already at
  // fault so that the more precise message stays.
  if (computation_fault.empty() && static_cast<int>(computing.size()) != world) {
    computation_fault = fmt::format("{} computation lines", computing.size());
  }
  checks.expect(computation_fault.empty(), "one computation line per rank", computation_fault);

  std::set<int> sending;
  std::string communication_fault;
  for (const auto& line : out.communication) {
    // Rank 0 is refused here, because only ranks 1 to P - 1 have a communication line.
    if (line.rank == 0 || line.rank >= world || !sending.insert(line.rank).second) {
      communication_fault = fmt::format("a communication line of rank {}", line.rank);
    }
  }
  // In a world of one rank the expected number is 0, so an empty list passes.
  if (communication_fault.empty() && static_cast<int>(sending.size()) != world - 1) {
    communication_fault = fmt::format("{} communication lines", sending.size());
  }
  checks.expect(communication_fault.empty(), "one communication line per rank but 0",
                communication_fault);

  const long long expected = expected_rank_total(world);
  // Demands exactly one total, so the right number printed twice fails too. The detail lists each
  // total that was found.
  const bool one_right_total = out.totals.size() == 1 && out.totals[0] == expected;
  std::string found = out.totals.empty() ? "no total line" : "";
  for (const long long total : out.totals) {
    found += fmt::format("{}Total Sum {}", found.empty() ? "" : ", ", total);
  }
  checks.expect(one_right_total, fmt::format("one Total Sum of {}", expected), found);
}

}  // namespace

// Adds the integers 0 to N - 1 with N = ranks x 1,000,000. Four ranks give 4,000,000 x 3,999,999 /
// 2 = 7,999,998,000,000. The division is exact because one of two neighbouring integers is even,
// and the widening comes before the multiplication.
long long expected_rank_total(int ranks) {
  const long long count = static_cast<long long>(ranks) * 1'000'000;
  return count * (count - 1) / 2;
}

// The setting must be the one the run was started with, because it serves as the expected maximum,
// team or world. The outputs of seq-sum and omp-sum match no branch and return an empty list;
// their sums are judged in sums_agree.
std::vector<Check> validate_run(Program program, int setting, int repetition,
                                const ProgramOutput& output) {
  Checks checks(run_label(program, setting, repetition));
  if (const auto* fixed = std::get_if<SweepFixedOutput>(&output)) {
    check_sweep_fixed(checks, *fixed, setting);
  } else if (const auto* grow = std::get_if<SweepGrowOutput>(&output)) {
    check_sweep_grow(checks, *grow, setting);
  } else if (const auto* sync = std::get_if<SyncVisibilityOutput>(&output)) {
    check_sync_visibility(checks, *sync, setting);
  } else if (const auto* solo = std::get_if<SoloVisibilityOutput>(&output)) {
    check_solo_visibility(checks, *solo);
  } else if (const auto* ranks = std::get_if<RankTotalOutput>(&output)) {
    check_rank_total(checks, *ranks, setting);
  }
  return checks.take();
}

std::vector<SumReading> sum_readings(Program program, int setting, int repetition,
                                     const ProgramOutput& output) {
  std::vector<SumReading> readings;
  if (const auto* seq = std::get_if<SeqSumOutput>(&output)) {
    // The sequential program has no team size as its setting, so 1 is given here, which makes it
    // comparable with the one-thread runs.
    readings.push_back(SumReading{run_label(program, setting, repetition), 1, seq->line.sum_text,
                                  seq->line.sum});
  } else if (const auto* omp = std::get_if<OmpSumOutput>(&output)) {
    readings.push_back(SumReading{run_label(program, setting, repetition), setting,
                                  omp->line.sum_text, omp->line.sum});
  } else if (const auto* fixed = std::get_if<SweepFixedOutput>(&output)) {
    // Each pass is a reading of its own, with the thread count added to its label. sweep-grow
    // gives none, as its array changes size and its sums have no common reference.
    for (const auto& pass : fixed->passes) {
      readings.push_back(SumReading{
          fmt::format("{} pass t={}", run_label(program, setting, repetition), pass.threads),
          pass.threads, pass.sum_text, pass.sum});
    }
  }
  return readings;
}

// Expects the readings of all runs together. The first one-thread reading becomes the reference,
// so the order of the list decides which run the others are measured against.
std::vector<Check> sums_agree(const std::vector<SumReading>& readings) {
  std::vector<Check> checks;
  const auto reference =
      std::find_if(readings.begin(), readings.end(), [](const auto& r) { return r.threads == 1; });
  // Without a one-thread sum there is nothing to compare with, so no check is made rather than a
  // failed one.
  if (reference == readings.end()) {
    return checks;
  }
  std::string differing;
  for (const auto& reading : readings) {
    // One thread is held to identical printed text. Larger teams are left to the tolerance below,
    // because adding in a different order rounds floating-point sums differently.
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
    // The allowance scales with the reference: for a sum near 50,000,000, the 1e-9 of the check
    // text allows about 0.05.
    if (distance > kSumRelativeTolerance * std::fabs(reference->value) && far.empty()) {
      far = fmt::format("{} printed {}, {} printed {}", reading.label, reading.text,
                        reference->label, reference->text);
    }
  }
  checks.push_back(Check{"every sum within 1e-9 of the one-thread sum", far.empty(), far});
  return checks;
}

}  // namespace report
