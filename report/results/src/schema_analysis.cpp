/*
 * Turns the analysed figures, timing verdict, machine limits and cost model of a run into the JSON
 * sections of a saved document, and reads the schema version and the regimes back out of one. The
 * writers take finished structures and build their lists row by row, leaving the statistics and
 * the model to the code that filled them in. A value that could not be determined is mostly
 * written as null under its usual key, so that a reader can tell it from a measured zero. Writing
 * and reading meet in the model section: cost_model_json stores a regime name for each sum, and
 * regimes_of collects those names again by program and thread count. The functions share no state,
 * so they can be called in any order.
 */
#include "report/results/schema.hpp"

#include <fmt/format.h>

namespace report {

// Gives 0 when the document yields no integer under "schema_version", so a caller can compare the
// result without handling an absent field apart. Zero therefore has to stay free of any other
// meaning.
int schema_version_of(const Json& document) {
  return suite::integer_field<int>(document, "schema_version").value_or(0);
}

// An interval becomes a two-element array with the low end first: a range from 1.5 to 2.0 is
// written as [1.5, 2.0]. No interval becomes null rather than an empty array. Both arms of the
// conditional are spelled as Json because the two need a common type.
Json range_json(const std::optional<Range>& range) {
  return range ? Json::array({range->low, range->high}) : Json(nullptr);
}

// The verdict and the failures are asked of the validation at the moment of writing, and stored
// next to the checks they summarise. When a run is loaded, status_of looks for "passed" inside
// "validation", so that key cannot be renamed here alone.
void to_json(Json& json, const Validation& validation) {
  json = Json{{"passed", validation.passed()},
              {"failed", validation.failed()},
              {"checks", validation.checks}};
}

namespace {

// Serves both omp_sum and sweep_fixed, which therefore share one row layout; a key added here
// appears in both lists. Rows keep the order they have in the vector. The interval of the median
// time is worked out here by median_range from the row's timing statistics, while the intervals of
// speedup, efficiency, Karp-Flatt and bandwidth were computed beforehand and are only converted.
Json scaling_json(const std::vector<ScalingRow>& rows) {
  Json list = Json::array();
  for (const auto& r : rows) {
    list.push_back(Json{{"threads", r.threads},
                        {"repetitions", r.time.count},
                        {"median_seconds", r.time.median},
                        {"median_seconds_interval", range_json(median_range(r.time))},
                        {"speedup_vs_seq_sum", r.speedup_vs_seq},
                        {"speedup_vs_seq_sum_interval", range_json(r.speedup_vs_seq_range)},
                        {"speedup_vs_one_thread", r.speedup_vs_one},
                        {"speedup_vs_one_thread_interval", range_json(r.speedup_vs_one_range)},
                        {"efficiency", r.efficiency},
                        {"efficiency_interval", range_json(r.efficiency_range)},
                        {"efficiency_within_noise", r.efficiency_within_noise},
                        {"karp_flatt", r.karp_flatt},
                        {"karp_flatt_interval", range_json(r.karp_flatt_range)},
                        {"karp_flatt_within_noise", r.karp_flatt_within_noise},
                        {"gb_per_s", r.gb_per_s},
                        {"gb_per_s_interval", range_json(r.gb_per_s_range)}});
  }
  return list;
}

}  // namespace

// Found by the JSON library through its to_json convention when a Figures is converted. The three
// lists whose rows differ from the scaling layout are built first, then joined with the two from
// scaling_json into one object. Assigning to json replaces whatever it held.
void to_json(Json& json, const Figures& f) {
  Json weak = Json::array();
  for (const auto& r : f.sweep_grow) {
    // The number of values belongs to the row here, unlike in scaling_json, because this sweep's
    // work is recorded per team size. A weak-scaling efficiency cannot be interpreted without it.
    weak.push_back(Json{{"threads", r.threads},
                        {"values", r.values},
                        {"repetitions", r.time.count},
                        {"median_seconds", r.time.median},
                        {"median_seconds_interval", range_json(median_range(r.time))},
                        {"weak_scaling_efficiency", r.weak_efficiency},
                        {"weak_scaling_efficiency_interval", range_json(r.weak_efficiency_range)},
                        {"weak_scaling_efficiency_within_noise", r.weak_efficiency_within_noise},
                        {"gb_per_s", r.gb_per_s},
                        {"gb_per_s_interval", range_json(r.gb_per_s_range)}});
  }
  Json barrier = Json::array();
  for (const auto& r : f.sync_visibility) {
    // In "median_wait_median_seconds" the second median is the one over repetitions, as
    // "medians_of" states below; the first belongs to the wait being measured. Each of the three
    // medians has its own interval from its own statistics.
    barrier.push_back(Json{{"threads", r.threads},
                           {"longest_wait_median_seconds", r.longest_wait.median},
                           {"longest_wait_median_seconds_interval",
                            range_json(median_range(r.longest_wait))},
                           {"median_wait_median_seconds", r.median_wait.median},
                           {"median_wait_median_seconds_interval",
                            range_json(median_range(r.median_wait))},
                           {"execution_median_seconds", r.execution.median},
                           {"execution_median_seconds_interval",
                            range_json(median_range(r.execution))}});
  }
  Json ranks = Json::array();
  for (const auto& r : f.rank_total) {
    // Communication is optional in a row. Without it both of its keys are still written, as null,
    // so the rows keep one shape and a missing figure does not look like communication that took
    // no time.
    ranks.push_back(Json{{"ranks", r.ranks},
                         {"computation_longest_median_seconds", r.computation.median},
                         {"computation_longest_median_seconds_interval",
                          range_json(median_range(r.computation))},
                         {"communication_longest_median_seconds",
                          r.communication ? Json(r.communication->median) : Json(nullptr)},
                         {"communication_longest_median_seconds_interval",
                          r.communication ? range_json(median_range(*r.communication))
                                          : Json(nullptr)}});
  }
  // The confidence level is formatted into the description from the constant, so the text follows
  // a change of it: a level of 0.95 would read "95 %". The descriptive strings are stored with the
  // figures so that the document explains how its medians and intervals were obtained.
  json = Json{{"medians_of", "repetitions"},
              {"efficiency_baseline", f.efficiency_baseline},
              {"median_interval", fmt::format("distribution-free {:.0f} % interval of each median "
                                              "from the order statistics of its repetitions; "
                                              "derived figures' intervals follow from their "
                                              "medians' intervals",
                                              suite::kMedianConfidence * 100.0)},
              {"seq_sum_gb_per_s", f.seq_sum_gb_per_s},
              {"seq_sum_gb_per_s_interval", range_json(f.seq_sum_gb_per_s_range)},
              {"omp_sum", scaling_json(f.omp_sum)},
              {"sweep_fixed", scaling_json(f.sweep_fixed)},
              {"sweep_grow", weak},
              {"sync_visibility", barrier},
              {"rank_total", ranks}};
}

namespace {

// The rounds against each other: Friedman's test over the sums' times, the
// points as blocks and the rounds as treatments; null without a test.
Json drift_json(const RoundDrift& drift) {
  // The test is optional and must be checked before its statistic and p-value are read below. This
  // short form still says "drifted": false, which here means that drift was not judged; a null
  // "test" is what sets it apart from a test that found none.
  if (!drift.test) {
    return Json{{"rounds", drift.rounds}, {"measurements", drift.measurements},
                {"test", nullptr}, {"drifted", false}};
  }
  // The two thresholds are written beside the p-value and the spread, so that a reader can see
  // what the stored verdict was held against even if the constants change later. The verdict
  // itself is copied from the drift record, not decided again here.
  return Json{{"rounds", drift.rounds},
              {"measurements", drift.measurements},
              {"test", "Friedman, measurements as blocks, rounds as treatments"},
              {"statistic", drift.test->statistic},
              {"p_value", drift.test->p_value},
              {"round_factors", drift.round_factors},
              {"slowest_round", drift.slowest_round},
              {"fastest_round", drift.fastest_round},
              {"spread", drift.spread},
              {"alpha", kDriftAlpha},
              {"minimum_spread", kDriftMinimumEffect},
              {"drifted", drift.drifted}};
}

// The ratio is computed while writing; the other members are copied. The rounds of the lowest and
// highest figure are kept so that a change can be placed in the course of the run.
Json ceiling_range_json(const std::optional<CeilingRange>& range) {
  if (!range) {
    return nullptr;
  }
  return Json{{"figure", range->figure},         {"lowest", range->lowest},
              {"highest", range->highest},       {"lowest_round", range->lowest_round},
              {"highest_round", range->highest_round}, {"ratio", range->ratio()}};
}

}  // namespace

void to_json(Json& json, const TimingVerdict& verdict) {
  // Keeps an unknown load apart from an idle machine: an empty optional becomes null, while a
  // measured 0.0 stays 0.0. The explicit Json on both arms gives the conditional one type.
  const auto optional = [](const std::optional<double>& value) {
    return value ? Json(*value) : Json(nullptr);
  };
  // The verdict is stored with its evidence: the counts of runs and measurements, the drift test,
  // the ranges of the two ceilings and the thresholds. "memory_ceiling" and "addition_chain" are
  // null when no range is held, so "memory_moved" should be read together with them.
  json = Json{{"verdict", timing_kind_name(verdict.kind)},
              {"text", verdict.text},
              {"threshold_cores", verdict.threshold_cores},
              {"runs", verdict.runs},
              {"disturbed_runs", verdict.disturbed_runs},
              {"others_cores_mean", optional(verdict.others_cores_mean)},
              {"steal_cores_mean", optional(verdict.steal_cores_mean)},
              {"measurements_with_cv", verdict.measurements_with_cv},
              {"noisy_measurements", verdict.noisy_measurements},
              {"drift", drift_json(verdict.drift)},
              {"short_runs", verdict.short_runs},
              {"judged_from_seconds", verdict.judged_from_seconds},
              {"memory_ceiling", ceiling_range_json(verdict.memory_range)},
              {"addition_chain", ceiling_range_json(verdict.chain_range)},
              {"memory_moved", verdict.memory_moved},
              {"moved_ratio", kCeilingMovedRatio}};
}

// count() drops the unit of the duration, so the key "budget_seconds" holds true only while the
// budget is kept in seconds. A budget type with another period would need a conversion here.
void to_json(Json& json, const AutoRepetitions& rule) {
  json = Json{{"start", rule.start},
              {"target_relative_half_width", rule.target_width},
              {"max_repetitions", rule.max_repetitions},
              {"budget_seconds", rule.budget.count()}};
}

namespace {

// A list of small objects is used instead of one object keyed by thread count, since JSON keys are
// strings and would lose the number. The map makes the order ascending: {4: 30, 1: 10} with the
// field "gb_per_s" gives threads 1 with 10, then threads 4 with 30. An empty map gives an empty
// list, not null.
Json by_team_json(const std::map<int, double>& figures, const char* field) {
  Json list = Json::array();
  for (const auto& [threads, value] : figures) {
    list.push_back(Json{{"threads", threads}, {field, value}});
  }
  return list;
}

// The canaries' ceilings round by round: the run's course of the machine.
Json ceilings_json(const RoundCeilings& ceilings) {
  Json rounds = Json::array();
  for (const RoundCeiling& r : ceilings.rounds) {
    // One round can hold a bandwidth for several team sizes, so that figure is a nested list,
    // while the cost of an addition is a single number per round. The rounds keep their stored
    // order.
    rounds.push_back(Json{{"round", r.round},
                          {"started_seconds", r.started_seconds},
                          {"ns_per_addition", r.ns_per_addition},
                          {"bandwidth_gb_per_s", by_team_json(r.gb_per_s, "gb_per_s")},
                          {"disturbed", r.disturbed}});
  }
  return rounds;
}

// The counterpart of by_team_json for figures that depend on the number of processes: the same
// ascending list, but counted under "ranks", so that a reader cannot take a rank count for a
// thread count.
Json by_world_json(const std::map<int, double>& figures, const char* field) {
  Json list = Json::array();
  for (const auto& [ranks, value] : figures) {
    list.push_back(Json{{"ranks", ranks}, {field, value}});
  }
  return list;
}

// An empty list means that no movement was recorded. The "unstable" flag is copied as judged
// elsewhere, so a new threshold for it does not belong here.
Json movements_json(const std::vector<LimitMovement>& movements) {
  Json list = Json::array();
  for (const auto& m : movements) {
    list.push_back(Json{{"figure", m.figure},
                        {"before", m.before},
                        {"after", m.after},
                        {"change", m.change},
                        {"unstable", m.unstable}});
  }
  return list;
}

}  // namespace

// Joins three sources: the raw probe runs, the limits drawn from them, and the model's comparison
// of the suite with those limits. "chain_floor_seconds" sits among the figures although it comes
// from the comparison and not from the limits.
Json limits_json(const LimitProbes& probes, const MachineLimits& limits,
                 const CostModel& against) {
  Json sums = Json::array();
  for (const auto& row : against.sums) {
    // The fraction against the rounds' own ceilings is null when the row has none, and the key
    // stays. The floor's spread and its flags travel with the fraction because they tell how far
    // it can be relied on.
    sums.push_back(Json{{"program", suite::program_name(row.program)},
                        {"threads", row.threads},
                        {"median_seconds", row.median_seconds},
                        {"floor_seconds", row.floor_seconds},
                        {"fraction_of_limit", row.fraction_of_limit},
                        {"own_rounds_fraction_of_limit",
                         row.own_rounds ? Json(row.own_rounds->fraction_of_limit) : Json(nullptr)},
                        {"floor_spread", row.floor_spread},
                        {"floor_unstable", row.floor_unstable},
                        {"beats_floor", row.beats_floor},
                        {"floor_not_reliable", row.floor_not_reliable}});
  }
  Json barriers = Json::array();
  for (const auto& row : against.barriers) {
    // The start excess is given here only where it was measured: an interpolated value is written
    // as null, since this section reports measured limits. cost_model_json writes interpolated
    // values too, with a flag beside them, so the two sections can differ for the same thread
    // count.
    barriers.push_back(Json{{"threads", row.threads},
                            {"longest_wait_median_seconds", row.longest_wait_seconds},
                            {"median_wait_median_seconds", row.median_wait_seconds},
                            {"barrier_us", row.measured_barrier_us()},
                            {"fork_join_us", row.fork_join_us},
                            {"longest_over_barrier", row.longest_over_measured_barrier()},
                            {"team_start_excess_us",
                             row.team_start_us && !row.team_start_us->interpolated
                                 ? Json(row.team_start_us->value)
                                 : Json(nullptr)}});
  }
  Json communication = Json::array();
  for (const auto& row : against.communication) {
    communication.push_back(Json{{"ranks", row.ranks},
                                 {"communication_longest_median_seconds", row.communication_seconds},
                                 {"latency_us", row.latency_us},
                                 {"over_latency", row.over_latency}});
  }
  // "kind" and "note" mark the section as describing the machine, so its numbers are not mistaken
  // for results of the suite. Units are part of the key names and differ between entries (ns, us,
  // seconds, GB/s), so a changed unit calls for a changed key.
  return Json{
      {"kind", "machine-limits"},
      {"note", "limits of this machine measured beside the suite by bench-limits, "
               "limits-pingpong, limits-init-spread and limits-team-start; not results of the "
               "suite"},
      {"measured", probes.measured},
      {"probes", probes.runs},
      {"figures",
       Json{{"ns_per_addition", limits.ns_per_addition},
            {"chain_floor_seconds", against.chain_floor_seconds},
            {"bandwidth_gb_per_s", by_team_json(limits.gb_per_s, "gb_per_s")},
            {"one_stream_gb_per_s", by_team_json(limits.one_stream_gb_per_s, "gb_per_s")},
            {"fork_join_us", by_team_json(limits.fork_join_us, "overhead_us")},
            {"barrier_us", by_team_json(limits.barrier_us, "overhead_us")},
            {"team_start_us", by_team_json(limits.team_start_us, "first_region_us")},
            {"one_way_latency_us", limits.latency_us},
            {"init_spread_us", by_world_json(limits.init_spread_us, "spread_us")},
            {"ordered_send_us", by_world_json(limits.ordered_send_us, "longest_send_us")},
            {"ordered_warm_send_us",
             by_world_json(limits.ordered_warm_send_us, "longest_send_us")},
            {"best_of", "the probes' runs before and after the suite (and a recheck, when a "
                        "program beat a floor): the highest bandwidth, the lowest cost"},
            {"rechecked", limits.rechecked},
            {"movements", movements_json(limits.movements)},
            {"problems", limits.problems}}},
      {"against_limits",
       Json{{"sums", sums}, {"barriers", barriers}, {"communication", communication}}}};
}

namespace {

// The switch has no default, which lets a compiler warn when an enumerator is added without a
// name. The return after it is reached only by a value that no case names, and gives the neutral
// "warm".
std::string_view team_start_name(TeamStart start) {
  switch (start) {
    case TeamStart::fresh: return "fresh";
    case TeamStart::grown: return "grown";
    case TeamStart::warm: return "warm";
  }
  return "warm";
}

}  // namespace

// Writes the predictions beside the measurements they are meant to explain. The regime names
// stored here are read back by regimes_of when a saved run is loaded, so "sums", "program",
// "threads" and "regime" must keep their names and types in both functions.
Json cost_model_json(const CostModel& model) {
  Json sums = Json::array();
  for (const auto& p : model.sums) {
    // "predicted_seconds" starts as null and is overwritten below when the model has terms for
    // this point, so the key exists in either case. "against" names the ceilings that the point
    // was compared with, and follows from whether it has figures for its own rounds.
    Json entry{{"program", suite::program_name(p.program)},
               {"threads", p.threads},
               {"values", p.values},
               {"median_seconds", p.median_seconds},
               {"predicted_seconds", nullptr},
               {"measured_over_predicted", p.measured_over_predicted},
               {"best_measured_over_predicted", p.best_measured_over_predicted},
               {"against", p.own_rounds ? "own rounds' ceilings" : "machine's best"},
               {"unexplained_loss", p.unexplained_loss},
               {"ratio_not_meaningful", p.ratio_not_meaningful},
               {"read_ceiling", p.read_ceiling ? Json(read_ceiling_name(*p.read_ceiling))
                                               : Json(nullptr)},
               {"measured_over_one_stream", p.measured_over_one_stream},
               {"one_stream_bound", p.one_stream_bound},
               {"one_stream_explains_loss", p.one_stream_explains_loss}};
    // The whole key is left out when there are no such figures, unlike the null used elsewhere, so
    // a reader has to test for its presence.
    if (p.own_rounds) {
      entry["own_rounds"] = Json{{"rounds", p.own_rounds->rounds},
                                 {"fraction_of_limit", p.own_rounds->fraction_of_limit},
                                 {"measured_over_predicted", p.own_rounds->measured_over_predicted},
                                 {"lowest_ratio", p.own_rounds->lowest_ratio},
                                 {"highest_ratio", p.own_rounds->highest_ratio},
                                 {"ceiling_spread", p.own_rounds->ceiling_spread},
                                 {"within_ceiling_spread", p.own_rounds->within_ceiling_spread}};
    }
    // The terms decide the rest of the entry. With them come the prediction, two regimes and the
    // single contributions: "regime" is judged from the measured median, "predicted_regime" from
    // the terms alone, and the two may disagree.
    if (p.terms) {
      entry["predicted_seconds"] = p.terms->predicted_seconds;
      entry["regime"] = regime_name(p.terms->regime);
      entry["predicted_regime"] = regime_name(p.terms->predicted_regime);
      entry["below_every_term"] = p.below_every_term;
      entry["terms"] = Json{{"chain_seconds", p.terms->chain_seconds},
                            {"bandwidth_seconds", p.terms->bandwidth_seconds},
                            {"fork_join_seconds", p.terms->fork_join_seconds},
                            {"combine_seconds", p.terms->combine_seconds},
                            {"one_stream_seconds", p.terms->one_stream_seconds},
                            {"one_stream_interpolated", p.terms->one_stream_interpolated},
                            {"team_start_seconds", p.terms->team_start_seconds}};
      entry["team_start"] = team_start_name(team_start_of(p.program));
      entry["interpolated"] = p.terms->interpolated;
    } else {
      // The null is deliberate: regimes_of accepts only a string, so a point without a prediction
      // leaves no regime behind when the file is loaded. "missing" is written only in this branch
      // and says what the prediction lacked.
      entry["regime"] = nullptr;
      entry["missing"] = p.missing;
    }
    // The entry is moved because it can hold nested objects and is not used again in this pass of
    // the loop.
    sums.push_back(std::move(entry));
  }
  Json barriers = Json::array();
  for (const auto& p : model.barriers) {
    // The model keeps barrier costs in microseconds and the document states predictions in
    // seconds, hence the division: 25 us becomes 0.000025. Both "interpolated" flags are also
    // false when there is no value at all, so they mean something only beside a figure that is not
    // null.
    barriers.push_back(Json{
        {"threads", p.threads},
        {"longest_wait_median_seconds", p.longest_wait_seconds},
        {"predicted_seconds", p.barrier_us ? Json(p.barrier_us->value / 1e6) : Json(nullptr)},
        {"interpolated", p.barrier_us && p.barrier_us->interpolated},
        {"measured_over_predicted", p.longest_over_barrier},
        {"cause", p.cause.empty() ? Json(nullptr) : Json(p.cause)},
        {"team_start_excess_us", p.team_start_us ? Json(p.team_start_us->value) : Json(nullptr)},
        {"team_start_interpolated", p.team_start_us && p.team_start_us->interpolated}});
  }
  Json communication = Json::array();
  for (const auto& p : model.communication) {
    // The parts stay in microseconds while the two totals are converted to seconds, to be
    // comparable with the measured median. With latency 2, setup 3 and 1 us per message, 4 ranks
    // give 2 + 3 + 3 x 1 = 8 us, stored as 0.000008. An empty cause or source is written as null.
    communication.push_back(Json{
        {"ranks", p.ranks},
        {"communication_longest_median_seconds", p.communication_seconds},
        {"latency_us", p.latency_us},
        {"setup_us", p.setup_us},
        {"per_message_us", p.per_message_us},
        {"per_message_source",
         p.per_message_source.empty() ? Json(nullptr) : Json(p.per_message_source)},
        {"ordered_receiver_us", p.ordered_receiver_us},
        {"init_spread_us", p.init_spread_us},
        {"init_spread_interpolated", p.init_spread_interpolated},
        {"predicted_seconds", p.predicted_us ? Json(*p.predicted_us / 1e6) : Json(nullptr)},
        {"measured_over_predicted", p.measured_over_predicted},
        {"with_spread_seconds", p.with_spread_us ? Json(*p.with_spread_us / 1e6) : Json(nullptr)},
        {"cause", p.cause.empty() ? Json(nullptr) : Json(p.cause)},
        {"unexplained_loss", p.unexplained_loss}});
  }
  // The formulas are plain text with no link to the code that computes the terms, so a change to
  // the model has to be repeated here by hand. For the team start, take a first region of 50 us
  // and a fork-join of 10 us at 4 threads: the excess is 40. With an excess of 30 at 3 threads, a
  // fresh team is charged 40, a grown one 10 and a warm one 0.
  return Json{
      {"formula", "T(t) = fork_join(t) + team_start(t) + max(ceil(n/t) x ns_per_addition, "
                  "8n / bandwidth(t)) + t x atomic_add; seq-sum: n x ns_per_addition"},
      {"team_start_formula",
       "excess(t) = max(0, first_region(t) - fork_join(t)), excess(0) = 0; fresh (omp-sum): "
       "excess(t); grown (a sweep's pass at t): max(0, excess(t) - excess(t - 1)); warm: 0"},
      {"regimes", "regime: the largest of the terms (chain, read at all streams, read at one "
                  "stream per thread, fork_join + combine + team_start) that the median reaches "
                  "within its interval and 5 %; predicted_regime: the largest of chain, read "
                  "and fork_join + combine + team_start"},
      {"sums", sums},
      {"regime_change_threads",
       Json{{"fixed_values", model.fixed_regime_change},
            {"weak_passes", model.grow_regime_change},
            {"searched_to_threads", model.largest_threads}}},
      {"communication_formula",
       "predicted_us = latency + setup + (P - 1) x per_message_us; with_spread = predicted + "
       "init_spread_us(P), the most a sender may wait"},
      {"combine_ns", model.combine ? Json(model.combine->ns) : Json(nullptr)},
      {"combine_source", model.combine ? Json(model.combine->source) : Json(nullptr)},
      {"barriers", barriers},
      {"communication", communication},
      {"terms_at", model.terms_at_round_ceilings
                       ? "the median of the rounds' canaries (chain and read bandwidth)"
                       : "the machine's best limits"},
      {"round_ceilings", ceilings_json(model.ceilings)},
      {"transport", model.transport},
      {"disturbed", model.disturbed},
      {"notes", model.notes}};
}

// Each entry combines the diagnosis with the sum point it rests on, so it can be read without
// looking that point up in the model. The efficiency threshold is repeated in each entry for the
// same reason. The regime is null when the point has no terms, which must be checked before they
// are used.
Json diagnoses_json(const std::vector<Diagnosis>& diagnoses) {
  Json list = Json::array();
  for (const Diagnosis& d : diagnoses) {
    const SumPoint& p = d.point;
    list.push_back(Json{
        {"program", suite::program_name(d.program)},
        {"weak_scaling", d.weak},
        {"efficiency_threshold", kScalingEfficiency},
        {"stops_scaling_at_threads", d.stops_at},
        {"largest_threads", d.largest_threads},
        {"threads", p.threads},
        {"efficiency", d.efficiency},
        {"regime", p.terms ? Json(regime_name(p.terms->regime)) : Json(nullptr)},
        {"gb_per_s", d.gb_per_s},
        {"limit_gb_per_s", d.limit_gb_per_s},
        {"one_stream_gb_per_s", d.one_stream_gb_per_s},
        {"one_stream_bound", p.one_stream_bound},
        {"measured_over_predicted", p.measured_over_predicted},
        {"unexplained_loss", p.unexplained_loss},
        {"ratio_not_meaningful", p.ratio_not_meaningful}});
  }
  return list;
}

// Reads leniently: a document without a model, or whose "sums" is not an array, gives an empty map
// and no error, so load_saved_run can still use its samples. An empty result therefore means that
// no regimes were stored, not that loading failed.
std::map<RegimeKey, std::string> regimes_of(const Json& results) {
  std::map<RegimeKey, std::string> regimes;
  const Json* model = suite::field_of(results, "model");
  // The model may be absent, so it is tested before it is dereferenced. One null check on the sums
  // then covers both missing levels.
  const Json* sums = model != nullptr ? suite::field_of(*model, "sums") : nullptr;
  if (sums == nullptr || !sums->is_array()) {
    return regimes;
  }
  for (const Json& entry : *sums) {
    const Json* program = suite::field_of(entry, "program");
    const Json* regime = suite::field_of(entry, "regime");
    const auto threads = suite::integer_field<int>(entry, "threads");
    // An entry that lacks one of the three fields, or has a program or regime that is not a
    // string, is skipped while the others are kept. This is also where the null regime written for
    // a point without terms drops out.
    if (program != nullptr && program->is_string() && regime != nullptr && regime->is_string() &&
        threads) {
      // Assignment through the index lets a later entry for the same program and thread count
      // replace an earlier one. The regime stays the saved text and is not turned back into an
      // enumerator, so a name unknown to this build is kept as it is.
      regimes[{program->get<std::string>(), *threads}] = regime->get<std::string>();
    }
  }
  return regimes;
}

}  // namespace report
