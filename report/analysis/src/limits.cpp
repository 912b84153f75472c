/*
 * Reads the limit probes' JSON documents into machine limits and merges the phases in which they
 * ran. Documents are sorted by phase and probe, each phase is read into its own set of limits, and
 * the sets are merged by taking the better figure while recording how far it moved from before to
 * after. Unusable entries become problem texts and do not stop the reading. Lookups by team size
 * then work on the merged maps, either interpolating between measured teams or insisting on an
 * exact one.
 */
#include "report/analysis/limits.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <set>
#include <system_error>

#include "limits/records.hpp"
#include "suite/json.hpp"
#include "suite/text.hpp"

namespace report {

namespace {

// The finiteness test keeps infinity out, which the comparison alone would accept.
bool positive(double value) { return std::isfinite(value) && value > 0.0; }

std::optional<double> positive_or_none(double value) {
  return positive(value) ? std::optional<double>(value) : std::nullopt;
}

// Why an entry of a probe's `list` gives no figure: its team first (a
// "threads" that is absent, no whole number or past int reads as 0), then
// `figure` ("without a positive \"gb_per_s\"").
std::string entry_fault(std::string_view probe, std::string_view list, const nlohmann::json& entry,
                        std::string_view figure) {
  // The team is checked before the figure, so an entry with both faults is reported for its team.
  const nlohmann::json* threads = suite::field_of(entry, "threads");
  if (threads == nullptr) {
    return fmt::format("{}: a \"{}\" entry without \"threads\"", probe, list);
  }
  if (const auto team = suite::integer_field<int>(entry, "threads"); !team || *team < 1) {
    return fmt::format("{}: a \"{}\" entry whose \"threads\" {} is not a team size (a whole "
                       "number from 1)",
                       probe, list, suite::cut_text(threads->dump()));
  }
  return fmt::format("{}: a \"{}\" entry {}", probe, list, figure);
}

// One figure per team size from a list of the document's records (one
// record per entry, in order); a record without a positive team and figure
// is a problem.
template <typename Record>
std::map<int, double> by_team(const nlohmann::json& document, const std::vector<Record>& records,
                              std::string_view list, std::string_view field,
                              double (*figure)(const Record&), std::vector<std::string>& problems) {
  std::map<int, double> figures;
  const nlohmann::json* present = suite::field_of(document, list);
  // A missing list is a problem, but an empty one is not: it gives an empty map and no message.
  if (present == nullptr || !present->is_array()) {
    problems.push_back(fmt::format("bench-limits: no \"{}\" list", list));
    return figures;
  }
  // Records and raw entries are walked by the same index, because the message quotes the entry as
  // it was written and not as it was parsed. This relies on one record per entry in document
  // order.
  for (std::size_t i = 0; i < records.size(); ++i) {
    const Record& record = records[i];
    if (record.threads > 0 && positive(figure(record))) {
      // If a team size occurs twice, the later record replaces the earlier one.
      figures[record.threads] = figure(record);
    } else {
      problems.push_back(entry_fault("bench-limits", list, (*present)[i],
                                     fmt::format("without a positive \"{}\"", field)));
    }
  }
  return figures;
}

// How far the median of a probe's timed repetitions lies above the best,
// relative to the best; none without repetitions or a positive best.
std::optional<double> spread_of(const std::vector<double>& samples_seconds, double best_seconds) {
  if (samples_seconds.empty() || !positive(best_seconds)) {
    return std::nullopt;
  }
  // Samples 1.0, 1.1 and 1.3 with a best of 1.0 have the median 1.1 and a spread of 0.1. The lower
  // bound of 0 covers a recorded best that lies above the median.
  return std::max(0.0, suite::median_of(samples_seconds) - best_seconds) / best_seconds;
}

double relative_change(double before, double after) {
  // Dividing by the smaller value makes the change the same in both directions: 100 to 80 and 80
  // to 100 are both 20 / 80 = 0.25.
  return std::abs(after - before) / std::min(before, after);
}

using Better = bool (*)(double, double);
// These two choose the direction of a merge: ceilings such as bandwidth keep the highest figure,
// and costs such as latency the lowest.
bool higher(double a, double b) { return a > b; }
bool lower(double a, double b) { return a < b; }

// The better of a figure over the phases, noting how it moved from before
// to after.
void combine(std::optional<double>& best, const std::optional<double>& before,
             const std::optional<double>& after, const std::optional<double>& recheck,
             Better better, const std::string& figure, std::vector<LimitMovement>& movements) {
  // With lower as the better, 2.0 before, 2.5 after and 1.9 at the recheck give a best of 1.9 and
  // a movement of 0.25. The recheck can improve the best but does not enter the movement.
  best = before;
  for (const auto& value : {after, recheck}) {
    if (value && (!best || better(*value, *best))) {
      best = value;
    }
  }
  // A movement needs both ends; a figure measured in one of the two phases gets no entry, which
  // reads as not unstable.
  if (before && after) {
    const double change = relative_change(*before, *after);
    movements.push_back(
        LimitMovement{figure, *before, *after, change, change > kUnstableLimitChange});
  }
}

// Exact lookup without interpolation, so a merge compares a team only with measurements of that
// same team.
std::optional<double> at(const std::map<int, double>& figures, int threads) {
  const auto it = figures.find(threads);
  return it == figures.end() ? std::nullopt : std::optional<double>(it->second);
}

// Merges one map member of the limits, chosen by pointer to member, team by team through the
// scalar version above.
void combine(std::map<int, double>& best, const MachineLimits& before,
             const std::optional<MachineLimits>& after, const std::optional<MachineLimits>& recheck,
             std::map<int, double> MachineLimits::*member, Better better, std::string_view field,
             std::vector<LimitMovement>& movements) {
  // The union of the teams over the phases that ran, so a team measured in a single phase still
  // gets a best figure.
  std::set<int> teams;
  for (const MachineLimits* phase : {&before, after ? &*after : nullptr, recheck ? &*recheck : nullptr}) {
    if (phase != nullptr) {
      for (const auto& [threads, value] : phase->*member) {
        teams.insert(threads);
      }
    }
  }
  for (const int t : teams) {
    std::optional<double> figure;
    combine(figure, at(before.*member, t), after ? at((*after).*member, t) : std::nullopt,
            recheck ? at((*recheck).*member, t) : std::nullopt, better, limit_name(field, t),
            movements);
    // Safe to dereference because t came from a phase that has a figure for it.
    best[t] = *figure;
  }
}

std::optional<double> larger(const std::optional<double>& a, const std::optional<double>& b) {
  if (!a || !b) {
    // An absent spread is ignored, not counted as 0: if one side is missing, the other is returned
    // as it is.
    return a ? a : b;
  }
  return std::max(*a, *b);
}

// The trial counts of the records that have them (documents written before
// the probes counted their trials have none).
template <typename Record>
std::map<int, int> trials_by_team(const std::vector<Record>& records) {
  std::map<int, int> trials;
  for (const Record& record : records) {
    // A count of 0 means none was recorded, so the team is left out instead of being shown with
    // zero trials.
    if (record.threads > 0 && record.trials.trials > 0) {
      trials[record.threads] = record.trials.trials;
    }
  }
  return trials;
}

// A figure by world size over the phases, the lowest of each, with its
// movements named "<field> P=<ranks>".
void combine_by_world(std::map<int, double>& best, const MachineLimits& before,
                      const std::optional<MachineLimits>& after,
                      const std::optional<MachineLimits>& recheck,
                      std::map<int, double> MachineLimits::*member, std::string_view field,
                      std::vector<LimitMovement>& movements) {
  std::set<int> worlds;
  for (const MachineLimits* phase : {&before, after ? &*after : nullptr, recheck ? &*recheck : nullptr}) {
    if (phase != nullptr) {
      for (const auto& [ranks, value] : phase->*member) {
        worlds.insert(ranks);
      }
    }
  }
  // Works like the merge by team but with the lowest figure fixed as the better, and with names
  // ending in P= so that world sizes cannot be mistaken for team sizes.
  for (const int p : worlds) {
    std::optional<double> figure;
    combine(figure, at(before.*member, p), after ? at((*after).*member, p) : std::nullopt,
            recheck ? at((*recheck).*member, p) : std::nullopt, lower,
            fmt::format("{} P={}", field, p), movements);
    best[p] = *figure;
  }
}

// limits-team-start's best first region per team; a record without a
// positive team and figure is a problem.
void read_team_start(const nlohmann::json& document, MachineLimits& limits) {
  // The raw list is checked first because the loop below indexes it beside the parsed records to
  // word its messages.
  const nlohmann::json* teams = suite::field_of(document, "teams");
  if (teams == nullptr || !teams->is_array()) {
    limits.problems.emplace_back("limits-team-start: no \"teams\" list");
    return;
  }
  const auto records = document.get<limits::TeamStartDocument>().teams;
  for (std::size_t i = 0; i < records.size(); ++i) {
    const auto& record = records[i];
    if (record.threads > 0 && positive(record.first_best_us)) {
      limits.team_start_us[record.threads] = record.first_best_us;
    } else {
      limits.problems.push_back(entry_fault("limits-team-start", "teams", (*teams)[i],
                                            "without a positive \"first_best_us\""));
    }
  }
}

}  // namespace

// Builds the names under which movements are stored, such as "gb_per_s t=8". Code that looks up or
// parses a movement depends on this exact form.
std::string limit_name(std::string_view field, std::optional<int> threads) {
  return threads ? fmt::format("{} t={}", field, *threads) : std::string(field);
}

bool MachineLimits::unstable(std::string_view figure) const {
  // The name must match in full, including the team suffix. A figure with no recorded movement
  // counts as stable.
  return std::ranges::any_of(
      movements, [figure](const LimitMovement& m) { return m.unstable && m.figure == figure; });
}

// The first phase is mandatory and the other two optional. The result holds the best figures, the
// movements, the widest spreads and the distinct problems of the phases given.
MachineLimits best_of_phases(const MachineLimits& before, const std::optional<MachineLimits>& after,
                             const std::optional<MachineLimits>& recheck) {
  MachineLimits best;
  // All merges append to this one list, and the spreads further down are widened from it, so the
  // merges have to come first.
  auto& moved = best.movements;
  combine(best.ns_per_addition, before.ns_per_addition,
          after ? after->ns_per_addition : std::nullopt,
          recheck ? recheck->ns_per_addition : std::nullopt, lower, "ns_per_addition", moved);
  combine(best.latency_us, before.latency_us, after ? after->latency_us : std::nullopt,
          recheck ? recheck->latency_us : std::nullopt, lower, "one_way_latency_us", moved);
  combine(best.gb_per_s, before, after, recheck, &MachineLimits::gb_per_s, higher, "gb_per_s", moved);
  combine(best.one_stream_gb_per_s, before, after, recheck, &MachineLimits::one_stream_gb_per_s,
          higher, "one_stream_gb_per_s", moved);
  combine(best.barrier_us, before, after, recheck, &MachineLimits::barrier_us, lower, "barrier_us",
          moved);
  combine(best.fork_join_us, before, after, recheck, &MachineLimits::fork_join_us, lower,
          "fork_join_us", moved);
  combine_by_world(best.init_spread_us, before, after, recheck, &MachineLimits::init_spread_us,
                   "init_spread_us", moved);
  combine_by_world(best.ordered_send_us, before, after, recheck, &MachineLimits::ordered_send_us,
                   "ordered_send_us", moved);
  combine_by_world(best.ordered_warm_send_us, before, after, recheck,
                   &MachineLimits::ordered_warm_send_us, "ordered_warm_send_us", moved);
  combine(best.team_start_us, before, after, recheck, &MachineLimits::team_start_us, lower,
          "team_start_us", moved);
  // A floor is as uncertain as its widest spread in any phase, and at least
  // as uncertain as it moved.
  for (const MachineLimits* phase : {&before, after ? &*after : nullptr, recheck ? &*recheck : nullptr}) {
    if (phase == nullptr) {
      continue;
    }
    // An absent spread in one phase does not erase the one found in another.
    best.chain_spread = larger(best.chain_spread, phase->chain_spread);
    for (const auto& [t, spread] : phase->gb_per_s_spread) {
      // A team seen for the first time starts at 0, so its first spread is taken as it is.
      best.gb_per_s_spread[t] = std::max(best.gb_per_s_spread[t], spread);
    }
    for (const auto& problem : phase->problems) {
      // The same fault often shows up in several phases; it is listed once, at the place where it
      // first occurred.
      if (std::ranges::find(best.problems, problem) == best.problems.end()) {
        best.problems.push_back(problem);
      }
    }
  }
  for (const auto& m : best.movements) {
    if (m.figure == "ns_per_addition") {
      // With a spread of 0.02 inside the phases and a change of 0.05 between them, the result is
      // 0.05.
      best.chain_spread = larger(best.chain_spread, m.change);
    } else if (m.figure.starts_with("gb_per_s t=")) {
      // Reads the team back out of the name: "gb_per_s t=16" gives 16. The one-stream figures
      // start with a different prefix and so do not widen this spread.
      const int t = std::stoi(m.figure.substr(std::string_view("gb_per_s t=").size()));
      best.gb_per_s_spread[t] = std::max(best.gb_per_s_spread[t], m.change);
    }
  }
  // The trial counts and the first round trip as the first phase recorded
  // them: they describe how the probe ran, not a floor.
  best.chain_trials = before.chain_trials;
  best.latency_trials = before.latency_trials;
  best.bandwidth_trials = before.bandwidth_trials;
  best.one_stream_trials = before.one_stream_trials;
  best.fork_join_trials = before.fork_join_trials;
  best.barrier_trials = before.barrier_trials;
  best.first_one_way_us = before.first_one_way_us;
  // True only if a recheck was passed in its own position; a caller that passes it as the first
  // phase has to set the flag itself.
  best.rechecked = recheck.has_value();
  return best;
}


// Reads the documents of one phase. A null pointer means that probe has no document, which leaves
// its figures empty without adding a problem.
MachineLimits read_machine_limits(const nlohmann::json* bench_limits,
                                  const nlohmann::json* pingpong,
                                  const nlohmann::json* team_start) {
  MachineLimits limits;
  if (bench_limits != nullptr) {
    const auto document = bench_limits->get<limits::MachineLimitsDocument>();
    limits.ns_per_addition = positive_or_none(document.chain.ns_per_addition);
    // The spread comes from the timed repetitions and not from the figure, so it may be present
    // even when the figure is rejected.
    limits.chain_spread = spread_of(document.chain.samples_seconds, document.chain.best_seconds);
    for (const auto& record : document.bandwidth) {
      if (const auto spread = spread_of(record.samples_seconds, record.best_seconds)) {
        limits.gb_per_s_spread[record.threads] = *spread;
      }
    }
    if (!limits.ns_per_addition) {
      limits.problems.push_back("bench-limits: no positive chain \"ns_per_addition\"");
    }
    // The record type is spelled out in these calls because a lambda converts to the function
    // pointer parameter only when the type does not have to be deduced from it.
    limits.gb_per_s = by_team<limits::BandwidthResult>(
        *bench_limits, document.bandwidth, "bandwidth", "gb_per_s",
        [](const limits::BandwidthResult& r) { return r.gb_per_s; }, limits.problems);
    // A document written before the probe read one stream per thread has
    // none, and that is no problem; a one-stream read without a positive
    // figure is.
    for (const auto& record : document.bandwidth) {
      // Skipping is silent here, whereas a one-stream read that is present but unusable is
      // reported below.
      if (!record.one_stream) {
        continue;
      }
      if (record.threads > 0 && positive(record.one_stream->gb_per_s)) {
        limits.one_stream_gb_per_s[record.threads] = record.one_stream->gb_per_s;
        // Recorded only beside an accepted figure, unlike the other trial counts, which are
        // collected regardless of whether the figure was usable.
        if (record.one_stream->trials.trials > 0) {
          limits.one_stream_trials[record.threads] = record.one_stream->trials.trials;
        }
      } else if (record.threads > 0) {
        // An entry without a team was named as one above.
        limits.problems.push_back(
            "bench-limits: a \"bandwidth\" entry whose \"one_stream\" has no positive "
            "\"gb_per_s\"");
      }
    }
    // The best construct loop less the best reference loop; a document
    // without it gives its median as the figure.
    const auto overhead = [](const limits::OverheadResult& r) { return r.best_us; };
    limits.fork_join_us = by_team<limits::OverheadResult>(
        *bench_limits, document.fork_join, "fork_join", "best_us", overhead, limits.problems);
    // A barrier cost at or below zero (a noisy reference loop) bounds nothing.
    limits.barrier_us = by_team<limits::OverheadResult>(
        *bench_limits, document.barrier, "barrier", "best_us", overhead, limits.problems);
    if (document.chain.trials.trials > 0) {
      limits.chain_trials = document.chain.trials.trials;
    }
    limits.bandwidth_trials = trials_by_team(document.bandwidth);
    limits.fork_join_trials = trials_by_team(document.fork_join);
    limits.barrier_trials = trials_by_team(document.barrier);
  }
  if (pingpong != nullptr) {
    const auto latency = pingpong->get<limits::LatencyResult>();
    limits.latency_us = positive_or_none(latency.one_way_latency_us);
    // Half of the first round trip, from seconds to microseconds: 0.00004 s becomes 20 us. A
    // figure that is not positive is dropped without a problem, as it bounds nothing in the merge.
    limits.first_one_way_us = positive_or_none(latency.first_round_trip_seconds / 2.0 * 1e6);
    if (latency.trials.trials > 0) {
      limits.latency_trials = latency.trials.trials;
    }
    if (!limits.latency_us) {
      limits.problems.push_back("limits-pingpong: no positive \"one_way_latency_us\"");
    }
  }
  if (team_start != nullptr) {
    read_team_start(*team_start, limits);
  }
  return limits;
}

// Adds to limits already read, under the world size of the run. The spread and the two send times
// are judged separately, so one bad figure does not cost the others.
void add_init_spread_limits(MachineLimits& limits, const nlohmann::json& document) {
  const auto result = document.get<limits::InitSpreadResult>();
  // A spread between ranks needs at least two of them; with fewer, nothing in the document is
  // used.
  if (result.ranks < 2) {
    limits.problems.push_back("limits-init-spread: no world of more than one rank");
    return;
  }
  if (!result.same_host) {
    limits.problems.push_back(fmt::format(
        "limits-init-spread: the {} ranks ran on more than one host; their clocks do not compare",
        result.ranks));
  } else if (std::isfinite(result.spread_us) && result.spread_us >= 0.0) {
    // Zero is accepted here, unlike for the send times, which must be positive.
    limits.init_spread_us[result.ranks] = result.spread_us;
  } else {
    limits.problems.push_back("limits-init-spread: no \"spread_us\" of 0 or more");
  }
  if (positive(result.longest_first_send_us)) {
    limits.ordered_send_us[result.ranks] = result.longest_first_send_us;
  } else {
    limits.problems.push_back("limits-init-spread: no positive \"longest_first_send_us\"");
  }
  // A missing warm send time is not reported as a problem, in contrast to the first send above.
  if (positive(result.longest_warm_send_us)) {
    limits.ordered_warm_send_us[result.ranks] = result.longest_warm_send_us;
  }
}

// Reads all probe runs of a session. Failed runs and runs without a document are passed over, and
// the phases that did yield documents are merged into one set of limits.
MachineLimits read_machine_limits(const LimitProbes& probes) {
  // The documents of each phase, by probe; a later run of the same probe in
  // the same phase replaces an earlier one.
  using PhaseDocuments = std::array<const nlohmann::json*, kProbes.size()>;
  // The braces start all pointers at null, which stands for no document. The indices are the enum
  // values, so the three phases kept here must stay below 3 and the probes below the size of
  // kProbes.
  std::array<PhaseDocuments, 3> documents{};
  // Taken by reference because the addresses of the documents are stored; they must still be valid
  // when the phases are read below.
  for (const auto& run : probes.runs) {
    // A canary reads a round's ceilings, not the machine's best.
    if (run.ok && run.document && run.phase != ProbePhase::canary) {
      documents[static_cast<std::size_t>(run.phase)][static_cast<std::size_t>(run.probe)] =
          &*run.document;
    }
  }
  const auto phase = [&documents](ProbePhase p) -> std::optional<MachineLimits> {
    const auto& docs = documents[static_cast<std::size_t>(p)];
    // A phase without documents yields no limits at all, so that it is not mistaken for one that
    // ran and found nothing.
    if (std::ranges::all_of(docs, [](const nlohmann::json* d) { return d == nullptr; })) {
      return std::nullopt;
    }
    const auto of = [&docs](Probe probe) { return docs[static_cast<std::size_t>(probe)]; };
    MachineLimits limits = read_machine_limits(of(Probe::bench_limits), of(Probe::pingpong),
                                               of(Probe::team_start));
    // Comes after the main reading, since that returns a fresh set of limits to which these are
    // added.
    if (const nlohmann::json* spread = of(Probe::init_spread)) {
      add_init_spread_limits(limits, *spread);
    }
    return limits;
  };
  const auto before = phase(ProbePhase::before);
  const auto after = phase(ProbePhase::after);
  const auto recheck = phase(ProbePhase::recheck);
  if (!before && !after && !recheck) {
    return MachineLimits{};
  }
  // If the first phase is missing, the earliest later one takes its place. A recheck beside it
  // stays in its own position, so it can improve a figure but no movement is recorded.
  if (!before) {
    // Nothing to compare with: the figures of whatever ran later.
    MachineLimits best = best_of_phases(after ? *after : *recheck, std::nullopt,
                                        after ? recheck : std::nullopt);
    // Needed when the recheck is the only phase: it was passed as the first one, so the merge saw
    // no recheck.
    best.rechecked = recheck.has_value();
    return best;
  }
  return best_of_phases(*before, after, recheck);
}

// With 20 at 4 threads and 36 at 8, asking for 6 gives a share of 0.5 and the value 28. Asking for
// 2 gives 20 and for 16 gives 36: outside the measured teams the nearest figure is held, not
// extrapolated. These three are marked as interpolated; only an exact team is not.
std::optional<LimitAt> limit_at(const std::map<int, double>& measured, int threads) {
  if (measured.empty()) {
    return std::nullopt;
  }
  // The first measured team that is not smaller than the one asked for, or end() if all are
  // smaller.
  const auto above = measured.lower_bound(threads);
  if (above != measured.end() && above->first == threads) {
    return LimitAt{above->second, false};
  }
  // Must precede the uses of std::prev below, which need an element before this one. The map is
  // not empty, so begin() can be read.
  if (above == measured.begin()) {
    return LimitAt{above->second, true};
  }
  if (above == measured.end()) {
    return LimitAt{std::prev(above)->second, true};
  }
  const auto below = std::prev(above);
  // Both differences become double before the division, since an integer division would cut the
  // share to 0.
  const double share = static_cast<double>(threads - below->first) /
                       static_cast<double>(above->first - below->first);
  return LimitAt{below->second + share * (above->second - below->second), true};
}

// For callers that need a measurement: a value interpolated between teams or held from the nearest
// one is refused.
std::optional<double> measured_limit_at(const std::map<int, double>& figures, int threads) {
  const auto floor = limit_at(figures, threads);
  return floor && !floor->interpolated ? std::optional<double>(floor->value) : std::nullopt;
}

}  // namespace report
