#include "report/analysis/cost_model.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <array>

#include "report/render/report_tables.hpp"
#include "report/records/settings.hpp"
#include "report/render/units.hpp"
#include "suite/json.hpp"

namespace report {

namespace {

constexpr std::array<std::pair<Regime, std::string_view>, 3> kRegimeNames{{
    {Regime::addition_bound, "addition-bound"},
    {Regime::bandwidth_bound, "bandwidth-bound"},
    {Regime::overhead_bound, "overhead-bound"},
}};

constexpr double kBytesPerValue = 8.0;

std::int64_t fixed_values(int) { return suite::kFixedSumValues; }

std::int64_t weak_values(int threads) { return suite::weak_pass_size(threads).value_or(0); }

std::int64_t longest_block(std::int64_t values, int threads) {
  return (values + threads - 1) / threads;
}

// The regime of a sum: the overheads when they exceed the larger of the
// chain and the read, else whichever of those two is larger (the chain on a
// tie: the additions are the sum's own work).
Regime regime_of(const SumTerms& terms) {
  const double bound = std::max(terms.chain_seconds, terms.bandwidth_seconds);
  if (terms.fork_join_seconds + terms.combine_seconds > bound) {
    return Regime::overhead_bound;
  }
  return terms.bandwidth_seconds > terms.chain_seconds ? Regime::bandwidth_bound
                                                       : Regime::addition_bound;
}

}  // namespace

std::string_view regime_name(Regime regime) {
  for (const auto& [r, name] : kRegimeNames) {
    if (r == regime) {
      return name;
    }
  }
  return "unknown";
}

std::optional<Regime> regime_named(std::string_view name) {
  for (const auto& [r, text] : kRegimeNames) {
    if (text == name) {
      return r;
    }
  }
  return std::nullopt;
}

std::optional<FloorAt> floor_at(const std::map<int, double>& measured, int threads) {
  if (measured.empty()) {
    return std::nullopt;
  }
  const auto above = measured.lower_bound(threads);
  if (above != measured.end() && above->first == threads) {
    return FloorAt{above->second, false};
  }
  if (above == measured.begin()) {
    return FloorAt{above->second, true};
  }
  if (above == measured.end()) {
    return FloorAt{std::prev(above)->second, true};
  }
  const auto below = std::prev(above);
  const double share = static_cast<double>(threads - below->first) /
                       static_cast<double>(above->first - below->first);
  return FloorAt{below->second + share * (above->second - below->second), true};
}

std::optional<CombineCost> combine_cost(const MachineLimits& limits) {
  if (!limits.ns_per_addition) {
    return std::nullopt;
  }
  return CombineCost{*limits.ns_per_addition,
                     "no probe measures an atomic addition: the chain's ns per addition stands "
                     "in, a lower bound (the cache line's transfer between cores is not in it)"};
}

std::optional<SumTerms> predict_sum(const MachineLimits& limits, bool parallel, int threads,
                                    std::int64_t values, std::string& missing) {
  std::vector<std::string> absent;
  if (!limits.ns_per_addition) {
    absent.push_back("ns per addition of the chain");
  }
  std::optional<FloorAt> bandwidth;
  std::optional<FloorAt> fork_join;
  if (parallel) {
    bandwidth = floor_at(limits.gb_per_s, threads);
    fork_join = floor_at(limits.fork_join_us, threads);
    if (!bandwidth) {
      absent.push_back("read bandwidth");
    }
    if (!fork_join) {
      absent.push_back("fork/join cost");
    }
  }
  if (!absent.empty() || threads < 1 || values < 1) {
    missing = absent.empty() ? fmt::format("no sum of {} values by {} threads", values, threads)
                             : "bench-limits gave no ";
    for (std::size_t i = 0; i < absent.size(); ++i) {
      missing += (i == 0 ? "" : ", ") + absent[i];
    }
    return std::nullopt;
  }
  SumTerms terms;
  terms.chain_seconds =
      static_cast<double>(longest_block(values, parallel ? threads : 1)) * *limits.ns_per_addition /
      1e9;
  if (parallel) {
    terms.bandwidth_seconds =
        static_cast<double>(values) * kBytesPerValue / (bandwidth->value * 1e9);
    terms.fork_join_seconds = fork_join->value / 1e6;
    terms.combine_seconds = static_cast<double>(threads) * combine_cost(limits)->ns / 1e9;
    if (bandwidth->interpolated) {
      terms.interpolated.push_back("bandwidth");
    }
    if (fork_join->interpolated) {
      terms.interpolated.push_back("fork/join");
    }
  }
  terms.predicted_seconds = terms.fork_join_seconds +
                            std::max(terms.chain_seconds, terms.bandwidth_seconds) +
                            terms.combine_seconds;
  terms.regime = regime_of(terms);
  return terms;
}

std::optional<int> regime_change_threads(const MachineLimits& limits,
                                         std::int64_t (*values)(int threads), int max_threads) {
  for (int t = 1; t <= max_threads; ++t) {
    std::string missing;
    const auto terms = predict_sum(limits, true, t, values(t), missing);
    if (!terms) {
      return std::nullopt;
    }
    if (terms->bandwidth_seconds > terms->chain_seconds) {
      return t;
    }
  }
  return std::nullopt;
}

std::string transport_of(const std::vector<std::string>& launcher) {
  if (launcher.empty()) {
    return "shared memory on one host (Open MPI's mpirun, the default launcher, places every "
           "rank here)";
  }
  std::string words;
  for (const auto& word : launcher) {
    words += (words.empty() ? "" : " ") + word;
  }
  if (launcher.front() == "srun") {
    return fmt::format("as Slurm places the tasks (`{}`): shared memory between the tasks of one "
                       "node, the network between nodes",
                       words);
  }
  return fmt::format("not known to the report: the launcher `{}` places the ranks (shared "
                     "memory within a host, the network between hosts)",
                     words);
}

namespace {

SumPrediction sum_prediction(const MachineLimits& limits, Program program, int threads,
                             std::int64_t values, double measured_seconds) {
  SumPrediction p;
  p.program = program;
  p.threads = threads;
  p.values = values;
  p.measured_seconds = measured_seconds;
  p.terms = predict_sum(limits, program != Program::seq_sum, threads, values, p.missing);
  if (p.terms && p.terms->predicted_seconds > 0.0) {
    p.measured_over_predicted = measured_seconds / p.terms->predicted_seconds;
    p.unexplained_loss = *p.measured_over_predicted > kUnexplainedLossRatio;
  }
  return p;
}

std::string barrier_cause(double ratio, std::optional<bool> disturbed) {
  if (ratio <= kBarrierCauseRatio) {
    return "";
  }
  if (disturbed.value_or(false)) {
    return "interference (the run's timings were judged disturbed)";
  }
  // sync-visibility's one barrier is the first of a team just started: the
  // last thread to arrive is the last one the runtime woke.
  return "team start-up skew (the first barrier of a fresh team)";
}

}  // namespace

CostModel build_cost_model(const Figures& figures, const MachineLimits& limits,
                           const std::vector<std::string>& launcher,
                           std::optional<bool> disturbed) {
  CostModel model;
  model.disturbed = disturbed;
  model.combine = combine_cost(limits);
  model.transport = transport_of(launcher);
  if (figures.seq_sum) {
    model.sums.push_back(sum_prediction(limits, Program::seq_sum, 1, suite::kFixedSumValues,
                                        figures.seq_sum->median));
  }
  for (const auto& [program, rows] : {std::pair{Program::omp_sum, &figures.omp_sum},
                                      std::pair{Program::sweep_fixed, &figures.sweep_fixed}}) {
    for (const auto& row : *rows) {
      model.sums.push_back(
          sum_prediction(limits, program, row.threads, fixed_values(row.threads), row.time.median));
      model.largest_threads = std::max(model.largest_threads, row.threads);
    }
  }
  for (const auto& row : figures.sweep_grow) {
    model.sums.push_back(
        sum_prediction(limits, Program::sweep_grow, row.threads, row.values, row.time.median));
    model.largest_threads = std::max(model.largest_threads, row.threads);
  }
  model.fixed_regime_change = regime_change_threads(limits, fixed_values, model.largest_threads);
  model.grow_regime_change = regime_change_threads(limits, weak_values, model.largest_threads);

  for (const auto& row : figures.sync_visibility) {
    BarrierPrediction p;
    p.threads = row.threads;
    p.longest_wait_seconds = row.longest_wait.median;
    p.barrier_us = floor_at(limits.barrier_us, row.threads);
    if (p.barrier_us) {
      p.measured_over_predicted = p.longest_wait_seconds * 1e6 / p.barrier_us->value;
      p.cause = barrier_cause(*p.measured_over_predicted, disturbed);
    }
    model.barriers.push_back(p);
  }
  for (const auto& row : figures.rank_total) {
    if (!row.communication) {
      continue;
    }
    CommunicationPrediction p;
    p.ranks = row.ranks;
    p.measured_seconds = row.communication->median;
    p.latency_us = limits.latency_us;
    if (p.latency_us) {
      if (limits.first_one_way_us) {
        p.setup_us = std::max(0.0, *limits.first_one_way_us - *p.latency_us);
      }
      p.predicted_us = *p.latency_us + p.setup_us.value_or(0.0);
      p.measured_over_predicted = p.measured_seconds * 1e6 / *p.predicted_us;
    }
    model.communication.push_back(p);
  }

  // What the predictions rest on, once each.
  std::vector<std::string> missing;
  for (const auto& p : model.sums) {
    if (!p.missing.empty() && std::ranges::find(missing, p.missing) == missing.end()) {
      missing.push_back(p.missing);
    }
  }
  for (const auto& text : missing) {
    model.notes.push_back("no prediction for some sums: " + text);
  }
  if (model.combine) {
    model.notes.push_back("combine term: " + model.combine->source);
  }
  const auto measured_at = [](const char* what, const std::map<int, double>& figures_by_t) {
    std::vector<int> sizes;
    for (const auto& [t, value] : figures_by_t) {
      sizes.push_back(t);
    }
    return fmt::format("{} measured at t = {}; other t read linearly in between, flat beyond "
                       "(marked *)",
                       what, counts_text(sizes));
  };
  if (!limits.gb_per_s.empty()) {
    model.notes.push_back(measured_at("read bandwidth", limits.gb_per_s));
  }
  if (!limits.fork_join_us.empty()) {
    model.notes.push_back(measured_at("fork/join", limits.fork_join_us));
  }
  if (!limits.barrier_us.empty()) {
    model.notes.push_back(measured_at("barrier", limits.barrier_us));
  }
  if (!model.barriers.empty() && limits.barrier_us.empty()) {
    model.notes.push_back("no barrier prediction: bench-limits gave no barrier cost");
  }
  if (!model.communication.empty()) {
    if (!limits.latency_us) {
      model.notes.push_back("no message prediction: limits-pingpong gave no one-way latency");
    } else if (!limits.first_one_way_us) {
      model.notes.push_back("message prediction without the pair's set-up: limits-pingpong did "
                            "not record its first exchange");
    }
  }
  return model;
}

std::vector<PredictedSpeedup> predicted_speedups(const MachineLimits& limits, int max_threads) {
  std::vector<PredictedSpeedup> points;
  std::string missing;
  const auto one = predict_sum(limits, true, 1, fixed_values(1), missing);
  if (!one) {
    return points;
  }
  for (int t = 1; t <= max_threads; ++t) {
    const auto terms = predict_sum(limits, true, t, fixed_values(t), missing);
    points.push_back(PredictedSpeedup{t, one->predicted_seconds / terms->predicted_seconds,
                                      !terms->interpolated.empty()});
  }
  return points;
}

namespace {

std::string predicted_cell(const SumPrediction& p, const TimeColumn& time) {
  if (!p.terms) {
    return "-";
  }
  return time.cell(p.terms->predicted_seconds) + (p.terms->interpolated.empty() ? "" : "*");
}

// The probes resolve a nanosecond: the terms made of their figures keep that
// much, where the programs' medians stop at their microsecond.
constexpr double kModelResolutionSeconds = 1e-9;

std::string regime_change_text(const char* family, std::optional<int> t, int largest) {
  if (!t) {
    return fmt::format("{}: the read term stays below the chain term up to t = {} (or a floor "
                       "is missing)",
                       family, largest);
  }
  if (*t == 1) {
    return fmt::format("{}: bandwidth-bound from t = 1 (the read term exceeds the chain term)",
                       family);
  }
  return fmt::format("{}: the read term overtakes the chain term at t = {}", family, *t);
}

}  // namespace

std::vector<Table> cost_model_tables(const CostModel& model) {
  std::vector<Table> tables;
  const std::array<Program, 4> families{Program::seq_sum, Program::omp_sum, Program::sweep_fixed,
                                        Program::sweep_grow};
  for (const Program program : families) {
    Table table;
    table.title = fmt::format("Cost model: {} against its predicted floor", suite::program_name(program));
    // Medians and predictions in one unit, so that the two read side by side;
    // the terms in theirs.
    std::vector<double> times;
    std::vector<double> terms;
    for (const auto& p : model.sums) {
      if (p.program == program) {
        times.push_back(p.measured_seconds);
        if (p.terms) {
          times.push_back(p.terms->predicted_seconds);
          // A term the family does not pay (seq-sum's reads) does not pick the unit.
          for (const double term : {p.terms->chain_seconds, p.terms->bandwidth_seconds,
                                    p.terms->fork_join_seconds, p.terms->combine_seconds}) {
            if (term > 0.0) {
              terms.push_back(term);
            }
          }
        }
      }
    }
    const TimeColumn time = time_column(times);
    const TimeColumn term_time = time_column(terms, kModelResolutionSeconds);
    table.columns = {{"t", Align::right},
                     {"values", Align::right},
                     {time.header("median"), Align::right},
                     {time.header("predicted"), Align::right},
                     {"measured/pred", Align::right},
                     {"regime", Align::left},
                     {term_time.header("chain"), Align::right},
                     {term_time.header("read"), Align::right},
                     {term_time.header("fork/join"), Align::right},
                     {term_time.header("combine"), Align::right}};
    std::vector<std::string> losses;
    for (const auto& p : model.sums) {
      if (p.program != program) {
        continue;
      }
      const auto term = [&p, &term_time](double SumTerms::*field) {
        return p.terms ? term_time.cell((*p.terms).*field) : std::string("-");
      };
      table.rows.push_back({std::to_string(p.threads), std::to_string(p.values),
                            time.cell(p.measured_seconds), predicted_cell(p, time),
                            ratio_cell(p.measured_over_predicted),
                            p.terms ? std::string(regime_name(p.terms->regime))
                                    : "no prediction: " + p.missing,
                            term(&SumTerms::chain_seconds), term(&SumTerms::bandwidth_seconds),
                            term(&SumTerms::fork_join_seconds), term(&SumTerms::combine_seconds)});
      if (p.unexplained_loss) {
        losses.push_back(fmt::format("t = {} ({:.2f}x)", p.threads, *p.measured_over_predicted));
      }
    }
    if (table.rows.empty()) {
      continue;
    }
    table.notes.push_back(
        program == Program::seq_sum
            ? "predicted = 10^8 dependent additions x the chain probe's ns per addition"
            : "predicted = fork/join(t) + max(chain = ceil(n/t) additions x ns per addition, "
              "read = 8n bytes / bandwidth(t)) + combine = t atomic additions; * a floor read "
              "between or beyond the team sizes it was measured at");
    if (!losses.empty()) {
      std::string points;
      for (const auto& loss : losses) {
        points += (points.empty() ? "" : ", ") + loss;
      }
      table.notes.push_back(fmt::format(
          "UNEXPLAINED LOSS, more than {:.0f}% above the prediction, at {}; check placement "
          "(OMP_PROC_BIND, OMP_PLACES, other pinned work on the same cores), NUMA (where the "
          "pages were first touched), interference (other load on the machine) and frequency "
          "(the governor, boost under more active cores)",
          (kUnexplainedLossRatio - 1.0) * 100.0, points));
    }
    if (program == Program::sweep_fixed || program == Program::omp_sum) {
      table.notes.push_back(
          regime_change_text("10^8 doubles", model.fixed_regime_change, model.largest_threads));
    } else if (program == Program::sweep_grow) {
      table.notes.push_back(
          regime_change_text("t x 10^7 doubles", model.grow_regime_change, model.largest_threads));
    }
    tables.push_back(std::move(table));
  }

  if (!model.barriers.empty()) {
    Table table;
    table.title = "Cost model: sync-visibility's longest wait against one barrier";
    std::vector<double> waits;
    std::vector<double> barriers;
    for (const auto& p : model.barriers) {
      waits.push_back(p.longest_wait_seconds);
      if (p.barrier_us) {
        barriers.push_back(p.barrier_us->value / 1e6);
      }
    }
    const TimeColumn wait = time_column(waits);
    const TimeColumn barrier = time_column(barriers, kModelResolutionSeconds);
    table.columns = {{"t", Align::right}, {wait.header("longest wait"), Align::right},
                     {barrier.header("predicted"), Align::right}, {"measured/pred", Align::right},
                     {"cause", Align::left}};
    for (const auto& p : model.barriers) {
      table.rows.push_back(
          {std::to_string(p.threads), wait.cell(p.longest_wait_seconds),
           p.barrier_us ? barrier.cell(p.barrier_us->value / 1e6) +
                              (p.barrier_us->interpolated ? "*" : "")
                        : "-",
           ratio_cell(p.measured_over_predicted),
           p.barrier_us ? (p.cause.empty() ? "within the barrier's cost" : p.cause)
                        : "no prediction: bench-limits gave no barrier cost"});
    }
    table.notes.push_back(fmt::format(
        "predicted wait = one barrier of t threads (bench-limits, EPCC); a wait more than {:.0f}x "
        "it has a cause of its own",
        kBarrierCauseRatio));
    if (!model.disturbed) {
      table.notes.push_back("no verdict on interference in this run: a long wait is put down to "
                            "team start-up unless the run was judged disturbed");
    }
    tables.push_back(std::move(table));
  }

  if (!model.communication.empty()) {
    Table table;
    table.title = "Cost model: rank-total's longest send against one message";
    std::vector<double> sends;
    std::vector<double> predicted;
    for (const auto& p : model.communication) {
      sends.push_back(p.measured_seconds);
      if (p.predicted_us) {
        predicted.push_back(*p.predicted_us / 1e6);
      }
    }
    const TimeColumn send = time_column(sends);
    const TimeColumn message = time_column(predicted, kModelResolutionSeconds);
    table.columns = {{"P", Align::right},          {send.header("communication"), Align::right},
                     {"latency µs", Align::right}, {"set-up µs", Align::right},
                     {message.header("predicted"), Align::right}, {"measured/pred", Align::right}};
    for (const auto& p : model.communication) {
      table.rows.push_back(
          {std::to_string(p.ranks), send.cell(p.measured_seconds),
           p.latency_us ? fmt::format("{:.3f}", *p.latency_us) : "-",
           p.setup_us ? fmt::format("{:.3f}", *p.setup_us) : "-",
           p.predicted_us ? message.cell(*p.predicted_us / 1e6) : "-",
           ratio_cell(p.measured_over_predicted)});
    }
    table.notes.push_back("predicted = one-way latency of an 8-byte message + the set-up of a "
                          "pair's first message (half the probe's first round trip less the "
                          "latency): each sender's one message is its pair's first");
    table.notes.push_back("transport: " + model.transport);
    tables.push_back(std::move(table));
  }
  if (!tables.empty()) {
    tables.back().notes.insert(tables.back().notes.end(), model.notes.begin(), model.notes.end());
  }
  return tables;
}

Json cost_model_json(const CostModel& model) {
  Json sums = Json::array();
  for (const auto& p : model.sums) {
    Json entry{{"program", suite::program_name(p.program)},
               {"threads", p.threads},
               {"values", p.values},
               {"median_seconds", p.measured_seconds},
               {"predicted_seconds", nullptr},
               {"measured_over_predicted", p.measured_over_predicted},
               {"unexplained_loss", p.unexplained_loss}};
    if (p.terms) {
      entry["predicted_seconds"] = p.terms->predicted_seconds;
      entry["regime"] = regime_name(p.terms->regime);
      entry["terms"] = Json{{"chain_seconds", p.terms->chain_seconds},
                            {"bandwidth_seconds", p.terms->bandwidth_seconds},
                            {"fork_join_seconds", p.terms->fork_join_seconds},
                            {"combine_seconds", p.terms->combine_seconds}};
      entry["interpolated"] = p.terms->interpolated;
    } else {
      entry["regime"] = nullptr;
      entry["missing"] = p.missing;
    }
    sums.push_back(std::move(entry));
  }
  Json barriers = Json::array();
  for (const auto& p : model.barriers) {
    barriers.push_back(Json{
        {"threads", p.threads},
        {"longest_wait_median_seconds", p.longest_wait_seconds},
        {"predicted_seconds", p.barrier_us ? Json(p.barrier_us->value / 1e6) : Json(nullptr)},
        {"interpolated", p.barrier_us && p.barrier_us->interpolated},
        {"measured_over_predicted", p.measured_over_predicted},
        {"cause", p.cause.empty() ? Json(nullptr) : Json(p.cause)}});
  }
  Json communication = Json::array();
  for (const auto& p : model.communication) {
    communication.push_back(Json{
        {"ranks", p.ranks},
        {"communication_longest_median_seconds", p.measured_seconds},
        {"latency_us", p.latency_us},
        {"setup_us", p.setup_us},
        {"predicted_seconds", p.predicted_us ? Json(*p.predicted_us / 1e6) : Json(nullptr)},
        {"measured_over_predicted", p.measured_over_predicted}});
  }
  return Json{
      {"formula", "T(t) = fork_join(t) + max(ceil(n/t) x ns_per_addition, 8n / bandwidth(t)) + "
                  "t x atomic_add; seq-sum: n x ns_per_addition"},
      {"regimes", "the largest of chain, read, and fork_join + combine"},
      {"sums", sums},
      {"regime_change_threads",
       Json{{"fixed_values", model.fixed_regime_change},
            {"weak_passes", model.grow_regime_change},
            {"searched_to_threads", model.largest_threads}}},
      {"combine_ns", model.combine ? Json(model.combine->ns) : Json(nullptr)},
      {"combine_source", model.combine ? Json(model.combine->source) : Json(nullptr)},
      {"barriers", barriers},
      {"communication", communication},
      {"transport", model.transport},
      {"disturbed", model.disturbed},
      {"notes", model.notes}};
}

std::map<RegimeKey, std::string> regimes_of(const Json& results) {
  std::map<RegimeKey, std::string> regimes;
  const Json* model = suite::field_of(results, "model");
  const Json* sums = model != nullptr ? suite::field_of(*model, "sums") : nullptr;
  if (sums == nullptr || !sums->is_array()) {
    return regimes;
  }
  for (const Json& entry : *sums) {
    const Json* program = suite::field_of(entry, "program");
    const Json* regime = suite::field_of(entry, "regime");
    const auto threads = suite::integer_field<int>(entry, "threads");
    if (program != nullptr && program->is_string() && regime != nullptr && regime->is_string() &&
        threads) {
      regimes[{program->get<std::string>(), *threads}] = regime->get<std::string>();
    }
  }
  return regimes;
}

std::vector<std::string> regime_changes(const std::map<RegimeKey, std::string>& old_regimes,
                                        const std::map<RegimeKey, std::string>& new_regimes) {
  std::vector<std::string> changes;
  for (const auto& [key, regime] : old_regimes) {
    const auto other = new_regimes.find(key);
    if (other != new_regimes.end() && other->second != regime) {
      changes.push_back(
          fmt::format("{} t={}: {} -> {}", key.first, key.second, regime, other->second));
    }
  }
  return changes;
}

}  // namespace report
