#include <gtest/gtest.h>

#include <cstdint>
#include <limits>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "limits/records.hpp"
#include "suite/statistics.hpp"

namespace {

using nlohmann::json;
using namespace limits;

// ---- Round trips -------------------------------------------------------------

// Records with every field set to something other than its default, with
// doubles that have no short decimal form, so that a field the writer or the
// reader forgets, or a number that loses digits in the text, shows.
template <typename Record>
Record filled();

template <>
BandwidthResult filled<BandwidthResult>() {
  BandwidthResult r;
  r.threads = 3;
  r.bytes = 8'000'008;
  r.elements = 1'000'001;
  r.samples_seconds = {0.1 / 3.0, 0.2 / 3.0};
  r.best_seconds = 0.1 / 3.0;
  r.gb_per_s = 8'000'008 / (0.1 / 3.0) / 1e9;
  r.sum = 500'123.25;
  r.reference_sum = 500'123.25;
  r.relative_tolerance = 2.220446049250313e-10;
  r.validated = true;
  r.trials = {2, 1, true};
  r.kernel = "avx2 x4";
  r.kernels = {{"avx2 x4", 0.1 / 3.0, 8'000'008 / (0.1 / 3.0) / 1e9}, {"baseline x2", 0.7 / 3.0, 0.1 / 7.0}};
  r.one_stream = OneStreamRead{"scalar x1", {0.3 / 7.0, 0.2 / 7.0, 0.25 / 7.0}, 0.2 / 7.0,
                               8'000'008 / (0.2 / 7.0) / 1e9, {3, 2, false}};
  return r;
}

template <>
ChainResult filled<ChainResult>() {
  ChainResult r;
  r.additions = 10'000'000;
  r.samples_seconds = {0.04 / 3.0, 0.05 / 3.0, 0.06 / 7.0};
  r.best_seconds = 0.06 / 7.0;
  r.ns_per_addition = 0.06 / 7.0 * 1e9 / 10'000'000;
  r.ticks_per_addition = 4.0 / 3.0;
  r.tick_ghz = 2.9 / 1.1;
  r.tick_source = "tsc";
  r.result = 10'000'000.0;
  r.trials = {3, 3, false};
  return r;
}

template <>
OverheadResult filled<OverheadResult>() {
  OverheadResult r;
  r.threads = 2;
  r.inner_repetitions = std::int64_t{1} << 20;
  r.delay_iterations = 64;
  r.samples_us = {0.5 / 3.0, 0.25, 1.0 / 7.0};
  r.reference_us = {0.1 / 3.0, 0.1 / 7.0, 0.1};
  r.overhead_us = suite::summarize(r.samples_us);
  r.best_us = 0.4 / 3.0;
  r.trials = {3, 2, true};
  return r;
}

template <>
LatencyResult filled<LatencyResult>() {
  LatencyResult r;
  r.warmup = 100;
  r.iterations = 10'000;
  r.samples_seconds = {0.1 / 7.0, 0.02 / 3.0};
  r.round_trips_seconds = 0.02 / 3.0;
  r.one_way_latency_us = 0.02 / 3.0 / 10'000 / 2.0 * 1e6;
  r.first_round_trip_seconds = 1e-4 / 3.0;
  r.trials = {2, 2, false};
  return r;
}

template <>
InitSpreadResult filled<InitSpreadResult>() {
  InitSpreadResult r;
  r.ranks = 3;
  r.same_host = true;
  r.departures_us = {12.5, 0.0, 1.0 / 3.0};
  r.spread_us = 12.5;
  r.earliest_rank = 1;
  r.latest_rank = 0;
  r.first_sends_us = {7.0 / 3.0, 9.25};
  r.longest_first_send_us = 9.25;
  r.warm_sends_us = {0.5, 2.0 / 7.0};
  r.longest_warm_send_us = 0.5;
  return r;
}

template <>
MachineLimitsDocument filled<MachineLimitsDocument>() {
  MachineLimitsDocument d;
  d.quick = true;
  d.chain = filled<ChainResult>();
  // The second record has no one-stream read: it reads back without one.
  d.bandwidth = {filled<BandwidthResult>(), BandwidthResult{}};
  d.bandwidth[1].threads = 1;
  d.epcc_target_seconds = 2e-4;
  d.trial_window = 10;
  d.trial_improvement = 0.01;
  d.trial_budget_seconds = 0.75;
  d.fork_join = {filled<OverheadResult>()};
  d.barrier = {filled<OverheadResult>(), OverheadResult{}};
  return d;
}

template <>
TeamStartResult filled<TeamStartResult>() {
  TeamStartResult r;
  r.threads = 7;
  r.requested_threads = 8;
  r.first_us = {310.0 / 3.0, 290.0 / 7.0, 350.0 / 3.0};
  r.second_us = {2.5 / 3.0, 4.0 / 7.0, 3.1};
  r.first_best_us = 290.0 / 7.0;
  r.first_median_us = 310.0 / 3.0;
  r.second_best_us = 4.0 / 7.0;
  r.second_median_us = 2.5 / 3.0;
  return r;
}

template <>
TeamStartDocument filled<TeamStartDocument>() {
  TeamStartDocument d;
  d.repetitions = 3;
  d.teams = {filled<TeamStartResult>(), TeamStartResult{}};
  d.teams[1].threads = 1;
  return d;
}

template <typename Record>
class RecordRoundTrip : public ::testing::Test {};
using Records = ::testing::Types<BandwidthResult, ChainResult, OverheadResult, LatencyResult,
                                 InitSpreadResult, MachineLimitsDocument, TeamStartResult,
                                 TeamStartDocument>;
TYPED_TEST_SUITE(RecordRoundTrip, Records);

// Written, printed as a document, parsed and read: the same record.
TYPED_TEST(RecordRoundTrip, ReadsBackWholeFromItsDocument) {
  const TypeParam record = filled<TypeParam>();
  const std::string text = json(record).dump(2);
  EXPECT_EQ(json::parse(text).template get<TypeParam>(), record) << text;
}

// A chain without a tick counter and an overhead of one repetition have no
// optional figures: they are written as null and read back as absent.
TEST(RecordRoundTripOptionals, AbsentFiguresStayAbsent) {
  ChainResult chain = filled<ChainResult>();
  chain.ticks_per_addition.reset();
  chain.tick_ghz.reset();
  chain.tick_source = "none: TSC not invariant";
  EXPECT_EQ(json::parse(json(chain).dump()).get<ChainResult>(), chain);

  OverheadResult overhead = filled<OverheadResult>();
  overhead.samples_us = {0.25};
  overhead.overhead_us = suite::summarize(overhead.samples_us);
  ASSERT_FALSE(overhead.overhead_us.stddev);
  const json written = overhead;
  EXPECT_TRUE(written.at("stddev_us").is_null());
  EXPECT_EQ(written.get<OverheadResult>(), overhead);
}

// ---- Lenient reading ---------------------------------------------------------

// A field of another type, with a fraction, or outside its C++ type's range
// is read as absent (the default), never cast; the fields beside it are read.
// A document written before the probes counted their trials: everything it
// has reads as before, the trial counts are absent (0, false), and an
// overhead's best is its median, the one figure it gave.
TEST(RecordReading, ReadsADocumentWithoutTrialCounts) {
  const json old = json::parse(R"({
    "kind": "machine-limits", "quick": false, "epcc_target_seconds": 0.001,
    "chain": {"additions": 100000000, "repetitions": 2, "samples_seconds": [0.11, 0.1],
              "best_seconds": 0.1, "ns_per_addition": 1.0, "tick_source": "tsc",
              "ticks_per_addition": 3.5, "tick_ghz": 3.5, "result": 100000000.0},
    "bandwidth": [{"threads": 2, "bytes": 800, "elements": 100, "repetitions": 1,
                   "samples_seconds": [1e-6], "best_seconds": 1e-6, "gb_per_s": 0.8,
                   "sum": 50.0, "reference_sum": 50.0, "relative_tolerance": 2e-14,
                   "validated": true}],
    "fork_join": [{"threads": 2, "statistic": "median", "overhead_us": 1.25, "min_us": 1.0,
                   "max_us": 1.5, "mean_us": 1.25, "samples_us": [1.0, 1.5],
                   "reference_samples_us": [0.2, 0.2], "inner_repetitions": 1024,
                   "outer_repetitions": 2, "delay_iterations": 64}],
    "barrier": []
  })");
  const auto document = old.get<MachineLimitsDocument>();
  EXPECT_EQ(document.chain.ns_per_addition, 1.0);
  EXPECT_EQ(document.chain.samples_seconds, (std::vector<double>{0.11, 0.1}));
  EXPECT_EQ(document.chain.trials, TrialCount{});
  ASSERT_EQ(document.bandwidth.size(), 1u);
  EXPECT_EQ(document.bandwidth[0].gb_per_s, 0.8);
  EXPECT_TRUE(document.bandwidth[0].validated);
  EXPECT_EQ(document.bandwidth[0].trials, TrialCount{});
  EXPECT_EQ(document.bandwidth[0].kernel, "");
  EXPECT_TRUE(document.bandwidth[0].kernels.empty());
  EXPECT_FALSE(document.bandwidth[0].one_stream);
  ASSERT_EQ(document.fork_join.size(), 1u);
  EXPECT_EQ(document.fork_join[0].overhead_us.median, 1.25);
  EXPECT_EQ(document.fork_join[0].best_us, 1.25);
  EXPECT_EQ(document.fork_join[0].trials, TrialCount{});
  EXPECT_EQ(document.trial_window, 0);
  EXPECT_EQ(document.trial_budget_seconds, 0.0);
}

// The new fields sit beside the old ones, which keep their names and
// meanings: an old reader still finds "repetitions" and the median as
// "overhead_us".
TEST(RecordWriting, KeepsTheOldFieldsBesideTheTrialCounts) {
  const json bandwidth = filled<BandwidthResult>();
  EXPECT_EQ(bandwidth.at("repetitions"), 2);
  EXPECT_EQ(bandwidth.at("trials"), 2);
  EXPECT_EQ(bandwidth.at("best_trial"), 1);
  EXPECT_EQ(bandwidth.at("settled"), true);
  EXPECT_EQ(bandwidth.at("kernel"), "avx2 x4");
  EXPECT_EQ(bandwidth.at("kernels").at(1).at("name"), "baseline x2");
  // The one-stream read is its own object, with its own trial counts, and
  // a record without one writes none.
  const json& one_stream = bandwidth.at("one_stream");
  EXPECT_EQ(one_stream.at("kernel"), "scalar x1");
  EXPECT_EQ(one_stream.at("repetitions"), 3);
  EXPECT_EQ(one_stream.at("best_trial"), 2);
  EXPECT_EQ(one_stream.at("settled"), false);
  EXPECT_EQ(one_stream.at("gb_per_s").get<double>(), 8'000'008 / (0.2 / 7.0) / 1e9);
  EXPECT_FALSE(json(BandwidthResult{}).contains("one_stream"));
  const OverheadResult overhead = filled<OverheadResult>();
  const json written = overhead;
  EXPECT_EQ(written.at("statistic"), "median");
  EXPECT_EQ(written.at("overhead_us").get<double>(), overhead.overhead_us.median);
  EXPECT_EQ(written.at("best_us").get<double>(), 0.4 / 3.0);
  EXPECT_EQ(written.at("outer_repetitions"), 3);
  EXPECT_EQ(written.at("trials"), 3);
  EXPECT_EQ(written.at("best_trial"), 2);
}

TEST(RecordReading, TakesAFieldItCannotHoldAsAbsent) {
  const json bandwidth = {
      {"threads", 2.5},                  // a fraction for an int
      {"bytes", "8000"},                 // a string for a number
      {"elements", -1},                  // below size_t's range
      {"validated", 1},                  // a number for a bool
      {"samples_seconds", {0.1, "x", nullptr, 0.2}},
      {"sum", 3.0},
      {"best_seconds", 0.1},
      {"one_stream", {1, 2}},            // a list for the object
  };
  const BandwidthResult b = bandwidth.get<BandwidthResult>();
  EXPECT_FALSE(b.one_stream);
  EXPECT_EQ(b.threads, 0);
  EXPECT_EQ(b.bytes, 0u);
  EXPECT_EQ(b.elements, 0u);
  EXPECT_FALSE(b.validated);
  EXPECT_EQ(b.samples_seconds, (std::vector<double>{0.1, 0.2}));
  EXPECT_EQ(b.sum, 3.0);
  EXPECT_EQ(b.best_seconds, 0.1);

  const json overhead = {
      {"threads", 3'000'000'000LL},                                        // past int
      {"inner_repetitions", std::numeric_limits<std::uint64_t>::max()},  // past int64
      {"delay_iterations", 64},
      {"overhead_us", "fast"},
      {"min_us", 0.5},
  };
  const OverheadResult o = overhead.get<OverheadResult>();
  EXPECT_EQ(o.threads, 0);
  EXPECT_EQ(o.inner_repetitions, 0);
  EXPECT_EQ(o.delay_iterations, 64);
  EXPECT_EQ(o.overhead_us.median, 0.0);
  EXPECT_EQ(o.overhead_us.min, 0.5);
}

// Whatever stands where a document or one of its records should be, the
// reader gives defaults rather than failing.
TEST(RecordReading, TakesAnythingButAnObjectAsAnEmptyRecord) {
  EXPECT_EQ(json::array({1, 2}).get<MachineLimitsDocument>(), MachineLimitsDocument{});
  // Even the message size: a document that names none has none, not 8 bytes.
  LatencyResult nothing;
  nothing.message_bytes = 0;
  EXPECT_EQ(json("limits").get<LatencyResult>(), nothing);

  const json document = {{"chain", "fast"}, {"bandwidth", {7, {{"threads", 4}}}},
                         {"fork_join", "none"}};
  const MachineLimitsDocument d = document.get<MachineLimitsDocument>();
  EXPECT_EQ(d.chain, ChainResult{});
  ASSERT_EQ(d.bandwidth.size(), 2u);
  EXPECT_EQ(d.bandwidth[0], BandwidthResult{});
  EXPECT_EQ(d.bandwidth[1].threads, 4);
  EXPECT_TRUE(d.fork_join.empty());
}

// The team-start document declares its own kind beside the trial count and
// one record per team, and a non-finite figure is written as null.
TEST(TeamStartJson, DeclaresItsKindAndWritesAnInfiniteFigureAsNull) {
  TeamStartDocument d = filled<TeamStartDocument>();
  d.teams[0].first_best_us = std::numeric_limits<double>::infinity();
  const json written = d;
  EXPECT_TRUE(is_document_of_kind(written, kTeamStartKind));
  EXPECT_FALSE(is_document_of_kind(written, kMachineLimitsKind));
  EXPECT_EQ(written.at("clock"), "CLOCK_MONOTONIC");
  EXPECT_EQ(written.at("repetitions"), 3);
  ASSERT_EQ(written.at("teams").size(), 2u);
  EXPECT_EQ(written.at("teams")[0].at("trials"), 3);
  EXPECT_TRUE(written.at("teams")[0].at("first_best_us").is_null());
  EXPECT_EQ(written.get<TeamStartDocument>().teams[0].first_best_us, 0.0);
}

struct KindCase {
  json document;
  bool is_machine_limits;
};

class DocumentKind : public ::testing::TestWithParam<KindCase> {};

TEST_P(DocumentKind, IsTheKindTheDocumentDeclares) {
  EXPECT_EQ(is_document_of_kind(GetParam().document, kMachineLimitsKind),
            GetParam().is_machine_limits)
      << GetParam().document;
}

INSTANTIATE_TEST_SUITE_P(
    Documents, DocumentKind,
    ::testing::Values(KindCase{json(MachineLimitsDocument{}), true},
                      KindCase{json(LatencyResult{}), false},
                      KindCase{json(InitSpreadResult{}), false},
                      KindCase{{{"kind", 7}}, false}, KindCase{json::object(), false},
                      KindCase{json::array({"kind", "machine-limits"}), false}));

}  // namespace
