#include "report/render/cost_model_tables.hpp"

#include <fmt/format.h>
#include <fmt/ranges.h>

#include <algorithm>
#include <array>

#include "report/render/report_tables.hpp"
#include "report/render/units.hpp"

namespace report {

namespace {

std::string predicted_cell(const SumPoint& p, const TimeColumn& time) {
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

// Medians and predictions in one unit, so that the two read side by side;
// the terms in theirs.
struct SumColumns {
  TimeColumn time;
  TimeColumn term_time;
};

SumColumns sum_columns(const CostModel& model, Program program) {
  std::vector<double> times;
  std::vector<double> terms;
  for (const auto& p : model.sums) {
    if (p.program == program) {
      times.push_back(p.median_seconds);
      if (p.terms) {
        times.push_back(p.terms->predicted_seconds);
        // A term the family does not pay (seq-sum's reads) does not pick the unit.
        for (const double term : {p.terms->chain_seconds, p.terms->bandwidth_seconds,
                                  p.terms->fork_join_seconds, p.terms->combine_seconds,
                                  p.terms->one_stream_seconds.value_or(0.0),
                                  p.terms->team_start_seconds}) {
          if (term > 0.0) {
            terms.push_back(term);
          }
        }
      }
    }
  }
  return {time_column(times), time_column(terms, kModelResolutionSeconds)};
}

// Whether any point of the family has a one-stream read: its column is
// shown only then.
bool has_one_stream(const CostModel& model, Program program) {
  return std::ranges::any_of(model.sums, [program](const SumPoint& p) {
    return p.program == program && p.terms && p.terms->one_stream_seconds;
  });
}

// The one-stream read beside the terms, * where read between measured sizes.
std::string one_stream_cell(const SumPoint& p, const TimeColumn& term_time) {
  if (!p.terms || !p.terms->one_stream_seconds) {
    return "-";
  }
  return term_time.cell(*p.terms->one_stream_seconds) +
         (p.terms->one_stream_interpolated ? "*" : "");
}

// The regime the measured time shows, and when the model's largest term
// named another, that one beside it.
std::string regime_cell(const SumPoint& p) {
  std::string cell(regime_name(p.terms->regime));
  if (p.below_every_term) {
    cell += " (below every term)";
  } else if (p.terms->predicted_regime != p.terms->regime) {
    cell += fmt::format(" (predicted {})", regime_name(p.terms->predicted_regime));
  }
  return cell;
}

std::vector<std::string> sum_cells(const SumPoint& p, const SumColumns& columns,
                                   bool one_stream) {
  const TimeColumn& time = columns.time;
  const TimeColumn& term_time = columns.term_time;
  const auto term = [&p, &term_time](double SumTerms::*field) {
    return p.terms ? term_time.cell((*p.terms).*field) : std::string("-");
  };
  std::vector<std::string> cells{std::to_string(p.threads), std::to_string(p.values),
                                 time.cell(p.median_seconds), predicted_cell(p, time),
                                 ratio_cell(p.measured_over_predicted),
                                 p.terms ? regime_cell(p) : "no prediction: " + p.missing,
                                 term(&SumTerms::chain_seconds), term(&SumTerms::bandwidth_seconds),
                                 term(&SumTerms::fork_join_seconds),
                                 term(&SumTerms::combine_seconds),
                                 term(&SumTerms::team_start_seconds)};
  if (one_stream) {
    cells.push_back(one_stream_cell(p, term_time));
  }
  return cells;
}

// The points a note names: "t = 4 (1.50x), t = 8 (1.25x)".
std::string comma_list(const std::vector<std::string>& points) {
  return fmt::format("{}", fmt::join(points, ", "));
}

// "t = 5 (1.05x)": the points one stream per core bounds, with the median
// over the one-stream prediction.
std::string one_stream_note(const std::vector<std::string>& points, bool explains_loss) {
  const std::string listed = comma_list(points);
  return fmt::format(
      "bound by what one stream per core can fetch at {} (the median over fork/join + "
      "max(chain, one-stream read) + combine): its time matches the one-stream read rather than "
      "the all-stream one, as each thread adds its block in one fixed order, one stream{}",
      listed,
      explains_loss ? "; that ceiling, not a loss, explains its gap to the prediction" : "");
}

// `losses` as "t = 4 (1.50x)", one per point the prediction does not explain.
std::string unexplained_loss_note(const std::vector<std::string>& losses) {
  const std::string points = comma_list(losses);
  return fmt::format(
      "UNEXPLAINED LOSS, more than {:.0f}% above the prediction, at {}; check placement "
      "(OMP_PROC_BIND, OMP_PLACES, other pinned work on the same cores), NUMA (where the "
      "pages were first touched), interference (other load on the machine) and frequency "
      "(the governor, boost under more active cores)",
      (kUnexplainedLossRatio - 1.0) * 100.0, points);
}

// `points` as "t = 4 (1.50x)", the ratios above kUnexplainedLossRatio in a
// run whose rounds drifted.
std::string drifted_ratio_note(const std::vector<std::string>& points, const CostModel& model) {
  const std::string listed = comma_list(points);
  if (model.terms_at_round_ceilings) {
    return fmt::format(
        "measured/pred above {:.2f} at {} is not meaningful: the machine changed during the "
        "run (see the timing verdict), and even against each round's own canary these points' "
        "rounds differ by {:.0f} % or more (the range of each point's round ratios is in "
        "results.json, model.sums[].own_rounds), so the canary taken before a round did not "
        "hold through it",
        kUnexplainedLossRatio, listed, (kDriftMinimumEffect - 1.0) * 100.0);
  }
  const RoundDrift& drift = model.drift;
  return fmt::format(
      "measured/pred above {:.2f} at {} is not meaningful: the rounds drifted during the run "
      "(round {} ran {:.2f}× slower than round {}), so a median mixes rounds at different "
      "speeds; see the timing verdict",
      kUnexplainedLossRatio, listed, drift.slowest_round, drift.spread, drift.fastest_round);
}

// "t = 8 (1.25x) within 6 %": the points above the loss ratio by no more
// than their canaries' own spread.
std::string within_spread_note(const std::vector<std::string>& points) {
  const std::string listed = comma_list(points);
  return fmt::format(
      "measured/pred above {:.2f} at {} is within the canaries' own spread there (each canary "
      "is the best of 3 trials, each point one run per round; the median trial lay this much "
      "above the best): the machine's noise in those rounds, not a loss",
      kUnexplainedLossRatio, listed);
}

void add_sum_notes(Table& table, const CostModel& model, Program program,
                   const std::vector<std::string>& losses,
                   const std::vector<std::string>& not_meaningful) {
  table.notes.push_back(
      program == Program::seq_sum
          ? "predicted = 10^8 dependent additions x the chain probe's ns per addition"
          : "predicted = fork/join(t) + max(chain = ceil(n/t) additions x ns per addition, "
            "read = 8n bytes / bandwidth(t)) + combine = t atomic additions; * a floor read "
            "between or beyond the team sizes it was measured at; regime: the largest term the "
            "measured time reaches (within its interval and 5 %), the one-stream read among "
            "them, and the largest predicted term's beside it where that differs");
  if (has_one_stream(model, program)) {
    table.notes.push_back("one-stream = 8n bytes / the one-stream bandwidth(t), each thread "
                          "reading its block as one sequential stream; beside the prediction, "
                          "not in it");
  }
  if (program == Program::omp_sum) {
    table.notes.push_back(
        "+ team start: omp-sum's region is its process's first, so it pays a fresh process's "
        "first region of t threads (limits-team-start) less a warm fork/join of t");
  } else if (program == Program::sweep_fixed || program == Program::sweep_grow) {
    table.notes.push_back(
        "+ team start: the pass at t reuses the t - 1 threads of the pass before and starts one, "
        "so it pays the excess of a fresh first region over a warm fork/join at t less that at "
        "t - 1 (the whole of it at t = 1)");
  }
  if (!losses.empty()) {
    table.notes.push_back(unexplained_loss_note(losses));
  }
  if (!not_meaningful.empty()) {
    table.notes.push_back(drifted_ratio_note(not_meaningful, model));
  }
  if (program == Program::sweep_fixed || program == Program::omp_sum) {
    table.notes.push_back(
        regime_change_text("10^8 doubles", model.fixed_regime_change, model.largest_threads));
  } else if (program == Program::sweep_grow) {
    table.notes.push_back(
        regime_change_text("t x 10^7 doubles", model.grow_regime_change, model.largest_threads));
  }
}

// No rows (and no notes) when the model has no point of the family.
Table sum_family_table(const CostModel& model, Program program) {
  Table table;
  table.title =
      fmt::format("Cost model: {} against its predicted floor", suite::program_name(program));
  const SumColumns columns = sum_columns(model, program);
  const TimeColumn& time = columns.time;
  const TimeColumn& term_time = columns.term_time;
  table.columns = {{"t", Align::right},
                   {"values", Align::right},
                   {time.header("median"), Align::right},
                   {time.header("predicted"), Align::right},
                   {"measured/pred", Align::right},
                   {"regime", Align::left},
                   {term_time.header("chain"), Align::right},
                   {term_time.header("read"), Align::right},
                   {term_time.header("fork/join"), Align::right},
                   {term_time.header("combine"), Align::right},
                   {term_time.header("team start"), Align::right}};
  const bool one_stream = has_one_stream(model, program);
  if (one_stream) {
    table.columns.push_back({term_time.header("one-stream"), Align::right});
  }
  std::vector<std::string> losses;
  std::vector<std::string> not_meaningful;
  std::vector<std::string> within_spread;
  std::vector<std::string> one_stream_bound;
  bool explains_loss = false;
  for (const auto& p : model.sums) {
    if (p.program != program) {
      continue;
    }
    table.rows.push_back(sum_cells(p, columns, one_stream));
    if (p.one_stream_bound && p.measured_over_one_stream) {
      one_stream_bound.push_back(
          fmt::format("t = {} ({:.2f}x)", p.threads, *p.measured_over_one_stream));
      explains_loss = explains_loss || p.one_stream_explains_loss;
    }
    std::string point = p.measured_over_predicted
                            ? fmt::format("t = {} ({:.2f}x)", p.threads, *p.measured_over_predicted)
                            : "";
    if (p.ratio_not_meaningful && p.own_rounds && p.measured_over_predicted) {
      point = fmt::format("t = {} ({:.2f}x; rounds {:.2f}–{:.2f}x)", p.threads,
                          *p.measured_over_predicted, p.own_rounds->lowest_ratio,
                          p.own_rounds->highest_ratio);
    }
    if (p.unexplained_loss) {
      losses.push_back(point);
    } else if (p.ratio_not_meaningful) {
      not_meaningful.push_back(point);
    } else if (p.own_rounds && p.own_rounds->within_ceiling_spread) {
      within_spread.push_back(fmt::format("{} within {:.0f} %", point,
                                          p.own_rounds->ceiling_spread * 100.0));
    }
  }
  if (!table.rows.empty()) {
    add_sum_notes(table, model, program, losses, not_meaningful);
    if (!one_stream_bound.empty()) {
      table.notes.push_back(one_stream_note(one_stream_bound, explains_loss));
    }
    if (!within_spread.empty()) {
      table.notes.push_back(within_spread_note(within_spread));
    }
  }
  return table;
}

Table barrier_table(const CostModel& model) {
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
         ratio_cell(p.longest_over_barrier),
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
  return table;
}

Table message_table(const CostModel& model) {
  Table table;
  table.title = "Cost model: rank-total's longest send against one message";
  std::vector<double> sends;
  std::vector<double> predicted;
  for (const auto& p : model.communication) {
    sends.push_back(p.communication_seconds);
    if (p.predicted_us) {
      predicted.push_back(*p.predicted_us / 1e6);
    }
  }
  const TimeColumn send = time_column(sends);
  const TimeColumn message = time_column(predicted, kModelResolutionSeconds);
  const auto us = [](const std::optional<double>& value) {
    return value ? fmt::format("{:.3f}", *value) : std::string("-");
  };
  table.columns = {{"P", Align::right},
                   {send.header("communication"), Align::right},
                   {"latency µs", Align::right},
                   {"set-up µs", Align::right},
                   {"ordered recv µs", Align::right},
                   {"init spread µs", Align::right},
                   {message.header("predicted"), Align::right},
                   {"measured/pred", Align::right},
                   {"cause", Align::left}};
  std::string per_message_source;
  bool any_interpolated = false;
  for (const auto& p : model.communication) {
    any_interpolated = any_interpolated || (p.init_spread_us && p.init_spread_interpolated);
    if (!p.per_message_source.empty()) {
      per_message_source = fmt::format("{:.3f} µs per message, from the {}", *p.per_message_us,
                                       p.per_message_source);
    }
    table.rows.push_back(
        {std::to_string(p.ranks), send.cell(p.communication_seconds), us(p.latency_us),
         us(p.setup_us), us(p.ordered_receiver_us),
         us(p.init_spread_us) + (p.init_spread_us && p.init_spread_interpolated ? "*" : ""),
         p.predicted_us ? message.cell(*p.predicted_us / 1e6) : "-",
         ratio_cell(p.measured_over_predicted),
         p.unexplained_loss ? "UNEXPLAINED" : p.cause});
  }
  table.notes.push_back("predicted = one-way latency of an 8-byte message + the set-up of a "
                        "pair's first message (half the probe's first round trip less the "
                        "latency): each sender's one message is its pair's first");
  table.notes.push_back("+ ordered recv: (P - 1) x the receiver's cost per message, as rank 0 "
                        "takes the P - 1 messages one by one in rank order" +
                        (per_message_source.empty() ? std::string()
                                                    : " (" + per_message_source + ")"));
  table.notes.push_back(
      fmt::format("init spread: how far apart the ranks left MPI_Init (latest - earliest), the "
                  "most a sender may wait for a rank 0 that left later; a bound, not added to "
                  "the prediction, as each rank's own sum after MPI_Init hides most of it. A "
                  "send above {:.1f}x the prediction but within {:.1f}x predicted + init "
                  "spread is put down to \"{}\"; beyond that it is UNEXPLAINED{}",
                  kUnexplainedLossRatio, kUnexplainedLossRatio, kDepartureSkewCause,
                  any_interpolated ? "; * read linearly between 0 at one rank and the world "
                                     "limits-init-spread measured"
                                   : ""));
  table.notes.push_back("transport: " + model.transport);
  return table;
}

// The model's notes on its sources, once, under the last table.
void add_model_notes(std::vector<Table>& tables, const CostModel& model) {
  if (!tables.empty()) {
    tables.back().notes.insert(tables.back().notes.end(), model.notes.begin(), model.notes.end());
  }
}

// "bandwidth-bound, reading 55.0 GB/s of the 98.0 GB/s this machine reads
// with 5 threads (56 %)", with what would lift it.
std::string bound_text(const Diagnosis& d) {
  const SumPoint& p = d.point;
  if (!p.terms) {
    return fmt::format("the model has no prediction at t = {} ({})", p.threads,
                       p.missing.empty() ? "no median" : p.missing);
  }
  if (p.one_stream_bound && d.one_stream_gb_per_s && d.limit_gb_per_s) {
    return fmt::format(
        "at t = {} it is bandwidth-bound by one stream per thread, reading {:.1f} GB/s of the "
        "{:.1f} GB/s one stream per core {} with {} threads ({:.0f} %); the all-stream "
        "ceiling is {:.1f}x higher ({:.1f} GB/s), but the fixed order of the additions keeps one "
        "stream per thread",
        p.threads, d.gb_per_s, *d.one_stream_gb_per_s,
        d.limits_of_its_rounds ? "fetched in the same rounds" : "can fetch", p.threads,
        d.gb_per_s / *d.one_stream_gb_per_s * 100.0, *d.limit_gb_per_s / *d.one_stream_gb_per_s,
        *d.limit_gb_per_s);
  }
  switch (p.terms->regime) {
    case Regime::bandwidth_bound:
      if (d.limit_gb_per_s) {
        return fmt::format(
            "at t = {} it is bandwidth-bound, reading {:.1f} GB/s of the {:.1f} GB/s this "
            "machine {} with {} threads ({:.0f} %): more threads do not lift it, fewer bytes "
            "per value or more memory bandwidth would",
            p.threads, d.gb_per_s, *d.limit_gb_per_s,
            d.limits_of_its_rounds ? "read in the same rounds" : "reads", p.threads,
            d.gb_per_s / *d.limit_gb_per_s * 100.0);
      }
      return fmt::format("at t = {} it is bandwidth-bound, reading {:.1f} GB/s", p.threads,
                         d.gb_per_s);
    case Regime::addition_bound:
      // At fixed work per thread the chain is the same at every t: the time
      // past it is not the additions'.
      return d.weak ? fmt::format("at t = {} it is addition-bound: each thread's chain of "
                                  "additions predicts {} of the measured {}, the same at every t",
                                  p.threads, time_text(p.terms->chain_seconds),
                                  time_text(p.median_seconds))
                    : fmt::format("at t = {} it is addition-bound: each thread's chain of "
                                  "additions predicts {} of the measured {}; more threads (a "
                                  "shorter chain each) lift it",
                                  p.threads, time_text(p.terms->chain_seconds),
                                  time_text(p.median_seconds));
    case Regime::overhead_bound:
      return fmt::format(
          "at t = {} it is overhead-bound: the team's fork/join{} and combine predict {} of the "
          "measured {}; more work per parallel region lifts it",
          p.threads, p.terms->team_start_seconds > 0.0 ? ", start" : "",
          time_text(p.terms->fork_join_seconds + p.terms->team_start_seconds +
                    p.terms->combine_seconds),
          time_text(p.median_seconds));
  }
  return "";
}

}  // namespace

std::string diagnosis_text(const Diagnosis& d) {
  const std::string_view name = suite::program_name(d.program);
  const char* efficiency = d.weak ? "weak-scaling efficiency T(1)/T(t)" : "efficiency S/t";
  const double percent = d.efficiency.value_or(0.0) * 100.0;
  std::string text =
      d.stops_at
          ? fmt::format("diagnosis: {} stops scaling at t = {} ({} {:.0f} %, below {:.0f} %); ",
                        name, *d.stops_at, efficiency, percent, kScalingEfficiency * 100.0)
          : fmt::format("diagnosis: {} scales to t = {} ({} at least {:.0f} % at every t); ", name,
                        d.largest_threads, efficiency, kScalingEfficiency * 100.0);
  text += bound_text(d);
  const SumPoint& p = d.point;
  if (p.unexplained_loss && p.measured_over_predicted) {
    text += fmt::format("; but it takes {:.2f}x the prediction, a loss the model does not explain",
                        *p.measured_over_predicted);
  } else if (p.ratio_not_meaningful && p.measured_over_predicted) {
    text += fmt::format("; the rounds drifted during the run, so its {:.2f}x the prediction is "
                        "not a figure to quote",
                        *p.measured_over_predicted);
  }
  return text;
}

std::vector<Table> cost_model_tables(const CostModel& model,
                                     const std::vector<Diagnosis>& diagnoses) {
  std::vector<Table> tables;
  const std::array<Program, 4> families{Program::seq_sum, Program::omp_sum, Program::sweep_fixed,
                                        Program::sweep_grow};
  for (const Program program : families) {
    Table table = sum_family_table(model, program);
    if (table.rows.empty()) {
      continue;
    }
    // The family's diagnosis leads its notes: the answer before the workings.
    if (const auto d = std::ranges::find(diagnoses, program, &Diagnosis::program);
        d != diagnoses.end()) {
      table.notes.insert(table.notes.begin(), diagnosis_text(*d));
    }
    tables.push_back(std::move(table));
  }
  if (!model.barriers.empty()) {
    tables.push_back(barrier_table(model));
  }
  if (!model.communication.empty()) {
    tables.push_back(message_table(model));
  }
  add_model_notes(tables, model);
  return tables;
}

}  // namespace report
