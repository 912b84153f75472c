/*
 * Builds one JSON object per probe result, from fields already computed and a few figures derived
 * on the spot, such as the repetition count and the one-way latency. Ratios that a zero divisor
 * could make infinite pass through finite_or_null.
 */
#include "limits-core.hpp"

#include <cmath>

namespace {

// JSON has no infinity or NaN; a figure that is not finite is written as
// null rather than as a number nlohmann would turn into null silently.
nlohmann::json finite_or_null(double value) {
  return std::isfinite(value) ? nlohmann::json(value) : nlohmann::json(nullptr);
}

// An absent value and a non-finite one both come out as null, so a reader can't tell them apart,
// but the key is still present.
nlohmann::json optional_number(const std::optional<double>& value) {
  return value ? finite_or_null(*value) : nlohmann::json(nullptr);
}

}  // namespace

// Every inner pair starts with a string, which is how nlohmann knows to build an object from the
// braces and not an array of arrays.
nlohmann::json bandwidth_json(const BandwidthResult& result) {
  return {
      {"threads", result.threads},
      {"bytes", result.bytes},
      {"elements", result.elements},
      {"repetitions", result.samples_seconds.size()},
      {"samples_seconds", result.samples_seconds},
      {"best_seconds", result.best_seconds},
      {"gb_per_s", finite_or_null(result.gb_per_s)},
      {"sum", result.sum},
      {"reference_sum", result.reference_sum},
      {"relative_tolerance", finite_or_null(result.relative_tolerance)},
      {"validated", result.validated},
  };
}

// The tick figures are optional because a machine without a usable counter has none; tick_source
// then carries the reason.
nlohmann::json chain_json(const ChainResult& result) {
  return {
      {"additions", result.additions},
      {"repetitions", result.samples_seconds.size()},
      {"samples_seconds", result.samples_seconds},
      {"best_seconds", result.best_seconds},
      {"ns_per_addition", finite_or_null(result.ns_per_addition)},
      {"ticks_per_addition", optional_number(result.ticks_per_addition)},
      {"tick_ghz", optional_number(result.tick_ghz)},
      {"tick_source", result.tick_source},
      {"result", result.result},
  };
}

// overhead_us is the median of the samples, as the statistic field declares. The reference samples
// are reduced to their median here and are not written themselves.
nlohmann::json overhead_json(const OverheadResult& result) {
  return {
      {"threads", result.threads},
      {"statistic", "median"},
      {"overhead_us", result.overhead_us.median},
      {"min_us", result.overhead_us.min},
      {"max_us", result.overhead_us.max},
      {"mean_us", result.overhead_us.mean},
      {"samples_us", result.samples_us},
      {"reference_us", summarise(result.reference_us).median},
      {"inner_repetitions", result.inner_repetitions},
      {"outer_repetitions", result.samples_us.size()},
      {"delay_iterations", result.delay_iterations},
  };
}

// The latency is derived here from the two values written beside it: 2 s for 1000000 iterations
// gives 1 us one way.
nlohmann::json pingpong_json(int warmup, std::int64_t iterations, double round_trips_seconds) {
  return {
      {"kind", "mpi-latency"},
      {"message_bytes", 8},
      {"warmup", warmup},
      {"iterations", iterations},
      {"round_trips_seconds", round_trips_seconds},
      {"one_way_latency_us", finite_or_null(one_way_latency_us(round_trips_seconds, iterations))},
  };
}
