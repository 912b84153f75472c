#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <limits>
#include <optional>
#include <ostream>
#include <random>
#include <string>
#include <vector>

#include <omp.h>

#include <nlohmann/json.hpp>

#include "bench-common.hpp"
#include "limits-core.hpp"
#include "probe_sums.hpp"
#include "suite/statistics.hpp"

namespace {

using namespace limits;
using bench::sequential_sum;

// ---- Probe data ------------------------------------------------------------

TEST(ProbeValue, IsAVariedTwentyBitFractionInUnitInterval) {
  std::vector<bool> seen(1u << 20, false);
  std::size_t distinct = 0;
  for (std::uint64_t i = 0; i < 4096; ++i) {
    const double v = probe_value(i);
    ASSERT_GE(v, 0.0) << i;
    ASSERT_LT(v, 1.0) << i;
    ASSERT_EQ(static_cast<double>(probe_units(i)) / 1048576.0, v) << "more than 20 bits at " << i;
    if (!seen[probe_units(i)]) {
      seen[probe_units(i)] = true;
      ++distinct;
    }
  }
  // A hash over 2^20 values: a few collisions among 4096 draws, no more.
  EXPECT_GT(distinct, 4000u);
}

class FirstTouchFill : public ::testing::TestWithParam<int> {};

TEST_P(FirstTouchFill, WritesEveryElementAndReportsTheTeam) {
  const int threads = GetParam();
  constexpr std::size_t kCount = 1001;
  std::vector<double> values(kCount, -1.0);
  omp_set_dynamic(0);
  const int team = first_touch_fill(values.data(), kCount, threads);
  EXPECT_EQ(team, std::min(threads, omp_get_thread_limit()));
  for (std::size_t i = 0; i < kCount; ++i) {
    ASSERT_EQ(values[i], probe_value(i)) << i;
  }
}

INSTANTIATE_TEST_SUITE_P(Teams, FirstTouchFill, ::testing::Values(1, 3, 7));

// ---- Read kernels ------------------------------------------------------------

struct SumCase {
  ReadKernel kernel;
  std::size_t count;
  int team;
};

void PrintTo(const SumCase& c, std::ostream* os) {
  *os << c.kernel.name << ", " << c.count << " elements, team of " << c.team;
}

std::string sum_case_name(const ::testing::TestParamInfo<SumCase>& info) {
  std::string kernel = info.param.kernel.name;
  for (char& ch : kernel) {
    if (ch == ' ') {
      ch = '_';
    }
  }
  return kernel + "_n" + std::to_string(info.param.count) + "_t" +
         std::to_string(info.param.team);
}

// Every kernel this CPU runs and the one-stream kernel, at sizes around
// multiples of its vector width times its streams and accumulators (up to
// 8 x 64 = 512 elements per step; 8 for the one-stream kernel), so that
// segments end inside a step, tails have every length and blocks start at
// odd offsets.
std::vector<SumCase> sum_cases() {
  std::vector<SumCase> cases;
  std::vector<ReadKernel> kernels = read_kernels();
  kernels.push_back(one_stream_kernel());
  for (const ReadKernel& kernel : kernels) {
    for (const std::size_t count :
         {0, 1, 7, 33, 63, 64, 65, 127, 511, 512, 513, 1023, 1025, 4097, 100'003}) {
      for (const int team : {1, 3, 8}) {
        cases.push_back({kernel, count, team});
      }
    }
  }
  return cases;
}

class ReadKernelSum : public ::testing::TestWithParam<SumCase> {};

// Twenty-bit fractions sum exactly in any order, so every element must be
// counted exactly once for the sums to agree bit for bit.
TEST_P(ReadKernelSum, CountsEveryElementOnce) {
  const auto& [kernel, count, team] = GetParam();
  std::vector<double> values(count);
  for (std::size_t i = 0; i < count; ++i) {
    values[i] = probe_value(i);
  }
  const double exact = exact_probe_sum(count);
  EXPECT_EQ(kernel.sum(values.data(), count), exact);
  EXPECT_EQ(team_read_sum(kernel, values.data(), count, team), exact);
}

// Integers as doubles (exact in any order): an element read twice or
// skipped changes the sum by its own distinct value.
TEST_P(ReadKernelSum, SumsIntegersExactly) {
  const auto& [kernel, count, team] = GetParam();
  std::vector<double> values(count);
  for (std::size_t i = 0; i < count; ++i) {
    values[i] = static_cast<double>(i + 1);
  }
  const double exact = static_cast<double>(count) * static_cast<double>(count + 1) / 2.0;
  EXPECT_EQ(kernel.sum(values.data(), count), exact);
  EXPECT_EQ(team_read_sum(kernel, values.data(), count, team), exact);
}

// Full 53-bit values do round, differently in each order: the reassociated
// sum stays within the stated tolerance of the left-to-right sum.
TEST_P(ReadKernelSum, MatchesTheSequentialSumWithinRounding) {
  const auto& [kernel, count, team] = GetParam();
  std::mt19937_64 engine(count * 31 + static_cast<std::size_t>(team));
  std::uniform_real_distribution<double> uniform(0.0, 1.0);
  std::vector<double> values(count);
  for (double& v : values) {
    v = uniform(engine);
  }
  const double reference = sequential_sum(values.data(), count);
  const double tolerance = sum_relative_tolerance(count);
  EXPECT_TRUE(within_relative_tolerance(kernel.sum(values.data(), count), reference, tolerance));
  EXPECT_TRUE(within_relative_tolerance(team_read_sum(kernel, values.data(), count, team),
                                        reference, tolerance));
}

INSTANTIATE_TEST_SUITE_P(KernelsSizesAndTeams, ReadKernelSum, ::testing::ValuesIn(sum_cases()),
                         sum_case_name);

// The kernels on offer are the ones this CPU has: the baseline always, and
// a wider one exactly when the CPU reports its instruction set.
TEST(ReadKernels, OfferWhatTheCpuSupportsWidestFirst) {
  const std::vector<ReadKernel> kernels = read_kernels();
  ASSERT_FALSE(kernels.empty());
  std::vector<std::string> names;
  for (std::size_t k = 0; k < kernels.size(); ++k) {
    names.push_back(kernels[k].name);
    EXPECT_GE(kernels[k].streams, 2) << kernels[k].name;
    if (k > 0) {
      EXPECT_LE(kernels[k].lanes, kernels[k - 1].lanes) << kernels[k].name;
    }
  }
  const auto has = [&](const std::string& name) {
    return std::find(names.begin(), names.end(), name) != names.end();
  };
  EXPECT_TRUE(has("baseline x2"));
#if defined(__x86_64__)
  EXPECT_EQ(has("avx2 x2"), __builtin_cpu_supports("avx2") != 0);
  EXPECT_EQ(has("avx512f x2"), __builtin_cpu_supports("avx512f") != 0);
#endif
}

// The tolerance is tight enough to catch a lost element at these sizes.
TEST(SumTolerance, RejectsASumMissingOneElement) {
  constexpr std::size_t kCount = 100'003;
  std::mt19937_64 engine(7);
  std::uniform_real_distribution<double> uniform(0.5, 1.0);
  std::vector<double> values(kCount);
  for (double& v : values) {
    v = uniform(engine);
  }
  const double reference = sequential_sum(values.data(), kCount);
  const double missing_last = sequential_sum(values.data(), kCount - 1);
  EXPECT_FALSE(within_relative_tolerance(missing_last, reference, sum_relative_tolerance(kCount)));
}

struct Tolerance {
  std::size_t count;
  double expected;
};

class SumRelativeTolerance : public ::testing::TestWithParam<Tolerance> {};

// 2 gamma_n / (1 - gamma_n) = 2 n u (1 + O(n u)): for these counts the
// higher terms stay below a relative 1e-7.
TEST_P(SumRelativeTolerance, IsTwiceNTimesUnitRoundoff) {
  const auto [count, expected] = GetParam();
  EXPECT_NEAR(sum_relative_tolerance(count), expected, expected * 1e-7);
}

INSTANTIATE_TEST_SUITE_P(Counts, SumRelativeTolerance,
                         ::testing::Values(Tolerance{0, 0.0}, Tolerance{1, 0x1p-52},
                                           Tolerance{1u << 20, 0x1p-32},
                                           Tolerance{100'000'000, 100'000'000 * 0x1p-52}));

TEST(SumRelativeToleranceLimit, IsInfiniteWhenNoBoundHolds) {
  EXPECT_EQ(sum_relative_tolerance(std::size_t{1} << 52), std::numeric_limits<double>::infinity());
}

struct Closeness {
  double sum;
  double reference;
  double tolerance;
  bool within;
};

class WithinRelativeTolerance : public ::testing::TestWithParam<Closeness> {};

TEST_P(WithinRelativeTolerance, ComparesTheDifferenceWithTheScaledReference) {
  const Closeness& c = GetParam();
  EXPECT_EQ(within_relative_tolerance(c.sum, c.reference, c.tolerance), c.within);
}

INSTANTIATE_TEST_SUITE_P(
    Pairs, WithinRelativeTolerance,
    ::testing::Values(Closeness{1.0, 1.0, 0.0, true}, Closeness{0.0, 0.0, 0.0, true},
                      Closeness{1.0 + 0x1p-52, 1.0, 0x1p-52, true},
                      Closeness{1.0 + 0x1p-51, 1.0, 0x1p-52, false},
                      Closeness{-100.5, -100.0, 0.01, true}, Closeness{-102.0, -100.0, 0.01, false},
                      Closeness{1e-300, 0.0, 1.0, false}));

// ---- Statistics and derived figures ----------------------------------------

struct Overhead {
  double test_seconds;
  double reference_seconds;
  std::int64_t inner;
  double us;
};

class ConstructOverhead : public ::testing::TestWithParam<Overhead> {};

TEST_P(ConstructOverhead, SubtractsTheReferenceAndDividesByTheInnerCount) {
  const Overhead& o = GetParam();
  EXPECT_DOUBLE_EQ(construct_overhead_us(o.test_seconds, o.reference_seconds, o.inner), o.us);
}

INSTANTIATE_TEST_SUITE_P(
    KnownNumbers, ConstructOverhead,
    ::testing::Values(Overhead{0.003, 0.001, 1000, 2.0}, Overhead{0.0015, 0.0005, 4096, 0.244140625},
                      Overhead{1.0, 1.0, 10, 0.0},
                      // Noise larger than the cost is reported as it is.
                      Overhead{0.001, 0.0015, 100, -5.0}));

TEST(DerivedFigures, GigabytesPerSecondAndOneWayLatency) {
  EXPECT_DOUBLE_EQ(gb_per_s(800'000'000, 0.1), 8.0);
  EXPECT_DOUBLE_EQ(gb_per_s(8, 1e-9), 8.0);
  // 10,000 round trips in 20 ms: 2 us each, 1 us one way.
  EXPECT_DOUBLE_EQ(one_way_latency_us(0.02, 10'000), 1.0);
  EXPECT_DOUBLE_EQ(one_way_latency_us(3e-6, 1), 1.5);
}

// The departures from MPI_Init: whole nanoseconds of one clock, each after
// the earliest, the spread latest - earliest, ties to the lowest rank.
struct DepartureCase {
  const char* name;
  std::vector<std::int64_t> readings_ns;
  std::vector<double> after_earliest_us;
  double spread_us;
  int earliest_rank, latest_rank;
};

void PrintTo(const DepartureCase& c, std::ostream* os) { *os << c.name; }

class DeparturesOf : public ::testing::TestWithParam<DepartureCase> {};

TEST_P(DeparturesOf, MeasuresEachFromTheEarliest) {
  const DepartureCase& c = GetParam();
  const Departures d = departures_of(c.readings_ns);
  EXPECT_EQ(d.after_earliest_us, c.after_earliest_us);
  EXPECT_EQ(d.spread_us, c.spread_us);
  EXPECT_EQ(d.earliest_rank, c.earliest_rank);
  EXPECT_EQ(d.latest_rank, c.latest_rank);
}

// Readings near 10^18 ns: differences of a few ns would be lost in a double
// of the readings themselves.
INSTANTIATE_TEST_SUITE_P(
    Readings, DeparturesOf,
    ::testing::Values(
        DepartureCase{"none", {}, {}, 0.0, 0, 0},
        DepartureCase{"one", {5'000}, {0.0}, 0.0, 0, 0},
        DepartureCase{"rank_zero_last", {1'000'250'000, 1'000'000'000, 1'000'125'500},
                      {250.0, 0.0, 125.5}, 250.0, 1, 0},
        DepartureCase{"ties_to_the_lowest", {7'000, 3'000, 3'000, 7'000},
                      {4.0, 0.0, 0.0, 4.0}, 4.0, 1, 0},
        DepartureCase{"far_from_zero",
                      {999'999'999'000'000'003, 999'999'999'000'000'000},
                      {0.003, 0.0}, 0.003, 1, 0}),
    [](const ::testing::TestParamInfo<DepartureCase>& info) { return info.param.name; });

TEST(NanosecondsOf, CountsWholeNanosecondsOfTheReading) {
  EXPECT_EQ(nanoseconds_of(timespec{0, 0}), 0);
  EXPECT_EQ(nanoseconds_of(timespec{3, 999'999'999}), 3'999'999'999);
  EXPECT_EQ(nanoseconds_of(timespec{1'700'000'000, 5}), 1'700'000'000'000'000'005);
}

// The record of a run: the departures only when one host's clock read
// them all, the sends in microseconds with the longest of each round.
TEST(InitSpreadResult, GivesDeparturesOfOneHostAndEachRoundsSends) {
  const std::vector<std::int64_t> readings{2'000, 2'500, 1'000};
  const std::vector<double> first{3e-6, 12.5e-6};
  const std::vector<double> warm{0.25e-6, 0.125e-6};
  const InitSpreadResult one_host = init_spread_result(readings, true, first, warm);
  EXPECT_EQ(one_host.ranks, 3);
  EXPECT_TRUE(one_host.same_host);
  EXPECT_EQ(one_host.departures_us, (std::vector<double>{1.0, 1.5, 0.0}));
  EXPECT_EQ(one_host.spread_us, 1.5);
  EXPECT_EQ(one_host.earliest_rank, 2);
  EXPECT_EQ(one_host.latest_rank, 1);
  ASSERT_EQ(one_host.first_sends_us.size(), 2u);
  EXPECT_DOUBLE_EQ(one_host.first_sends_us[0], 3.0);
  EXPECT_DOUBLE_EQ(one_host.longest_first_send_us, 12.5);
  EXPECT_DOUBLE_EQ(one_host.longest_warm_send_us, 0.25);

  const InitSpreadResult two_hosts = init_spread_result(readings, false, first, warm);
  EXPECT_EQ(two_hosts.ranks, 3);
  EXPECT_FALSE(two_hosts.same_host);
  EXPECT_TRUE(two_hosts.departures_us.empty());
  EXPECT_EQ(two_hosts.spread_us, 0.0);
  EXPECT_DOUBLE_EQ(two_hosts.longest_first_send_us, 12.5);
}

// The overhead figure takes the best construct loop (the trial the rule
// kept) and the best reference loop, which may be another trial's.
struct BestOverhead {
  const char* name;
  std::vector<double> test_seconds;
  std::size_t best;
  std::vector<double> reference_seconds;
  std::int64_t inner;
  double us;
};

void PrintTo(const BestOverhead& o, std::ostream* os) { *os << o.name; }

class BestOverheadUs : public ::testing::TestWithParam<BestOverhead> {};

TEST_P(BestOverheadUs, IsTheBestConstructLoopLessTheBestReference) {
  const BestOverhead& o = GetParam();
  EXPECT_DOUBLE_EQ(best_overhead_us(o.test_seconds, o.best, o.reference_seconds, o.inner), o.us);
}

INSTANTIATE_TEST_SUITE_P(
    KnownNumbers, BestOverheadUs,
    ::testing::Values(
        // Best loop 2 ms (trial 2), best reference 0.8 ms (trial 3):
        // (0.002 - 0.0008) / 1000 * 1e6 = 1.2 us, not trial 2's own
        // (0.002 - 0.0012) / 1000 * 1e6 = 0.8 us.
        BestOverhead{"other_trials_reference", {0.003, 0.002, 0.0025}, 1, {0.001, 0.0012, 0.0008}, 1000, 1.2},
        // One trial: its own subtraction, (0.0015 - 0.0005) / 4096 * 1e6.
        BestOverhead{"one_trial", {0.0015}, 0, {0.0005}, 4096, 0.244140625},
        // The reference never exceeds the best trial's own, so a slow one
        // (5 ms) cannot make the figure negative: (0.004 - 0.003) / 100 * 1e6.
        BestOverhead{"slow_reference_ignored", {0.004, 0.006}, 0, {0.005, 0.003}, 100, 10.0}),
    [](const auto& info) { return std::string(info.param.name); });

// What a chain's best trial gives: fed both with a tick count and without.
struct ChainCase {
  const char* name;
  std::int64_t additions;
  double best_seconds;
  std::uint64_t best_ticks;
  double ns_per_addition;
  std::optional<double> ticks_per_addition;
  std::optional<double> tick_ghz;
};

void PrintTo(const ChainCase& c, std::ostream* os) { *os << c.name; }

class ChainFiguresOf : public ::testing::TestWithParam<ChainCase> {};

TEST_P(ChainFiguresOf, TheBestTrial) {
  const ChainCase& c = GetParam();
  const ChainFigures f = chain_figures(c.additions, c.best_seconds, c.best_ticks);
  EXPECT_DOUBLE_EQ(f.ns_per_addition, c.ns_per_addition);
  ASSERT_EQ(f.ticks_per_addition.has_value(), c.ticks_per_addition.has_value());
  ASSERT_EQ(f.tick_ghz.has_value(), c.tick_ghz.has_value());
  if (c.ticks_per_addition) {
    EXPECT_DOUBLE_EQ(*f.ticks_per_addition, *c.ticks_per_addition);
    EXPECT_DOUBLE_EQ(*f.tick_ghz, *c.tick_ghz);
  }
}

INSTANTIATE_TEST_SUITE_P(
    KnownNumbers, ChainFiguresOf,
    ::testing::Values(
        // 10^6 additions in 2 ms: 2 ns each; 6 x 10^6 ticks: 6 per
        // addition, 6e6 / 2e-3 s = 3e9 per second, 3 GHz.
        ChainCase{"with_ticks", 1'000'000, 0.002, 6'000'000, 2.0, 6.0, 3.0},
        // 10^5 additions in 40 us: 0.4 ns each; 250,000 ticks: 2.5 per
        // addition, 2.5e5 / 4e-5 s = 6.25 GHz.
        ChainCase{"fast_core", 100'000, 4e-5, 250'000, 0.4, 2.5, 6.25},
        // No counter (or one that went back): no tick figures at all.
        ChainCase{"without_ticks", 1'000'000, 0.002, 0, 2.0, std::nullopt, std::nullopt}),
    [](const auto& info) { return std::string(info.param.name); });

// ---- Chain and delay kernels -----------------------------------------------

struct Chain {
  double start;
  double addend;
  std::int64_t additions;
  double result;
};

class DependentAdditions : public ::testing::TestWithParam<Chain> {};

// Each case has a result that a split, paired or multiplied chain would
// not give.
TEST_P(DependentAdditions, AddsOneAtATimeInOrder) {
  const Chain& c = GetParam();
  EXPECT_EQ(dependent_additions(c.start, c.addend, c.additions), c.result);
}

INSTANTIATE_TEST_SUITE_P(
    Chains, DependentAdditions,
    ::testing::Values(Chain{0.0, 1.0, 1'000'000, 1'000'000.0}, Chain{0.0, 0.1, 10, 0.9999999999999999},
                      // Every 1.0 rounds away against 2^53; 2^53 + 10 would
                      // be exact if the additions were grouped.
                      Chain{9007199254740992.0, 1.0, 10, 9007199254740992.0},
                      Chain{2.5, 1.0, 0, 2.5}, Chain{2.5, 1.0, -3, 2.5}));

TEST(SpinDelay, AddsItsIterationsToItsStart) {
  EXPECT_EQ(spin_delay(0, 0.0), 0.0);
  EXPECT_EQ(spin_delay(64, 0.0), 64.0);
  EXPECT_EQ(spin_delay(100, 28.0), 128.0);
}

// Whatever this core's speed, a target far below one iteration asks for
// the fewest iterations there are.
TEST(CalibrateDelay, NeverGoesBelowOneIteration) {
  EXPECT_EQ(calibrate_delay(1e-12), 1);
}

// A plan of exactly `trials` trials, whatever the rule would say.
TrialPlan fixed_trials(int trials) { return with_exact_trials({}, trials); }

// ---- Probes: shapes and consistency of what they return ---------------------

TEST(MeasureBandwidth, ReadsWholeDoublesAndValidates) {
  // Five stray bytes are dropped: 1003 doubles.
  const auto result = measure_bandwidth(3, 8 * 1003 + 5, fixed_trials(2));
  ASSERT_TRUE(result);
  EXPECT_EQ(result->elements, 1003u);
  EXPECT_EQ(result->bytes, 8024u);
  ASSERT_EQ(result->samples_seconds.size(), 2u);
  EXPECT_EQ(result->best_seconds,
            std::min(result->samples_seconds[0], result->samples_seconds[1]));
  EXPECT_EQ(result->trials.trials, 2);
  EXPECT_EQ(result->samples_seconds[result->trials.best_trial - 1], result->best_seconds);
  // Every kernel was tried; the trials ran the one with the best selection.
  const std::vector<ReadKernel> kernels = read_kernels();
  ASSERT_EQ(result->kernels.size(), kernels.size());
  double best_selection = result->kernels[0].best_seconds;
  std::string fastest = result->kernels[0].name;
  for (std::size_t k = 0; k < kernels.size(); ++k) {
    EXPECT_EQ(result->kernels[k].name, kernels[k].name);
    EXPECT_GT(result->kernels[k].best_seconds, 0.0);
    // The rate of the array's bytes in the kernel's best time, by gb_per_s
    // (whose arithmetic is checked on fed numbers above).
    EXPECT_EQ(result->kernels[k].gb_per_s, gb_per_s(8024, result->kernels[k].best_seconds));
    if (result->kernels[k].best_seconds < best_selection) {
      best_selection = result->kernels[k].best_seconds;
      fastest = result->kernels[k].name;
    }
  }
  EXPECT_EQ(result->kernel, fastest);
  EXPECT_GT(result->best_seconds, 0.0);
  EXPECT_EQ(result->gb_per_s, gb_per_s(8024, result->best_seconds));
  EXPECT_EQ(result->reference_sum, exact_probe_sum(1003));
  EXPECT_EQ(result->sum, result->reference_sum);
  EXPECT_EQ(result->relative_tolerance, sum_relative_tolerance(1003));
  EXPECT_TRUE(result->validated);
  // The one-stream read of the same array, by the same plan.
  ASSERT_TRUE(result->one_stream);
  const OneStreamRead& one = *result->one_stream;
  EXPECT_EQ(one.kernel, one_stream_kernel().name);
  ASSERT_EQ(one.samples_seconds.size(), 2u);
  EXPECT_EQ(one.trials.trials, 2);
  EXPECT_EQ(one.best_seconds, std::min(one.samples_seconds[0], one.samples_seconds[1]));
  EXPECT_EQ(one.samples_seconds[one.trials.best_trial - 1], one.best_seconds);
  EXPECT_GT(one.best_seconds, 0.0);
  EXPECT_EQ(one.gb_per_s, gb_per_s(8024, one.best_seconds));
}

TEST(MeasureBandwidth, ReportsAnArrayThatCannotBeHad) {
#ifdef BENCH_SANITIZED
  GTEST_SKIP() << "the sanitizer's allocator ends the process on a request this size; "
                  "limits_programs_test checks the failure with a capped allocator";
#endif
  // A petabyte: more than any address space this runs in will grant.
  EXPECT_FALSE(measure_bandwidth(1, std::uint64_t{1} << 50, fixed_trials(1)));
}

TEST(MeasureChain, KeepsTheBestRepetitionAndItsTicks) {
  const ChainResult result = measure_chain(100'000, fixed_trials(3));
  EXPECT_EQ(result.additions, 100'000);
  EXPECT_EQ(result.result, 100'000.0);
  ASSERT_EQ(result.samples_seconds.size(), 3u);
  EXPECT_EQ(result.best_seconds, suite::summarize(result.samples_seconds).min);
  EXPECT_EQ(result.trials.trials, 3);
  ASSERT_GE(result.trials.best_trial, 1);
  EXPECT_EQ(result.samples_seconds[result.trials.best_trial - 1], result.best_seconds);
  // The figures are those of the best trial (chain_figures, checked on fed
  // numbers with and without ticks above).
  EXPECT_EQ(result.ns_per_addition, chain_figures(100'000, result.best_seconds, 0).ns_per_addition);
  // Whichever counter this machine has: the source is named, tick figures
  // come only from the TSC and always as a pair, and ticks per addition over
  // nanoseconds per addition is ticks per nanosecond, the rate in GHz (0 = 0
  // without a counter).
  EXPECT_TRUE(result.tick_source == "tsc" || result.tick_source.rfind("none: ", 0) == 0)
      << result.tick_source;
  EXPECT_TRUE(!result.ticks_per_addition || result.tick_source == "tsc") << result.tick_source;
  EXPECT_EQ(result.ticks_per_addition.has_value(), result.tick_ghz.has_value());
  EXPECT_GE(result.ticks_per_addition.value_or(1.0), 0.0);
  EXPECT_NEAR(result.ticks_per_addition.value_or(0.0) / result.ns_per_addition,
              result.tick_ghz.value_or(0.0), 1e-9 * result.tick_ghz.value_or(1.0));
}

using OverheadProbe = OverheadResult (*)(int, const TrialPlan&, double, int);

class MeasureOverhead : public ::testing::TestWithParam<OverheadProbe> {};

TEST_P(MeasureOverhead, GivesOneSubtractionPerOuterRepetition) {
  omp_set_dynamic(0);
  const OverheadResult result = GetParam()(2, fixed_trials(5), 1e-5, 16);
  EXPECT_EQ(result.threads, std::min(2, omp_get_thread_limit()));
  EXPECT_EQ(result.delay_iterations, 16);
  EXPECT_EQ(result.trials.trials, 5);
  EXPECT_GE(result.trials.best_trial, 1);
  EXPECT_LE(result.trials.best_trial, 5);
  EXPECT_TRUE(std::isfinite(result.best_us));
  // Doubled from 1 until the loop took the target time.
  EXPECT_GE(result.inner_repetitions, 1);
  EXPECT_EQ(result.inner_repetitions & (result.inner_repetitions - 1), 0);
  ASSERT_EQ(result.samples_us.size(), 5u);
  ASSERT_EQ(result.reference_us.size(), 5u);
  for (const double us : result.samples_us) {
    EXPECT_TRUE(std::isfinite(us));
  }
  for (const double us : result.reference_us) {
    EXPECT_GT(us, 0.0);
  }
  const suite::Statistics spread = suite::summarize(result.samples_us);
  EXPECT_EQ(result.overhead_us.median, spread.median);
  EXPECT_EQ(result.overhead_us.min, spread.min);
  EXPECT_EQ(result.overhead_us.max, spread.max);
  // The figure (best_overhead_us, checked on fed numbers above) subtracts a
  // reference no slower than the best trial's own, so it is never below
  // that trial's own subtraction.
  const std::size_t best = static_cast<std::size_t>(result.trials.best_trial - 1);
  EXPECT_GE(result.best_us, result.samples_us[best] - 1e-9 * (1.0 + std::fabs(result.best_us)));
}

INSTANTIATE_TEST_SUITE_P(Constructs, MeasureOverhead,
                         ::testing::Values(&measure_fork_join, &measure_barrier),
                         [](const auto& info) { return info.index == 0 ? "fork_join" : "barrier"; });

// ---- Documents -------------------------------------------------------------

TEST(PingpongJson, NamesTheMessageAndHalvesTheBestTrialsRoundTrip) {
  const TrialSeries series{{0.03, 0.02, 0.025}, 1, true};
  const nlohmann::json doc = latency_result(100, 10'000, series);
  EXPECT_EQ(doc.at("kind"), "mpi-latency");
  EXPECT_EQ(doc.at("message_bytes"), 8);
  EXPECT_EQ(doc.at("warmup"), 100);
  EXPECT_EQ(doc.at("iterations"), 10'000);
  EXPECT_EQ(doc.at("samples_seconds"), nlohmann::json({0.03, 0.02, 0.025}));
  EXPECT_EQ(doc.at("round_trips_seconds"), 0.02);
  EXPECT_DOUBLE_EQ(doc.at("one_way_latency_us").get<double>(), 1.0);
  EXPECT_EQ(doc.at("trials"), 3);
  EXPECT_EQ(doc.at("best_trial"), 2);
  EXPECT_EQ(doc.at("settled"), true);
  // No trial, no figure: a reader takes 0 as absent.
  EXPECT_EQ(latency_result(100, 10'000, TrialSeries{}).one_way_latency_us, 0.0);
}

TEST(ChainJson, WritesMissingTicksAsNull) {
  ChainResult result{};
  result.additions = 10;
  result.samples_seconds = {2e-8};
  result.best_seconds = 2e-8;
  result.ns_per_addition = 2.0;
  result.tick_source = "none: TSC not invariant";
  const nlohmann::json doc = result;
  EXPECT_TRUE(doc.at("ticks_per_addition").is_null());
  EXPECT_TRUE(doc.at("tick_ghz").is_null());
  EXPECT_EQ(doc.at("tick_source"), "none: TSC not invariant");
  EXPECT_EQ(doc.at("repetitions"), 1);
}

TEST(BandwidthJson, WritesAnInfiniteRateAsNull) {
  BandwidthResult result{};
  result.threads = 1;
  result.samples_seconds = {0.0};
  result.gb_per_s = gb_per_s(8, 0.0);
  result.relative_tolerance = sum_relative_tolerance(10);
  const nlohmann::json doc = result;
  EXPECT_TRUE(doc.at("gb_per_s").is_null());
  EXPECT_TRUE(doc.at("relative_tolerance").is_number());
}

}  // namespace
