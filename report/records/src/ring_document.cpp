/*
 * Reads the ring probe's JSON into a RingLatency and refuses a document that differs from the ring
 * its rank count implies. parse_ring_document checks the head of the document, asks
 * limits::ring_pairs which links must exist, and has parse_link check each one against its pair.
 * The required helpers all report the same way: nullopt with the reason in `error`, which callers
 * pass on untouched. Reading stops at the first fault, so `error` names one problem.
 */
#include "report/records/ring_document.hpp"

#include <fmt/format.h>

#include <cmath>
#include <vector>

#include "limits/records.hpp"
#include "suite/json.hpp"

namespace report {

namespace {

using nlohmann::json;

// Each reader returns the value, or nullopt with `error` naming `where`
// and the key.
std::optional<const json*> required(const json& object, std::string_view key,
                                    std::string_view where, std::string& error) {
  // The result points into `object` and is usable only as long as that lives unchanged. In the
  // callers the outer * opens the optional and the second one follows the pointer.
  const json* value = suite::field_of(object, key);
  if (value == nullptr) {
    error = fmt::format("{}\"{}\" is missing", where, key);
    return std::nullopt;
  }
  return value;
}

std::optional<std::string> required_string(const json& object, std::string_view key,
                                           std::string_view where, std::string& error) {
  const auto value = required(object, key, where, error);
  if (!value) return std::nullopt;
  // The type is tested first because get_ref throws on a value that is not a string.
  if (!(*value)->is_string() || (*value)->get_ref<const std::string&>().empty()) {
    error = fmt::format("{}\"{}\" is not a non-empty string", where, key);
    return std::nullopt;
  }
  return (*value)->get<std::string>();
}

std::optional<int> required_integer(const json& object, std::string_view key,
                                    std::string_view where, std::string& error) {
  // Called for its error alone: it keeps a missing key apart from a key with the wrong kind of
  // value, which integer_field then judges.
  if (!required(object, key, where, error)) return std::nullopt;
  const auto number = suite::integer_field<int>(object, key);
  if (!number || *number < 0) {
    error = fmt::format("{}\"{}\" is not a whole number of at least 0", where, key);
    return std::nullopt;
  }
  return number;
}

bool is_latency(const json& value) {
  // is_number comes first since get<double> throws on other types. Whole numbers count as well, so
  // 3 is as good as 3.0, and 0 is allowed.
  return value.is_number() && std::isfinite(value.get<double>()) && value.get<double>() >= 0.0;
}

std::optional<double> required_latency(const json& object, std::string_view key,
                                       std::string_view where, std::string& error) {
  const auto value = required(object, key, where, error);
  if (!value) return std::nullopt;
  if (!is_latency(**value)) {
    error = fmt::format("{}\"{}\" is not a number of microseconds", where, key);
    return std::nullopt;
  }
  return (*value)->get<double>();
}

std::optional<std::vector<double>> required_latencies(const json& object, std::string_view key,
                                                      std::string_view where,
                                                      std::string& error) {
  const auto value = required(object, key, where, error);
  if (!value) return std::nullopt;
  const json& list = **value;
  if (!list.is_array() || list.empty()) {
    error = fmt::format("{}\"{}\" is not a non-empty list", where, key);
    return std::nullopt;
  }
  std::vector<double> latencies;
  // One bad entry refuses the whole list, and the message quotes that entry. The latencies keep
  // the document's order.
  for (const json& entry : list) {
    if (!is_latency(entry)) {
      error = fmt::format("{}\"{}\" holds {}, not a number of microseconds", where, key,
                          entry.dump());
      return std::nullopt;
    }
    latencies.push_back(entry.get<double>());
  }
  return latencies;
}

std::optional<LinkLatency> parse_link(const json& entry, std::size_t index,
                                      const limits::RingPair& pair, std::string& error) {
  // Leads every message about this entry, as in links[2]: "from" is missing.
  const std::string where = fmt::format("links[{}]: ", index);
  if (!entry.is_object()) {
    error = where + "is not an object";
    return std::nullopt;
  }
  const auto from = required_string(entry, "from", where, error);
  if (!from) return std::nullopt;
  const auto to = required_string(entry, "to", where, error);
  if (!to) return std::nullopt;
  const auto from_rank = required_integer(entry, "from_rank", where, error);
  if (!from_rank) return std::nullopt;
  const auto to_rank = required_integer(entry, "to_rank", where, error);
  if (!to_rank) return std::nullopt;
  // The ranks are matched by position, so the right links in another order are refused too.
  if (*from_rank != pair.from_rank || *to_rank != pair.to_rank) {
    error = fmt::format("{}ranks {} to {} where the ring has {} to {}", where, *from_rank,
                        *to_rank, pair.from_rank, pair.to_rank);
    return std::nullopt;
  }
  LinkLatency link;
  link.from = *from;
  link.to = *to;
  const auto first = required_latency(entry, "first_one_way_us", where, error);
  if (!first) return std::nullopt;
  link.first_one_way_us = *first;
  // Not const, unlike its neighbours, so that the list can be moved into the link.
  auto trials = required_latencies(entry, "trial_one_way_us", where, error);
  if (!trials) return std::nullopt;
  link.trial_one_way_us = std::move(*trials);
  // Taken as the document states it. It is not compared with the trials.
  const auto median = required_latency(entry, "median_one_way_us", where, error);
  if (!median) return std::nullopt;
  link.median_one_way_us = *median;
  return link;
}

}  // namespace

std::optional<RingLatency> parse_ring_document(std::string_view text, std::string& error) {
  // The arguments mean no callback and no exceptions: malformed text gives a discarded value,
  // which the next test picks up.
  const json document = json::parse(text, nullptr, false);
  if (document.is_discarded()) {
    error = "not a JSON document";
    return std::nullopt;
  }
  if (!document.is_object()) {
    error = "not a JSON object";
    return std::nullopt;
  }
  const auto probe = required_string(document, "probe", "", error);
  if (!probe) return std::nullopt;
  // Checked ahead of the other keys, so another probe's document is named as such and not reported
  // for a missing key.
  if (*probe != limits::kRingProbe) {
    error = fmt::format("\"probe\" is \"{}\", not \"{}\"", *probe, limits::kRingProbe);
    return std::nullopt;
  }
  const auto ranks = required_integer(document, "ranks", "", error);
  if (!ranks) return std::nullopt;
  // required_integer lets 0 through, but a ring needs at least one rank.
  if (*ranks < 1) {
    error = "\"ranks\" is 0";
    return std::nullopt;
  }
  // Must be present and valid, but its value is not carried into the result.
  const auto message_bytes = required_integer(document, "message_bytes", "", error);
  if (!message_bytes) return std::nullopt;
  const auto links = required(document, "links", "", error);
  if (!links) return std::nullopt;
  if (!(*links)->is_array()) {
    error = "\"links\" is not a list";
    return std::nullopt;
  }
  const std::vector<limits::RingPair> pairs = limits::ring_pairs(*ranks);
  // Has to come before the loop, which indexes the list by the pairs' positions: reading past the
  // end of a const JSON array is undefined.
  if ((*links)->size() != pairs.size()) {
    error = fmt::format("{} links for {} ranks, where the ring has {}", (*links)->size(), *ranks,
                        pairs.size());
    return std::nullopt;
  }
  RingLatency ring;
  for (std::size_t i = 0; i < pairs.size(); ++i) {
    auto link = parse_link((**links)[i], i, pairs[i], error);
    if (!link) return std::nullopt;
    ring.links.push_back(std::move(*link));
  }
  // Removes any message the caller's string held before, so an empty error goes with a result.
  error.clear();
  return ring;
}

}  // namespace report
