/*
 * Converts the probes' result records to and from JSON, and works out which ranks a ring probe
 * links. nlohmann finds the to_json and from_json overloads by argument type, so a document
 * converts its nested records without explicit calls. Writers add fixed labels and counts taken
 * from the sample lists, which readers don't load; readers reset the record, then fill it field by
 * field, with a default where a lookup gives nothing. A key must therefore be spelt the same in
 * both directions, or its value is silently replaced by the default on reading.
 */
#include "limits/records.hpp"

#include "suite/json.hpp"

namespace limits {

namespace {

using nlohmann::json;
using suite::finite_or_null;

// A missing key or a value that is no array gives an empty list. Entries that aren't numbers are
// skipped, so later ones move up: [1.5, null, 2.5] is read as two numbers, and an index into the
// result need not match the one in the document.
std::vector<double> numbers_field(const json& object, std::string_view key) {
  std::vector<double> numbers;
  const json* list = suite::field_of(object, key);
  if (list == nullptr || !list->is_array()) {
    return numbers;
  }
  for (const json& value : *list) {
    if (value.is_number()) {
      numbers.push_back(value.get<double>());
    }
  }
  return numbers;
}

// The type is checked before get, which would throw on a value that isn't a string; a missing key
// and a wrong type both give an empty string.
std::string string_field(const json& object, std::string_view key) {
  const json* value = suite::field_of(object, key);
  return value != nullptr && value->is_string() ? value->get<std::string>() : std::string();
}

// Each entry goes through the from_json overload of Record, so that overload must be declared
// before this is instantiated. No entry is skipped here, unlike in numbers_field: the result has
// as many records as the list has entries.
template <typename Record>
std::vector<Record> records_field(const json& object, std::string_view key) {
  std::vector<Record> records;
  const json* list = suite::field_of(object, key);
  if (list == nullptr || !list->is_array()) {
    return records;
  }
  for (const json& entry : *list) {
    records.push_back(entry.get<Record>());
  }
  return records;
}

// The trial counts sit beside the record's other fields.
void add_trials(json& out, const TrialCount& t) {
  out["trials"] = t.trials;
  out["best_trial"] = t.best_trial;
  out["settled"] = t.settled;
}

// Counterpart of add_trials, reading from the record's own object and not from a nested one.
// Without the three keys the result is zero trials, not settled.
TrialCount trials_of(const json& in) {
  TrialCount t;
  t.trials = suite::integer_field<int>(in, "trials").value_or(0);
  t.best_trial = suite::integer_field<int>(in, "best_trial").value_or(0);
  t.settled = suite::bool_field(in, "settled").value_or(false);
  return t;
}

}  // namespace

void to_json(json& out, const KernelBest& r) {
  out = json{{"name", r.name},
             {"best_seconds", r.best_seconds},
             {"gb_per_s", finite_or_null(r.gb_per_s)}};
}

void from_json(const json& in, KernelBest& r) {
  // The reset matters when the caller passes a record that was used before: optional parts that
  // the document lacks would otherwise keep their old values.
  r = KernelBest{};
  r.name = string_field(in, "name");
  r.best_seconds = suite::number_field(in, "best_seconds").value_or(0.0);
  r.gb_per_s = suite::number_field(in, "gb_per_s").value_or(0.0);
}

// repetitions is the length of samples_seconds and is written for people and other tools; the
// reader takes the list itself, so the two can't disagree after loading.
void to_json(json& out, const OneStreamRead& r) {
  out = json{{"kernel", r.kernel},
             {"repetitions", r.samples_seconds.size()},
             {"samples_seconds", r.samples_seconds},
             {"best_seconds", r.best_seconds},
             {"gb_per_s", finite_or_null(r.gb_per_s)}};
  add_trials(out, r.trials);
}

void from_json(const json& in, OneStreamRead& r) {
  r = OneStreamRead{};
  r.kernel = string_field(in, "kernel");
  r.samples_seconds = numbers_field(in, "samples_seconds");
  r.best_seconds = suite::number_field(in, "best_seconds").value_or(0.0);
  r.gb_per_s = suite::number_field(in, "gb_per_s").value_or(0.0);
  r.trials = trials_of(in);
}

void to_json(json& out, const BandwidthResult& r) {
  out = json{
      {"threads", r.threads},
      {"bytes", r.bytes},
      {"elements", r.elements},
      {"repetitions", r.samples_seconds.size()},
      {"samples_seconds", r.samples_seconds},
      {"best_seconds", r.best_seconds},
      {"gb_per_s", finite_or_null(r.gb_per_s)},
      {"sum", r.sum},
      {"reference_sum", r.reference_sum},
      {"relative_tolerance", finite_or_null(r.relative_tolerance)},
      {"validated", r.validated},
      {"kernel", r.kernel},
      {"kernels", r.kernels},
  };
  add_trials(out, r.trials);
  // The key is left out altogether when there was no such read, where other optional figures are
  // written as null.
  if (r.one_stream) {
    out["one_stream"] = *r.one_stream;
  }
}

void from_json(const json& in, BandwidthResult& r) {
  r = BandwidthResult{};
  r.threads = suite::integer_field<int>(in, "threads").value_or(0);
  r.bytes = suite::integer_field<std::uint64_t>(in, "bytes").value_or(0);
  r.elements = suite::integer_field<std::size_t>(in, "elements").value_or(0);
  r.samples_seconds = numbers_field(in, "samples_seconds");
  r.best_seconds = suite::number_field(in, "best_seconds").value_or(0.0);
  r.gb_per_s = suite::number_field(in, "gb_per_s").value_or(0.0);
  r.sum = suite::number_field(in, "sum").value_or(0.0);
  r.reference_sum = suite::number_field(in, "reference_sum").value_or(0.0);
  r.relative_tolerance = suite::number_field(in, "relative_tolerance").value_or(0.0);
  r.validated = suite::bool_field(in, "validated").value_or(false);
  r.trials = trials_of(in);
  r.kernel = string_field(in, "kernel");
  r.kernels = records_field<KernelBest>(in, "kernels");
  // A value that is not an object counts as absent, so one_stream stays empty after the reset and
  // the record is written back without the key.
  if (const json* one_stream = suite::field_of(in, "one_stream");
      one_stream != nullptr && one_stream->is_object()) {
    r.one_stream = one_stream->get<OneStreamRead>();
  }
}

// The two tick figures are optional in the record. Their keys stay in the object even when there
// is no value, so the set of keys is the same on machines with and without a tick counter.
void to_json(json& out, const ChainResult& r) {
  out = json{
      {"additions", r.additions},
      {"repetitions", r.samples_seconds.size()},
      {"samples_seconds", r.samples_seconds},
      {"best_seconds", r.best_seconds},
      {"ns_per_addition", finite_or_null(r.ns_per_addition)},
      {"ticks_per_addition", r.ticks_per_addition ? finite_or_null(*r.ticks_per_addition) : std::nullopt},
      {"tick_ghz", r.tick_ghz ? finite_or_null(*r.tick_ghz) : std::nullopt},
      {"tick_source", r.tick_source},
      {"result", r.result},
  };
  add_trials(out, r.trials);
}

void from_json(const json& in, ChainResult& r) {
  r = ChainResult{};
  r.additions = suite::integer_field<std::int64_t>(in, "additions").value_or(0);
  r.samples_seconds = numbers_field(in, "samples_seconds");
  r.best_seconds = suite::number_field(in, "best_seconds").value_or(0.0);
  r.ns_per_addition = suite::number_field(in, "ns_per_addition").value_or(0.0);
  // Assigned without value_or, so a figure that isn't found stays empty and is not mistaken for a
  // measured zero.
  r.ticks_per_addition = suite::number_field(in, "ticks_per_addition");
  r.tick_ghz = suite::number_field(in, "tick_ghz");
  r.tick_source = string_field(in, "tick_source");
  r.result = suite::number_field(in, "result").value_or(0.0);
  r.trials = trials_of(in);
}

// Two pairs of keys are easily confused. overhead_us holds the median alone, with the samples in
// samples_us; reference_us likewise holds a median, with its samples in reference_samples_us. The
// reader fills the record's reference_us list from the latter.
void to_json(json& out, const OverheadResult& r) {
  out = json{
      {"threads", r.threads},
      {"statistic", "median"},
      {"overhead_us", r.overhead_us.median},
      {"min_us", r.overhead_us.min},
      {"max_us", r.overhead_us.max},
      {"mean_us", r.overhead_us.mean},
      {"stddev_us", r.overhead_us.stddev ? finite_or_null(*r.overhead_us.stddev) : std::nullopt},
      {"cv", r.overhead_us.cv ? finite_or_null(*r.overhead_us.cv) : std::nullopt},
      {"noisy", r.overhead_us.noisy},
      {"samples_us", r.samples_us},
      {"reference_us", suite::median_of(r.reference_us)},
      {"reference_samples_us", r.reference_us},
      {"inner_repetitions", r.inner_repetitions},
      {"outer_repetitions", r.samples_us.size()},
      {"delay_iterations", r.delay_iterations},
      {"best_us", finite_or_null(r.best_us)},
  };
  add_trials(out, r.trials);
}

void from_json(const json& in, OverheadResult& r) {
  r = OverheadResult{};
  r.threads = suite::integer_field<int>(in, "threads").value_or(0);
  r.inner_repetitions = suite::integer_field<std::int64_t>(in, "inner_repetitions").value_or(0);
  r.delay_iterations = suite::integer_field<int>(in, "delay_iterations").value_or(0);
  r.samples_us = numbers_field(in, "samples_us");
  r.reference_us = numbers_field(in, "reference_samples_us");
  // The document's own figures; the samples they came from may be absent.
  r.overhead_us.count = r.samples_us.size();
  r.overhead_us.median = suite::number_field(in, "overhead_us").value_or(0.0);
  r.overhead_us.min = suite::number_field(in, "min_us").value_or(0.0);
  r.overhead_us.max = suite::number_field(in, "max_us").value_or(0.0);
  r.overhead_us.mean = suite::number_field(in, "mean_us").value_or(0.0);
  // Spread figures may be missing, so these two stay optional, while the figures above fall back
  // to zero.
  r.overhead_us.stddev = suite::number_field(in, "stddev_us");
  r.overhead_us.cv = suite::number_field(in, "cv");
  r.overhead_us.noisy = suite::bool_field(in, "noisy").value_or(false);
  // The interval is not in the document: it follows from the samples, as it
  // did where they were summarised.
  r.overhead_us.median_interval = suite::reported_median_interval(r.samples_us);
  // Must follow the line that sets the median, which serves as the fallback when the document has
  // no best_us.
  r.best_us = suite::number_field(in, "best_us").value_or(r.overhead_us.median);
  r.trials = trials_of(in);
}

// kind lets is_document_of_kind recognise this object; the reader doesn't check it, so a caller
// that may meet other documents has to do so first.
void to_json(json& out, const LatencyResult& r) {
  out = json{
      {"kind", kLatencyKind},
      {"message_bytes", r.message_bytes},
      {"warmup", r.warmup},
      {"iterations", r.iterations},
      {"samples_seconds", r.samples_seconds},
      {"round_trips_seconds", r.round_trips_seconds},
      {"one_way_latency_us", finite_or_null(r.one_way_latency_us)},
      {"first_round_trip_seconds", finite_or_null(r.first_round_trip_seconds)},
  };
  add_trials(out, r.trials);
}

void from_json(const json& in, LatencyResult& r) {
  r = LatencyResult{};
  r.message_bytes = suite::integer_field<int>(in, "message_bytes").value_or(0);
  r.warmup = suite::integer_field<int>(in, "warmup").value_or(0);
  r.iterations = suite::integer_field<std::int64_t>(in, "iterations").value_or(0);
  // The total and the latency are both loaded as written; the latency is not worked out again from
  // the total and the iterations.
  r.round_trips_seconds = suite::number_field(in, "round_trips_seconds").value_or(0.0);
  r.one_way_latency_us = suite::number_field(in, "one_way_latency_us").value_or(0.0);
  r.first_round_trip_seconds = suite::number_field(in, "first_round_trip_seconds").value_or(0.0);
  r.samples_seconds = numbers_field(in, "samples_seconds");
  r.trials = trials_of(in);
}

// kind, clock and message_bytes are constants of the format with no field in the record, so they
// are lost on reading and written afresh.
void to_json(json& out, const InitSpreadResult& r) {
  out = json{
      {"kind", kInitSpreadKind},
      {"clock", "CLOCK_MONOTONIC"},
      {"ranks", r.ranks},
      {"same_host", r.same_host},
      {"departures_us", r.departures_us},
      {"spread_us", finite_or_null(r.spread_us)},
      {"earliest_rank", r.earliest_rank},
      {"latest_rank", r.latest_rank},
      {"message_bytes", 8},
      {"first_sends_us", r.first_sends_us},
      {"longest_first_send_us", finite_or_null(r.longest_first_send_us)},
      {"warm_sends_us", r.warm_sends_us},
      {"longest_warm_send_us", finite_or_null(r.longest_warm_send_us)},
  };
}

void from_json(const json& in, InitSpreadResult& r) {
  r = InitSpreadResult{};
  r.ranks = suite::integer_field<int>(in, "ranks").value_or(0);
  // When this is false the ranks' clocks can't be compared, and init_spread_result leaves the
  // departures, spread and rank fields at their defaults. Look at it before using them, because a
  // zero spread alone doesn't say which case applies.
  r.same_host = suite::bool_field(in, "same_host").value_or(false);
  r.departures_us = numbers_field(in, "departures_us");
  r.spread_us = suite::number_field(in, "spread_us").value_or(0.0);
  r.earliest_rank = suite::integer_field<int>(in, "earliest_rank").value_or(0);
  r.latest_rank = suite::integer_field<int>(in, "latest_rank").value_or(0);
  r.first_sends_us = numbers_field(in, "first_sends_us");
  r.longest_first_send_us = suite::number_field(in, "longest_first_send_us").value_or(0.0);
  r.warm_sends_us = numbers_field(in, "warm_sends_us");
  r.longest_warm_send_us = suite::number_field(in, "longest_warm_send_us").value_or(0.0);
}

// chain, bandwidth, fork_join and barrier are converted by the overloads above, the last three as
// arrays with one object per entry. The trial settings are stored beside the results so that a
// reader can see under which stopping rule they were taken.
void to_json(json& out, const MachineLimitsDocument& d) {
  out = json{
      {"kind", kMachineLimitsKind},
      {"note", "limits of this machine, measured beside the suite; not results of the suite"},
      {"clock", "CLOCK_MONOTONIC"},
      {"quick", d.quick},
      {"canary", d.canary},
      {"chain", d.chain},
      {"bandwidth", d.bandwidth},
      {"epcc_target_seconds", d.epcc_target_seconds},
      {"trial_window", d.trial_window},
      {"trial_improvement", d.trial_improvement},
      {"trial_budget_seconds", d.trial_budget_seconds},
      {"fork_join", d.fork_join},
      {"barrier", d.barrier},
  };
}

void from_json(const json& in, MachineLimitsDocument& d) {
  d = MachineLimitsDocument{};
  d.quick = suite::bool_field(in, "quick").value_or(false);
  d.canary = suite::bool_field(in, "canary").value_or(false);
  // Without a chain in the document the record keeps the default one from the reset.
  if (const json* chain = suite::field_of(in, "chain")) {
    d.chain = chain->get<ChainResult>();
  }
  d.bandwidth = records_field<BandwidthResult>(in, "bandwidth");
  d.epcc_target_seconds = suite::number_field(in, "epcc_target_seconds").value_or(0.0);
  d.trial_window = suite::integer_field<int>(in, "trial_window").value_or(0);
  d.trial_improvement = suite::number_field(in, "trial_improvement").value_or(0.0);
  d.trial_budget_seconds = suite::number_field(in, "trial_budget_seconds").value_or(0.0);
  d.fork_join = records_field<OverheadResult>(in, "fork_join");
  d.barrier = records_field<OverheadResult>(in, "barrier");
}

// trials is a plain count here, the length of first_us. It doesn't come from add_trials, so there
// is no best_trial or settled beside it.
void to_json(json& out, const TeamStartResult& r) {
  out = json{
      {"threads", r.threads},
      {"requested_threads", r.requested_threads},
      {"trials", r.first_us.size()},
      {"first_us", r.first_us},
      {"second_us", r.second_us},
      {"first_best_us", finite_or_null(r.first_best_us)},
      {"first_median_us", finite_or_null(r.first_median_us)},
      {"second_best_us", finite_or_null(r.second_best_us)},
      {"second_median_us", finite_or_null(r.second_median_us)},
  };
}

void from_json(const json& in, TeamStartResult& r) {
  r = TeamStartResult{};
  r.threads = suite::integer_field<int>(in, "threads").value_or(0);
  r.requested_threads = suite::integer_field<int>(in, "requested_threads").value_or(0);
  r.first_us = numbers_field(in, "first_us");
  r.second_us = numbers_field(in, "second_us");
  // Best and median are read as stored, not recomputed from the two lists, so they survive in a
  // document whose lists are missing.
  r.first_best_us = suite::number_field(in, "first_best_us").value_or(0.0);
  r.first_median_us = suite::number_field(in, "first_median_us").value_or(0.0);
  r.second_best_us = suite::number_field(in, "second_best_us").value_or(0.0);
  r.second_median_us = suite::number_field(in, "second_median_us").value_or(0.0);
}

void to_json(json& out, const TeamStartDocument& d) {
  out = json{
      {"kind", kTeamStartKind},
      {"note", "limits of this machine, measured beside the suite; not results of the suite"},
      {"clock", "CLOCK_MONOTONIC"},
      {"repetitions", d.repetitions},
      {"teams", d.teams},
  };
}

// Kind, note and clock are not checked or kept; the teams come back in the order of the array.
void from_json(const json& in, TeamStartDocument& d) {
  d = TeamStartDocument{};
  d.repetitions = suite::integer_field<int>(in, "repetitions").value_or(0);
  d.teams = records_field<TeamStartResult>(in, "teams");
}

// The string check has to come before get, which throws on other types. A document without the
// key, or with a number there, is simply not of the kind.
bool is_document_of_kind(const json& document, std::string_view kind) {
  const json* declared = suite::field_of(document, "kind");
  return declared != nullptr && declared->is_string() && declared->get<std::string>() == kind;
}

// Each rank is paired with its successor and the last with the first: 4 ranks give 0-1, 1-2, 2-3
// and 3-0.
std::vector<RingPair> ring_pairs(int ranks) {
  std::vector<RingPair> pairs;
  // A single rank would be paired with itself, since (0 + 1) % 1 is 0; zero or negative counts
  // have no pairs either.
  if (ranks < 2) {
    return pairs;
  }
  // The general loop would give 0-1 and 1-0 here, the same two ranks twice, so one pair is enough.
  if (ranks == 2) {
    pairs.push_back({0, 1});
    return pairs;
  }
  for (int rank = 0; rank < ranks; ++rank) {
    pairs.push_back({rank, (rank + 1) % ranks});
  }
  return pairs;
}

// ordered_json keeps keys in the order they are inserted, where the plain json type used above
// sorts them by name.
nlohmann::ordered_json ring_document_json(const RingDocument& document) {
  nlohmann::ordered_json links = nlohmann::ordered_json::array();
  for (const RingLink& link : document.links) {
    nlohmann::ordered_json trials = nlohmann::ordered_json::array();
    // Pushed one at a time so that each figure passes through finite_or_null; a trial that isn't
    // finite keeps its place in the array.
    for (const double us : link.trial_one_way_us) {
      trials.push_back(finite_or_null(us));
    }
    links.push_back({
        {"from", link.from},
        {"to", link.to},
        {"from_rank", link.from_rank},
        {"to_rank", link.to_rank},
        {"first_one_way_us", finite_or_null(link.first_one_way_us)},
        {"trial_one_way_us", std::move(trials)},
        {"median_one_way_us", finite_or_null(link.median_one_way_us)},
    });
  }
  // links is moved because the array is not needed again; with no links it is still an empty
  // array, since it was created as one.
  return {{"probe", kRingProbe},
          {"ranks", document.ranks},
          {"message_bytes", kLatencyMessageBytes},
          {"links", std::move(links)}};
}

}  // namespace limits
