#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "limits-core.hpp"
#include "probe_sums.hpp"
#include "program_output.hpp"
#include "report/records/ring_document.hpp"
#include "suite/statistics.hpp"

namespace {

using nlohmann::json;
using limits::sum_relative_tolerance;

bool positive_finite(const json& value) {
  return value.is_number() && std::isfinite(value.get<double>()) && value.get<double>() > 0.0;
}

// Every element of a sample list is a positive finite number of seconds.
void expect_positive_samples(const json& samples, std::size_t count) {
  ASSERT_TRUE(samples.is_array());
  ASSERT_EQ(samples.size(), count);
  for (const json& s : samples) {
    EXPECT_TRUE(positive_finite(s)) << s;
  }
}

double min_of(const json& samples) {
  const std::vector<double> values = samples.get<std::vector<double>>();
  return *std::min_element(values.begin(), values.end());
}

// A record's trial counts agree with its samples: `count` trials, the best
// at best_trial (1-based) is the first smallest of `samples`.
void expect_trial_counts(const json& record, const json& samples, int count) {
  EXPECT_EQ(record.at("trials"), count);
  const std::vector<double> values = samples.get<std::vector<double>>();
  ASSERT_EQ(values.size(), static_cast<std::size_t>(count));
  const auto best = std::min_element(values.begin(), values.end());
  EXPECT_EQ(record.at("best_trial"), static_cast<int>(best - values.begin()) + 1);
}

// The stopping rule worked from its statement, apart from limits::stop_index:
// a probe stops after the first n trials for which n > window and the best
// of all n is at least (1 - improvement) times the best of the first
// n - window. nullopt when no prefix of `seconds` meets it.
std::optional<std::size_t> settling_count(const std::vector<double>& seconds, std::size_t window,
                                          double improvement) {
  for (std::size_t n = window + 1; n <= seconds.size(); ++n) {
    const double before = *std::min_element(seconds.begin(), seconds.begin() + (n - window));
    const double all = *std::min_element(seconds.begin(), seconds.begin() + n);
    if (all >= (1.0 - improvement) * before) {
      return n;
    }
  }
  return std::nullopt;
}

// Whether a series a probe reported as `settled` stopped where the rule puts
// it: a settled series at the very trial where the rule first holds, one
// whose budget ran out without the rule ever holding. `rounded` series are
// rebuilt from figures printed in microseconds, where a near tie may move
// by a rounding: a settled one may meet the rule before its last trial, an
// unsettled one at its last trial.
::testing::AssertionResult stopped_by_the_rule(const std::vector<double>& seconds, bool settled,
                                               std::size_t window, double improvement,
                                               bool rounded = false) {
  const auto n = settling_count(seconds, window, improvement);
  const std::size_t trials = seconds.size();
  const bool ok = settled ? n && (rounded ? *n <= trials : *n == trials)
                          : !n || (rounded && *n == trials);
  if (ok) {
    return ::testing::AssertionSuccess();
  }
  return ::testing::AssertionFailure()
         << (settled ? "settled" : "not settled") << " after " << trials
         << " trials, but the rule first holds after "
         << (n ? std::to_string(*n) : std::string("none of them"));
}

// The judge itself, on fed series, so that both verdicts are seen on both
// sides whatever the machine's probes do.
TEST(StoppedByTheRule, JudgesFedSeriesOnBothSides) {
  // Window 2, 1 %: after 3 trials the best (4) is below 0.99 x 5; after 4
  // the best of all (4) is the best of the first two: settled at 4.
  const std::vector<double> settles{5.0, 4.0, 4.0, 4.0};
  EXPECT_EQ(settling_count(settles, 2, 0.01), std::size_t{4});
  EXPECT_TRUE(stopped_by_the_rule(settles, true, 2, 0.01));
  EXPECT_FALSE(stopped_by_the_rule(settles, false, 2, 0.01));
  // One trial past the point where the rule held.
  EXPECT_FALSE(stopped_by_the_rule({5.0, 4.0, 4.0, 4.0, 4.0}, true, 2, 0.01));
  EXPECT_FALSE(stopped_by_the_rule({5.0, 4.0, 4.0, 4.0, 4.0}, false, 2, 0.01));
  // A best that keeps falling by more than 1 % never settles: the budget
  // ends it.
  const std::vector<double> falls{5.0, 4.0, 3.0, 2.0};
  EXPECT_EQ(settling_count(falls, 2, 0.01), std::nullopt);
  EXPECT_TRUE(stopped_by_the_rule(falls, false, 2, 0.01));
  EXPECT_FALSE(stopped_by_the_rule(falls, true, 2, 0.01));
  // 0.5 % lower is within 1 %: settled at 3 = window + 1, the fewest.
  EXPECT_EQ(settling_count({1.0, 2.0, 0.995}, 2, 0.01), std::size_t{3});
  // Rounded series: a settled one may meet the rule a trial early, an
  // unsettled one at its last trial, and no more.
  EXPECT_TRUE(stopped_by_the_rule(settles, false, 2, 0.01, true));
  EXPECT_TRUE(stopped_by_the_rule({5.0, 4.0, 4.0, 4.0, 4.0}, true, 2, 0.01, true));
  EXPECT_FALSE(stopped_by_the_rule({5.0, 4.0, 4.0, 4.0, 4.0}, false, 2, 0.01, true));
  EXPECT_FALSE(stopped_by_the_rule(falls, true, 2, 0.01, true));
}

ChildRequest bench_limits(std::vector<std::string> arguments, const std::string& omp_threads = "") {
  ChildRequest request = program_request(BENCH_LIMITS_PATH, omp_threads);
  request.argv.insert(request.argv.end(), arguments.begin(), arguments.end());
  return request;
}

// 1,000,001 doubles: a count that neither team divides.
constexpr std::uint64_t kBytes = 8'000'008;
constexpr int kRepetitions = 3;

// One quick run, made once per test process and shared by the checks of
// its document.
class BenchLimitsRun : public ::testing::Test {
 protected:
  static const ChildResult& run() {
    static const ChildResult result = run_child(bench_limits(
        {"--quick", "--bytes", std::to_string(kBytes), "--threads", "1,2", "--repetitions",
         std::to_string(kRepetitions)}));
    return result;
  }
  static const json& doc() {
    static const json document = json::parse(run().out, nullptr, false);
    return document;
  }
};

TEST_F(BenchLimitsRun, PrintsOneJsonDocumentLabelledAsLimits) {
  expect_clean_exit(run());
  ASSERT_FALSE(doc().is_discarded()) << run().out;
  EXPECT_EQ(doc().at("kind"), "machine-limits");
  EXPECT_EQ(doc().at("quick"), true);
  EXPECT_EQ(doc().at("clock"), "CLOCK_MONOTONIC");
}

TEST_F(BenchLimitsRun, BandwidthIsPositiveFiniteAndValidated) {
  ASSERT_FALSE(doc().is_discarded()) << run().out;
  const json& entries = doc().at("bandwidth");
  ASSERT_EQ(entries.size(), 2u);
  const double exact = exact_probe_sum(kBytes / 8);
  for (std::size_t i = 0; i < entries.size(); ++i) {
    SCOPED_TRACE("bandwidth entry " + std::to_string(i));
    const json& e = entries[i];
    EXPECT_EQ(e.at("threads"), static_cast<int>(i) + 1);
    EXPECT_EQ(e.at("bytes"), kBytes);
    EXPECT_EQ(e.at("elements"), kBytes / 8);
    EXPECT_EQ(e.at("repetitions"), kRepetitions);
    expect_positive_samples(e.at("samples_seconds"), kRepetitions);
    expect_trial_counts(e, e.at("samples_seconds"), kRepetitions);
    // The trials ran the kernel that won the selection, one of those tried.
    const json& kernels = e.at("kernels");
    ASSERT_FALSE(kernels.empty());
    EXPECT_TRUE(std::any_of(kernels.begin(), kernels.end(),
                            [&](const json& k) { return k.at("name") == e.at("kernel"); }))
        << e;
    EXPECT_EQ(e.at("best_seconds").get<double>(), min_of(e.at("samples_seconds")));
    ASSERT_TRUE(positive_finite(e.at("gb_per_s"))) << e;
    // The bytes over the best time, by gb_per_s (checked on fed numbers in
    // limits_core_test).
    EXPECT_DOUBLE_EQ(e.at("gb_per_s").get<double>(),
                     limits::gb_per_s(kBytes, e.at("best_seconds").get<double>()));
    // The probe's values sum exactly in any order, so the reassociated sum
    // equals the sequential one, and both the true total of the array.
    EXPECT_EQ(e.at("validated"), true);
    EXPECT_EQ(e.at("reference_sum").get<double>(), exact);
    EXPECT_EQ(e.at("sum").get<double>(), exact);
    EXPECT_EQ(e.at("relative_tolerance").get<double>(), sum_relative_tolerance(kBytes / 8));
    // The one-stream read of the same array at the same t, by the same
    // fixed count of trials; its sums were validated with the others.
    ASSERT_TRUE(e.contains("one_stream")) << e;
    const json& one = e.at("one_stream");
    EXPECT_EQ(one.at("kernel"), "scalar x1");
    expect_positive_samples(one.at("samples_seconds"), kRepetitions);
    expect_trial_counts(one, one.at("samples_seconds"), kRepetitions);
    EXPECT_EQ(one.at("best_seconds").get<double>(), min_of(one.at("samples_seconds")));
    ASSERT_TRUE(positive_finite(one.at("gb_per_s"))) << one;
    EXPECT_DOUBLE_EQ(one.at("gb_per_s").get<double>(),
                     limits::gb_per_s(kBytes, one.at("best_seconds").get<double>()));
  }
}

TEST_F(BenchLimitsRun, ChainIsPositiveFiniteWithItsTickCount) {
  ASSERT_FALSE(doc().is_discarded()) << run().out;
  const json& c = doc().at("chain");
  const std::int64_t additions = c.at("additions").get<std::int64_t>();
  EXPECT_EQ(additions, 1'000'000);  // --quick
  EXPECT_EQ(c.at("result").get<double>(), static_cast<double>(additions));
  EXPECT_EQ(c.at("repetitions"), kRepetitions);
  expect_positive_samples(c.at("samples_seconds"), kRepetitions);
  expect_trial_counts(c, c.at("samples_seconds"), kRepetitions);
  EXPECT_EQ(c.at("best_seconds").get<double>(), min_of(c.at("samples_seconds")));
  ASSERT_TRUE(positive_finite(c.at("ns_per_addition"))) << c;
  EXPECT_DOUBLE_EQ(c.at("ns_per_addition").get<double>(),
                   limits::chain_figures(additions, c.at("best_seconds").get<double>(), 0)
                       .ns_per_addition);
  // Whichever counter this machine has: the source is named; tick figures
  // come only from the TSC, both or neither, positive; and ticks per
  // addition over nanoseconds per addition is ticks per nanosecond, the
  // rate in GHz (0 = 0 without a counter).
  const std::string source = c.at("tick_source");
  EXPECT_TRUE(source == "tsc" || source.rfind("none: ", 0) == 0) << source;
  const json& ticks = c.at("ticks_per_addition");
  const json& ghz = c.at("tick_ghz");
  EXPECT_TRUE(ticks.is_null() || source == "tsc") << c;
  EXPECT_EQ(ticks.is_null(), ghz.is_null()) << c;
  EXPECT_TRUE(ticks.is_null() || (positive_finite(ticks) && positive_finite(ghz))) << c;
  const double tick_rate = ticks.is_null() ? 0.0 : ticks.get<double>();
  const double rate = ghz.is_null() ? 0.0 : ghz.get<double>();
  EXPECT_NEAR(tick_rate / c.at("ns_per_addition").get<double>(), rate, 1e-9 * (1.0 + rate)) << c;
}

class BenchLimitsOverhead : public BenchLimitsRun, public ::testing::WithParamInterface<const char*> {};

// Every entry is finite, with its samples, spread and trials in place. The
// sign of a cost is left alone: it is a difference of two timed loops, which
// a busy machine can turn negative (the subtraction itself is tested on fed
// timings).
TEST_P(BenchLimitsOverhead, IsFiniteWithItsSamplesSpreadAndTrials) {
  ASSERT_FALSE(doc().is_discarded()) << run().out;
  const json& entries = doc().at(GetParam());
  ASSERT_EQ(entries.size(), 2u);
  for (std::size_t i = 0; i < entries.size(); ++i) {
    SCOPED_TRACE(std::string(GetParam()) + " entry " + std::to_string(i));
    const json& e = entries[i];
    EXPECT_EQ(e.at("threads"), static_cast<int>(i) + 1);
    EXPECT_EQ(e.at("statistic"), "median");
    EXPECT_EQ(e.at("outer_repetitions"), kRepetitions);
    EXPECT_GE(e.at("inner_repetitions").get<std::int64_t>(), 1);
    const std::vector<double> samples = e.at("samples_us").get<std::vector<double>>();
    ASSERT_EQ(samples.size(), static_cast<std::size_t>(kRepetitions));
    for (const double s : samples) {
      EXPECT_TRUE(std::isfinite(s));
    }
    const suite::Statistics spread = suite::summarize(samples);
    EXPECT_EQ(e.at("overhead_us").get<double>(), spread.median);
    EXPECT_EQ(e.at("min_us").get<double>(), spread.min);
    EXPECT_EQ(e.at("max_us").get<double>(), spread.max);
    EXPECT_TRUE(positive_finite(e.at("reference_us"))) << e;
    ASSERT_TRUE(e.at("best_us").is_number()) << e;
    EXPECT_TRUE(std::isfinite(e.at("best_us").get<double>())) << e;
    EXPECT_EQ(e.at("trials"), kRepetitions);
    const int best_trial = e.at("best_trial").get<int>();
    ASSERT_GE(best_trial, 1);
    ASSERT_LE(best_trial, kRepetitions);
    // best_us subtracts a reference no slower than the best trial's own, so
    // it is never below that trial's own subtraction (the figure itself is
    // checked on fed timings in limits_core_test).
    const double own = samples[static_cast<std::size_t>(best_trial - 1)];
    EXPECT_GE(e.at("best_us").get<double>(), own - 1e-9 * (1.0 + std::fabs(own))) << e;
  }
}

INSTANTIATE_TEST_SUITE_P(Constructs, BenchLimitsOverhead, ::testing::Values("fork_join", "barrier"));

// Without --threads the team sizes come from the runtime's maximum.
// The canary bench-report takes before each round: the chain and the
// bandwidth only, the bandwidth of every team from one array and one kernel,
// each sum exact.
TEST(BenchLimits, ACanaryReadsTheChainAndEveryTeamsBandwidthOnly) {
  const ChildResult run = run_child(
      bench_limits({"--canary", "--bytes", std::to_string(kBytes), "--threads", "1,3,2"}));
  expect_clean_exit(run);
  const json doc = json::parse(run.out, nullptr, false);
  ASSERT_FALSE(doc.is_discarded()) << run.out;
  EXPECT_EQ(doc.at("kind"), "machine-limits");
  EXPECT_EQ(doc.at("canary"), true);
  EXPECT_TRUE(doc.at("fork_join").empty());
  EXPECT_TRUE(doc.at("barrier").empty());
  EXPECT_EQ(doc.at("chain").at("additions"), 2'000'000);
  EXPECT_EQ(doc.at("chain").at("trials"), 3);
  ASSERT_TRUE(positive_finite(doc.at("chain").at("ns_per_addition")));
  const json& entries = doc.at("bandwidth");
  ASSERT_EQ(entries.size(), 3u);
  const double exact = exact_probe_sum(kBytes / 8);
  std::set<std::string> kernels;
  for (std::size_t i = 0; i < entries.size(); ++i) {
    const json& e = entries[i];
    SCOPED_TRACE(e.dump());
    EXPECT_EQ(e.at("threads"), (std::vector<int>{1, 3, 2})[i]);
    EXPECT_EQ(e.at("bytes"), kBytes);
    expect_positive_samples(e.at("samples_seconds"), 3);
    EXPECT_EQ(e.at("best_seconds").get<double>(), min_of(e.at("samples_seconds")));
    ASSERT_TRUE(positive_finite(e.at("gb_per_s")));
    EXPECT_EQ(e.at("validated"), true);
    EXPECT_EQ(e.at("sum").get<double>(), exact);
    ASSERT_EQ(e.at("kernels").size(), 1u);
    kernels.insert(e.at("kernel").get<std::string>());
    // One stream per thread in the same minute, as the sums read.
    ASSERT_TRUE(e.at("one_stream").is_object());
    expect_positive_samples(e.at("one_stream").at("samples_seconds"), 3);
    ASSERT_TRUE(positive_finite(e.at("one_stream").at("gb_per_s")));
  }
  EXPECT_EQ(kernels.size(), 1u);
}

TEST(BenchLimits, ProbesPowersOfTwoUpToTheMaximumByDefault) {
  const ChildResult run =
      run_child(bench_limits({"--quick", "--bytes", "80000", "--repetitions", "1"}, "3"));
  expect_clean_exit(run);
  const json doc = json::parse(run.out, nullptr, false);
  ASSERT_FALSE(doc.is_discarded()) << run.out;
  for (const char* probe : {"bandwidth", "fork_join", "barrier"}) {
    std::vector<int> threads;
    for (const json& e : doc.at(probe)) {
      threads.push_back(e.at("threads"));
    }
    EXPECT_EQ(threads, (std::vector<int>{1, 2, 3})) << probe;
  }
}

// Without --repetitions every probe stops by the rule, within its budget:
// each series that settled stops at the very trial where the rule first
// holds, and one that did not (its budget ran out) never met the rule
// before its last trial. Which of the two happened depends on the machine;
// that each is where the rule puts it does not.
TEST(BenchLimits, StopsEveryProbeWhereTheRuleSays) {
  const ChildResult run = run_child(bench_limits(
      {"--quick", "--bytes", "800000", "--threads", "1,2", "--window", "2", "--budget", "0.2"}));
  expect_clean_exit(run);
  const json doc = json::parse(run.out, nullptr, false);
  ASSERT_FALSE(doc.is_discarded()) << run.out;
  EXPECT_EQ(doc.at("trial_window"), 2);
  EXPECT_EQ(doc.at("trial_budget_seconds"), 0.2);
  const limits::StopRule rule{2, doc.at("trial_improvement").get<double>()};
  EXPECT_EQ(rule.improvement, 0.01);
  std::vector<std::pair<std::string, const json*>> series{{"chain", &doc.at("chain")}};
  for (const char* probe : {"bandwidth", "fork_join", "barrier"}) {
    for (const json& e : doc.at(probe)) {
      series.emplace_back(probe, &e);
      if (e.contains("one_stream")) {
        series.emplace_back(std::string(probe) + " one_stream", &e.at("one_stream"));
      }
    }
  }
  for (const auto& [name, record] : series) {
    SCOPED_TRACE(name + " at " + record->value("threads", json(0)).dump());
    // Overheads stop on the construct loop's time, which the document gives
    // per construct as sample + reference.
    std::vector<double> seconds;
    if (record->contains("samples_seconds")) {
      seconds = record->at("samples_seconds").get<std::vector<double>>();
    } else {
      const auto samples = record->at("samples_us").get<std::vector<double>>();
      const auto references = record->at("reference_samples_us").get<std::vector<double>>();
      ASSERT_EQ(samples.size(), references.size());
      for (std::size_t i = 0; i < samples.size(); ++i) {
        seconds.push_back(samples[i] + references[i]);
      }
    }
    const int trials = record->at("trials");
    ASSERT_EQ(seconds.size(), static_cast<std::size_t>(trials));
    // Overheads come back through a subtraction and a sum in microseconds,
    // so a near tie may move by a rounding.
    EXPECT_TRUE(stopped_by_the_rule(seconds, record->at("settled").get<bool>(), 2, rule.improvement,
                                    !record->contains("samples_seconds")));
  }
}

class BenchLimitsRejects : public ::testing::TestWithParam<std::vector<std::string>> {};

TEST_P(BenchLimitsRejects, AnOptionOutOfRangeWithAMessageAndNoDocument) {
  const ChildResult run = run_child(bench_limits(GetParam()));
  ASSERT_TRUE(run.started) << run.start_error;
  EXPECT_TRUE(run.exited) << describe_end(run);
  EXPECT_NE(run.exit_status, 0);
  EXPECT_EQ(run.out, "");
  EXPECT_NE(run.err, "");
}

INSTANTIATE_TEST_SUITE_P(
    BadOptions, BenchLimitsRejects,
    ::testing::Values(std::vector<std::string>{"--threads", "0"},
                      std::vector<std::string>{"--threads", "1,x"},
                      std::vector<std::string>{"--repetitions", "0"},
                      std::vector<std::string>{"--window", "0"},
                      std::vector<std::string>{"--budget", "-1"},
                      std::vector<std::string>{"--bytes", "7"},
                      std::vector<std::string>{"--no-such-option"}));

TEST(BenchLimits, ReportsAnArrayItCannotAllocate) {
  ChildRequest request = bench_limits({"--quick", "--threads", "1", "--repetitions", "1"});
  const ChildResult run = run_with_memory_limit(request, kSmallAddressSpace);
  ASSERT_TRUE(run.started) << run.start_error;
  EXPECT_TRUE(run.exited) << describe_end(run);
  EXPECT_EQ(run.exit_status, 1);
  EXPECT_EQ(run.out, "");
  EXPECT_EQ(run.err, "bench-limits: cannot allocate 800000000 bytes for the bandwidth array\n");
}

// ---- limits-fresh-sum -------------------------------------------------------

// One array of each size, filled and summed at once and then again by a team
// of two: both sums are timed, and the last one is the array's (about half
// its count, as uniform values in [0, 1] give), so the work cannot have been
// dropped.
TEST(LimitsFreshSum, TimesAFreshAndARepeatedSumAtBothSizes) {
  ChildRequest request = program_request(LIMITS_FRESH_SUM_PATH, "2");
  request.argv.insert(request.argv.end(), {"--repetitions", "1"});
  const ChildResult run = run_child(request);
  expect_clean_exit(run);
  const json doc = json::parse(run.out, nullptr, false);
  ASSERT_FALSE(doc.is_discarded()) << run.out;
  EXPECT_EQ(doc.at("kind"), "fresh-sum");
  EXPECT_EQ(doc.at("threads"), 2);
  const json& sizes = doc.at("sizes");
  ASSERT_EQ(sizes.size(), 2u) << doc;
  const std::int64_t counts[] = {10'000'000, 100'000'000};
  for (std::size_t i = 0; i < 2; ++i) {
    SCOPED_TRACE(sizes[i].dump());
    EXPECT_EQ(sizes[i].at("values"), counts[i]);
    EXPECT_EQ(sizes[i].at("bytes"), counts[i] * 8);
    EXPECT_NEAR(sizes[i].at("last_sum").get<double>(), counts[i] / 2.0, counts[i] * 0.001);
    for (const char* sum : {"fresh", "again"}) {
      const json& s = sizes[i].at(sum);
      ASSERT_EQ(s.at("samples_seconds").size(), 1u);
      EXPECT_TRUE(positive_finite(s.at("samples_seconds")[0]));
      EXPECT_EQ(s.at("median_seconds"), s.at("samples_seconds")[0]);
      EXPECT_EQ(s.at("min_seconds"), s.at("samples_seconds")[0]);
    }
  }
}

// ---- limits-team-start ------------------------------------------------------

ChildRequest team_start(std::vector<std::string> arguments, const std::string& omp_threads = "") {
  ChildRequest request = program_request(LIMITS_TEAM_START_PATH, omp_threads);
  request.argv.insert(request.argv.end(), arguments.begin(), arguments.end());
  return request;
}

// The record of one team size: `trials` first and second regions, each a
// usable time, with the best and the median taken from those very samples.
void expect_team_start_record(const json& record, int threads, int requested, int trials) {
  SCOPED_TRACE(record.dump());
  EXPECT_EQ(record.at("threads"), threads);
  EXPECT_EQ(record.at("requested_threads"), requested);
  EXPECT_EQ(record.at("trials"), trials);
  for (const char* region : {"first", "second"}) {
    const json& samples = record.at(std::string(region) + "_us");
    ASSERT_EQ(samples.size(), static_cast<std::size_t>(trials));
    for (const json& s : samples) {
      ASSERT_TRUE(s.is_number()) << s;
      EXPECT_TRUE(std::isfinite(s.get<double>()) && s.get<double>() >= 0.0) << s;
    }
    const std::vector<double> values = samples.get<std::vector<double>>();
    EXPECT_EQ(record.at(std::string(region) + "_best_us").get<double>(), min_of(samples));
    EXPECT_EQ(record.at(std::string(region) + "_median_us").get<double>(),
              suite::median_of(values));
  }
  // A region of a fresh team starts threads (above one) and is timed by
  // the clock's two readings: more than nothing.
  if (threads > 1) {
    EXPECT_TRUE(positive_finite(record.at("first_best_us")));
  }
}

// Three fresh processes per team size, each given the team asked for
// whatever OMP_NUM_THREADS the probe itself runs with.
TEST(LimitsTeamStart, TimesTheFirstRegionOfFreshProcessesAtEveryTeamSize) {
  const ChildResult run = run_child(team_start({"--threads", "1,3,2", "--repetitions", "3"}, "1"));
  expect_clean_exit(run);
  const json doc = json::parse(run.out, nullptr, false);
  ASSERT_FALSE(doc.is_discarded()) << run.out;
  EXPECT_EQ(doc.at("kind"), "team-start");
  EXPECT_EQ(doc.at("clock"), "CLOCK_MONOTONIC");
  EXPECT_EQ(doc.at("repetitions"), 3);
  const json& teams = doc.at("teams");
  ASSERT_EQ(teams.size(), 3u) << doc;
  expect_team_start_record(teams[0], 1, 1, 3);
  expect_team_start_record(teams[1], 3, 3, 3);
  expect_team_start_record(teams[2], 2, 2, 3);
}

// Without --threads the sizes are the suite's default ones up to the
// runtime's maximum; and the children inherit the rest of the OpenMP
// environment, so a thread limit caps the team they are given.
TEST(LimitsTeamStart, TakesTheDefaultSizesAndPassesTheEnvironmentOn) {
  const ChildResult defaults = run_child(team_start({"--repetitions", "1"}, "3"));
  expect_clean_exit(defaults);
  const json doc = json::parse(defaults.out, nullptr, false);
  ASSERT_FALSE(doc.is_discarded()) << defaults.out;
  ASSERT_EQ(doc.at("teams").size(), 3u) << doc;  // 1, 2 and the maximum, 3
  expect_team_start_record(doc.at("teams")[0], 1, 1, 1);
  expect_team_start_record(doc.at("teams")[1], 2, 2, 1);
  expect_team_start_record(doc.at("teams")[2], 3, 3, 1);

  ChildRequest limited = team_start({"--threads", "3", "--repetitions", "2"});
  limited.set_env["OMP_THREAD_LIMIT"] = "2";
  const ChildResult capped = run_child(limited);
  expect_clean_exit(capped);
  const json capped_doc = json::parse(capped.out, nullptr, false);
  ASSERT_FALSE(capped_doc.is_discarded()) << capped.out;
  ASSERT_EQ(capped_doc.at("teams").size(), 1u);
  expect_team_start_record(capped_doc.at("teams")[0], 2, 3, 2);
}

// A fresh process that cannot start its team (threads whose stacks cannot
// be had) fails the probe: no document, status 1, the reason on stderr.
TEST(LimitsTeamStart, FailsWhenAFreshProcessFails) {
  ChildRequest request = team_start({"--threads", "1,2", "--repetitions", "2"});
  request.set_env["OMP_STACKSIZE"] = "1000000G";
  const ChildResult run = run_child(request);
  ASSERT_TRUE(run.started) << run.start_error;
  EXPECT_TRUE(run.exited) << describe_end(run);
  EXPECT_EQ(run.exit_status, 1);
  EXPECT_EQ(run.out, "");
  // How the child ends is the runtime's: libgomp exits 1, LLVM's libomp
  // aborts. Either way the probe names the child and its end.
  EXPECT_NE(run.err.find("limits-team-start: the fresh process of 2 threads failed: "),
            std::string::npos)
      << run.err;
  EXPECT_TRUE(run.err.find("failed: exit status 1") != std::string::npos ||
              run.err.find("failed: killed by signal 6") != std::string::npos)
      << run.err;
}

// ---- limits-pingpong under the MPI launcher --------------------------------

ChildRequest pingpong(int ranks, std::vector<std::string> arguments) {
  ChildRequest request;
  request.argv = {MPIEXEC_PATH, MPIEXEC_NUMPROC_FLAG, std::to_string(ranks), "--oversubscribe",
               LIMITS_PINGPONG_PATH};
  request.argv.insert(request.argv.end(), arguments.begin(), arguments.end());
  prepare_mpi_job(request);
  request.timeout = std::chrono::minutes(2);
  return request;
}

// A fixed number of trials: the document gives each trial, the best of them
// and the latency half of the best trial's round trip.
TEST(LimitsPingpong, PrintsOneDocumentWithTheBestOfItsTrials) {
  const ChildResult run = run_child(
      pingpong(2, {"--warmup", "10", "--iterations", "500", "--repetitions", "3"}));
  expect_clean_exit(run);
  const json doc = json::parse(run.out, nullptr, false);
  ASSERT_FALSE(doc.is_discarded()) << run.out;
  EXPECT_EQ(doc.at("kind"), "mpi-latency");
  EXPECT_EQ(doc.at("message_bytes"), 8);
  EXPECT_EQ(doc.at("warmup"), 10);
  EXPECT_EQ(doc.at("iterations"), 500);
  EXPECT_EQ(doc.at("trials"), 3);
  EXPECT_EQ(doc.at("settled"), false);
  const auto samples = doc.at("samples_seconds").get<std::vector<double>>();
  ASSERT_EQ(samples.size(), 3u);
  for (const double s : samples) {
    EXPECT_TRUE(std::isfinite(s) && s > 0.0) << doc;
  }
  const auto best = std::min_element(samples.begin(), samples.end());
  EXPECT_EQ(doc.at("best_trial"), best - samples.begin() + 1);
  EXPECT_EQ(doc.at("round_trips_seconds").get<double>(), *best);
  // Half of one of the best trial's 500 round trips, by one_way_latency_us
  // (checked on fed numbers in limits_core_test).
  EXPECT_DOUBLE_EQ(doc.at("one_way_latency_us").get<double>(), limits::one_way_latency_us(*best, 500));
  // The pair's first exchange is timed apart from the warm-up and the rest.
  EXPECT_TRUE(positive_finite(doc.at("first_round_trip_seconds"))) << doc;
}

// By the rule: a series that settled stops at the very trial where the rule
// first holds; one whose budget ran out never met it before its last trial.
TEST(LimitsPingpong, StopsWhereTheRuleSays) {
  const ChildResult run = run_child(
      pingpong(2, {"--warmup", "10", "--iterations", "200", "--window", "2", "--budget", "0.2"}));
  expect_clean_exit(run);
  const json doc = json::parse(run.out, nullptr, false);
  ASSERT_FALSE(doc.is_discarded()) << run.out;
  const auto samples = doc.at("samples_seconds").get<std::vector<double>>();
  const int trials = doc.at("trials");
  ASSERT_EQ(samples.size(), static_cast<std::size_t>(trials));
  ASSERT_GE(trials, 1);
  EXPECT_TRUE(stopped_by_the_rule(samples, doc.at("settled").get<bool>(), 2, 0.01));
  EXPECT_EQ(doc.at("round_trips_seconds").get<double>(),
            *std::min_element(samples.begin(), samples.end()));
}

class LimitsPingpongRanks : public ::testing::TestWithParam<int> {};

TEST_P(LimitsPingpongRanks, RefusesAWorldOfOtherThanTwo) {
  const ChildResult run = run_child(pingpong(GetParam(), {"--iterations", "10"}));
  ASSERT_TRUE(run.started) << run.start_error;
  EXPECT_FALSE(run.timed_out);
  EXPECT_NE(run.exit_status, 0);
  EXPECT_EQ(run.out, "");
  EXPECT_NE(run.err.find("limits-pingpong: needs exactly 2 ranks, has " +
                         std::to_string(GetParam()) + "\n"),
            std::string::npos)
      << run.err;
}

INSTANTIATE_TEST_SUITE_P(Worlds, LimitsPingpongRanks, ::testing::Values(1, 3));

// ---- limits-ring under the MPI launcher ------------------------------------

ChildRequest ring(std::optional<int> ranks, std::vector<std::string> arguments) {
  ChildRequest request;
  if (ranks) {
    request.argv = {MPIEXEC_PATH, MPIEXEC_NUMPROC_FLAG, std::to_string(*ranks), "--oversubscribe"};
  }
  request.argv.push_back(LIMITS_RING_PATH);
  request.argv.insert(request.argv.end(), arguments.begin(), arguments.end());
  prepare_mpi_job(request);
  request.timeout = std::chrono::minutes(2);
  return request;
}

// Checks what both readers of the document rely on, and returns it: one
// line that bench-report's parser takes, the links of ring_pairs in order
// with each link's nodes continuing the last one's, and every trial a
// positive latency whose median is the link's.
json expect_ring_document(const ChildResult& run, int ranks) {
  expect_clean_exit(run);
  EXPECT_EQ(std::count(run.out.begin(), run.out.end(), '\n'), 1) << run.out;
  std::string error;
  EXPECT_TRUE(report::parse_ring_document(run.out, error).has_value()) << error << run.out;
  const json doc = json::parse(run.out, nullptr, false);
  EXPECT_FALSE(doc.is_discarded()) << run.out;
  if (doc.is_discarded()) return doc;
  EXPECT_EQ(doc.at("probe"), "ring");
  EXPECT_EQ(doc.at("ranks"), ranks);
  EXPECT_EQ(doc.at("message_bytes"), 8);
  const std::vector<limits::RingPair> pairs = limits::ring_pairs(ranks);
  const json& links = doc.at("links");
  EXPECT_EQ(links.size(), pairs.size()) << doc;
  for (std::size_t i = 0; i < std::min(links.size(), pairs.size()); ++i) {
    SCOPED_TRACE("link " + std::to_string(i));
    const json& link = links[i];
    EXPECT_EQ(link.at("from_rank"), pairs[i].from_rank);
    EXPECT_EQ(link.at("to_rank"), pairs[i].to_rank);
    EXPECT_NE(link.at("from").get<std::string>(), "");
    if (i > 0) {
      EXPECT_EQ(link.at("from"), links[i - 1].at("to"));
    }
    EXPECT_TRUE(positive_finite(link.at("first_one_way_us"))) << link;
    const auto trials = link.at("trial_one_way_us").get<std::vector<double>>();
    for (const double us : trials) {
      EXPECT_TRUE(std::isfinite(us) && us > 0.0) << link;
    }
    EXPECT_EQ(link.at("median_one_way_us").get<double>(), suite::median_of(trials));
  }
  return doc;
}

class LimitsRingWorlds : public ::testing::TestWithParam<int> {};

// Every link of the world, in ring order, each with exactly the trials
// asked for.
TEST_P(LimitsRingWorlds, TimesEachLinkOfTheRing) {
  const int ranks = GetParam();
  const json doc = expect_ring_document(
      run_child(ring(ranks, {"--warmup", "5", "--iterations", "20", "--repetitions", "4"})),
      ranks);
  ASSERT_FALSE(doc.is_discarded());
  for (const json& link : doc.at("links")) {
    EXPECT_EQ(link.at("trial_one_way_us").size(), 4u) << link;
  }
}

INSTANTIATE_TEST_SUITE_P(Ranks, LimitsRingWorlds, ::testing::Values(2, 3, 4));

// The short form still takes enough trials for a median of each link.
TEST(LimitsRing, QuickFormTakesAtLeastThreeTrialsPerLink) {
  const json doc = expect_ring_document(run_child(ring(3, {"--quick"})), 3);
  ASSERT_FALSE(doc.is_discarded());
  for (const json& link : doc.at("links")) {
    EXPECT_GE(link.at("trial_one_way_us").size(), 3u) << link;
  }
}

// Started alone (a world of one rank) it has no link to time.
TEST(LimitsRing, AlonePrintsARingWithoutLinks) {
  const ChildResult run = run_child(ring(std::nullopt, {"--quick"}));
  expect_clean_exit(run);
  EXPECT_EQ(run.out, "{\"probe\":\"ring\",\"ranks\":1,\"message_bytes\":8,\"links\":[]}\n");
}

class LimitsRingArguments : public ::testing::TestWithParam<std::vector<std::string>> {};

// A command line it cannot take: one line on standard error, nothing on
// standard output, status 2.
TEST_P(LimitsRingArguments, AreRefusedInOneLine) {
  const ChildResult run = run_child(ring(std::nullopt, GetParam()));
  ASSERT_TRUE(run.started) << run.start_error;
  EXPECT_TRUE(run.exited) << describe_end(run);
  EXPECT_EQ(run.exit_status, 2);
  EXPECT_EQ(run.out, "");
  EXPECT_TRUE(run.err.starts_with("limits-ring: ")) << run.err;
  EXPECT_EQ(std::count(run.err.begin(), run.err.end(), '\n'), 1) << run.err;
  EXPECT_TRUE(run.err.ends_with("\n")) << run.err;
}

INSTANTIATE_TEST_SUITE_P(
    CommandLines, LimitsRingArguments,
    ::testing::Values(std::vector<std::string>{"--iterations", "0"},
                      std::vector<std::string>{"--repetitions", "many"},
                      std::vector<std::string>{"--budget", "-1"},
                      std::vector<std::string>{"--links"},
                      std::vector<std::string>{"extra"}));

// ---- limits-init-spread under the MPI launcher -----------------------------

ChildRequest init_spread(int ranks) {
  ChildRequest request;
  request.argv = {MPIEXEC_PATH, MPIEXEC_NUMPROC_FLAG, std::to_string(ranks), "--oversubscribe",
                  LIMITS_INIT_SPREAD_PATH};
  prepare_mpi_job(request);
  request.timeout = std::chrono::minutes(2);
  return request;
}

class LimitsInitSpread : public ::testing::TestWithParam<int> {};

// One document from rank 0 with every rank's departure (the earliest at 0,
// the spread the latest) and every sender's two sends.
TEST_P(LimitsInitSpread, PrintsEveryRanksDepartureAndEverySendersSends) {
  const int ranks = GetParam();
  const ChildResult run = run_child(init_spread(ranks));
  expect_clean_exit(run);
  const json doc = json::parse(run.out, nullptr, false);
  ASSERT_FALSE(doc.is_discarded()) << run.out;
  EXPECT_EQ(doc.at("kind"), "mpi-init-spread");
  EXPECT_EQ(doc.at("clock"), "CLOCK_MONOTONIC");
  const auto result = doc.get<limits::InitSpreadResult>();
  EXPECT_EQ(json(result), doc);  // every field read back
  EXPECT_EQ(result.ranks, ranks);
  ASSERT_TRUE(result.same_host) << doc;  // mpirun without a host file: this host
  ASSERT_EQ(result.departures_us.size(), static_cast<std::size_t>(ranks)) << doc;
  EXPECT_EQ(result.departures_us[static_cast<std::size_t>(result.earliest_rank)], 0.0);
  EXPECT_EQ(result.departures_us[static_cast<std::size_t>(result.latest_rank)], result.spread_us);
  for (const double d : result.departures_us) {
    EXPECT_TRUE(std::isfinite(d) && d >= 0.0 && d <= result.spread_us) << doc;
  }
  for (const auto* sends : {&result.first_sends_us, &result.warm_sends_us}) {
    ASSERT_EQ(sends->size(), static_cast<std::size_t>(ranks - 1)) << doc;
    for (const double s : *sends) {
      EXPECT_TRUE(std::isfinite(s) && s >= 0.0) << doc;
    }
  }
  EXPECT_EQ(result.longest_first_send_us,
            *std::max_element(result.first_sends_us.begin(), result.first_sends_us.end()));
  EXPECT_EQ(result.longest_warm_send_us,
            *std::max_element(result.warm_sends_us.begin(), result.warm_sends_us.end()));
}

INSTANTIATE_TEST_SUITE_P(Worlds, LimitsInitSpread, ::testing::Values(2, 4));

TEST(LimitsInitSpread, RefusesAWorldOfOneRank) {
  const ChildResult run = run_child(init_spread(1));
  ASSERT_TRUE(run.started) << run.start_error;
  EXPECT_FALSE(run.timed_out);
  EXPECT_NE(run.exit_status, 0);
  EXPECT_EQ(run.out, "");
  EXPECT_NE(run.err.find("limits-init-spread: needs at least 2 ranks, has 1\n"), std::string::npos)
      << run.err;
}

}  // namespace
