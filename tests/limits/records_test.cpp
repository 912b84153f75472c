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
  return r;
}

template <>
LatencyResult filled<LatencyResult>() {
  LatencyResult r;
  r.warmup = 100;
  r.iterations = 10'000;
  r.round_trips_seconds = 0.02 / 3.0;
  r.one_way_latency_us = 0.02 / 3.0 / 10'000 / 2.0 * 1e6;
  r.first_round_trip_seconds = 1e-4 / 3.0;
  return r;
}

template <>
MachineLimitsDocument filled<MachineLimitsDocument>() {
  MachineLimitsDocument d;
  d.quick = true;
  d.chain = filled<ChainResult>();
  d.bandwidth = {filled<BandwidthResult>(), BandwidthResult{}};
  d.bandwidth[1].threads = 1;
  d.epcc_target_seconds = 2e-4;
  d.fork_join = {filled<OverheadResult>()};
  d.barrier = {filled<OverheadResult>(), OverheadResult{}};
  return d;
}

template <typename Record>
class RecordRoundTrip : public ::testing::Test {};
using Records = ::testing::Types<BandwidthResult, ChainResult, OverheadResult, LatencyResult,
                                 MachineLimitsDocument>;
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
TEST(RecordReading, TakesAFieldItCannotHoldAsAbsent) {
  const json bandwidth = {
      {"threads", 2.5},                  // a fraction for an int
      {"bytes", "8000"},                 // a string for a number
      {"elements", -1},                  // below size_t's range
      {"validated", 1},                  // a number for a bool
      {"samples_seconds", {0.1, "x", nullptr, 0.2}},
      {"sum", 3.0},
      {"best_seconds", 0.1},
  };
  const BandwidthResult b = bandwidth.get<BandwidthResult>();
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
                      KindCase{{{"kind", 7}}, false}, KindCase{json::object(), false},
                      KindCase{json::array({"kind", "machine-limits"}), false}));

}  // namespace
