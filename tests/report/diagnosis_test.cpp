// One sentence per sum family: where it stops scaling, what bounds it there
// and what would lift it, on hand-worked points of every regime.
#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <utility>
#include <vector>

#include "report/analysis/amdahl_fit.hpp"
#include "report/analysis/diagnosis.hpp"
#include "report/render/plots.hpp"
#include "report/render/report_tables.hpp"
#include "report/render/cost_model_tables.hpp"
#include "report/results/schema.hpp"

namespace {

using namespace report;

// Chain 2 ns per addition; read 10, 40 and 20 GB/s at 1, 4 and 8 threads
// (20 GB/s at t = 2, read between); fork/join 1 and 8 us at 1 and 8 (2 us
// at t = 2); the combine is t additions of 2 ns.
MachineLimits floors() {
  MachineLimits limits;
  limits.ns_per_addition = 2.0;
  limits.gb_per_s = {{1, 10.0}, {4, 40.0}, {8, 20.0}};
  limits.fork_join_us = {{1, 1.0}, {8, 8.0}};
  return limits;
}

MeasurementKey time_of(Program program, int t) { return MeasurementKey{program, Quantity::time, t}; }

struct DiagnosisCase {
  const char* name;
  std::vector<std::pair<MeasurementKey, double>> medians;
  std::function<void(MachineLimits&)> limits_change;
  bool drifted;
  Program program;
  std::string sentence;
};

class Diagnoses : public ::testing::TestWithParam<DiagnosisCase> {};

TEST_P(Diagnoses, SayWhereEachFamilyStopsAndWhatBoundsIt) {
  const DiagnosisCase& c = GetParam();
  Measurements m;
  for (const auto& [key, median] : c.medians) {
    m[key] = {median};
  }
  const Figures figures = derive_figures(m);
  MachineLimits limits = floors();
  if (c.limits_change) {
    c.limits_change(limits);
  }
  RoundDrift drift;
  drift.drifted = c.drifted;
  drift.test = Friedman{6, 5, 24.0, 8e-05};
  const CostModel model = build_cost_model(figures, limits, {}, std::nullopt, drift);
  const std::vector<Diagnosis> diagnoses = diagnose(figures, model, limits);
  ASSERT_EQ(diagnoses.size(), 1u);
  EXPECT_EQ(diagnoses[0].program, c.program);
  EXPECT_EQ(diagnosis_text(diagnoses[0]), c.sentence);
  // It leads the notes of its family's table.
  const auto tables = cost_model_tables(model, diagnoses);
  const auto table = std::ranges::find_if(tables, [&](const Table& t) {
    return t.title.find(std::string(suite::program_name(c.program))) != std::string::npos;
  });
  ASSERT_NE(table, tables.end());
  ASSERT_FALSE(table->notes.empty());
  EXPECT_EQ(table->notes.front(), c.sentence);

  // results.json carries the same point as figures.
  const Json json = diagnoses_json(diagnoses);
  ASSERT_EQ(json.size(), 1u);
  const Json& entry = json[0];
  const Diagnosis& d = diagnoses[0];
  EXPECT_EQ(entry.at("program"), suite::program_name(c.program));
  EXPECT_EQ(entry.at("threads"), d.point.threads);
  EXPECT_EQ(entry.at("stops_scaling_at_threads").is_null(), !d.stops_at.has_value());
  EXPECT_EQ(entry.at("regime").is_null(), !d.point.terms.has_value());
  EXPECT_EQ(entry.at("unexplained_loss"), d.point.unexplained_loss);
  EXPECT_EQ(entry.at("ratio_not_meaningful"), c.drifted && d.point.ratio_not_meaningful);
  EXPECT_EQ(entry.at("one_stream_bound"), d.point.one_stream_bound);
  EXPECT_EQ(entry.at("one_stream_gb_per_s").is_null(), !d.one_stream_gb_per_s.has_value());
}

// A one-stream read of 8, 20 and 10 GB/s at 1, 4 and 8 threads beside the
// all-stream 10, 40 and 20.
void add_one_stream(MachineLimits& limits) {
  limits.one_stream_gb_per_s = {{1, 8.0}, {4, 20.0}, {8, 10.0}};
}

TEST(DiagnosesJson, HoldTheFiguresOfTheSentence) {
  // The bandwidth-bound point of the table above: stops at 8, reads 16 of 20 GB/s.
  Measurements m;
  m[time_of(Program::omp_sum, 1)] = {0.2};
  m[time_of(Program::omp_sum, 4)] = {0.05};
  m[time_of(Program::omp_sum, 8)] = {0.05};
  const Figures figures = derive_figures(m);
  const CostModel model = build_cost_model(figures, floors(), {});
  const Json json = diagnoses_json(diagnose(figures, model, floors()));
  ASSERT_EQ(json.size(), 1u);
  EXPECT_EQ(json[0].at("stops_scaling_at_threads"), 8);
  EXPECT_EQ(json[0].at("regime"), "bandwidth-bound");
  EXPECT_DOUBLE_EQ(json[0].at("efficiency").get<double>(), 0.5);
  EXPECT_DOUBLE_EQ(json[0].at("gb_per_s").get<double>(), 16.0);
  EXPECT_DOUBLE_EQ(json[0].at("limit_gb_per_s").get<double>(), 20.0);
  EXPECT_EQ(json[0].at("weak_scaling"), false);
  EXPECT_EQ(json[0].at("unexplained_loss"), true);
}

INSTANTIATE_TEST_SUITE_P(
    Regimes, Diagnoses,
    ::testing::Values(
        // S(8) = 0.2 / 0.05 = 4, half of 8. At t = 8 the read, 8e8 B at
        // 20 GB/s = 0.04 s, exceeds the chain, 1.25e7 x 2 ns = 0.025 s; the
        // sum reads 8e8 B / 0.05 s = 16 GB/s, 80 % of 20; predicted 0.04 +
        // 8 us + 16 ns, and 0.05 over it is 1.25.
        DiagnosisCase{"bandwidth_bound_with_a_loss",
                      {{time_of(Program::omp_sum, 1), 0.2},
                       {time_of(Program::omp_sum, 4), 0.05},
                       {time_of(Program::omp_sum, 8), 0.05}},
                      {},
                      false,
                      Program::omp_sum,
                      "diagnosis: omp-sum stops scaling at t = 8 (efficiency S/t 50 %, below "
                      "80 %); at t = 8 it is bandwidth-bound, reading 16.0 GB/s of the 20.0 "
                      "GB/s this machine reads with 8 threads (80 %): more threads do not lift "
                      "it, fewer bytes per value or more memory bandwidth would; but it takes "
                      "1.25x the prediction, a loss the model does not explain"},
        // The same points in a run whose rounds drifted.
        DiagnosisCase{"bandwidth_bound_in_a_drifting_run",
                      {{time_of(Program::omp_sum, 1), 0.2},
                       {time_of(Program::omp_sum, 4), 0.05},
                       {time_of(Program::omp_sum, 8), 0.05}},
                      {},
                      true,
                      Program::omp_sum,
                      "diagnosis: omp-sum stops scaling at t = 8 (efficiency S/t 50 %, below "
                      "80 %); at t = 8 it is bandwidth-bound, reading 16.0 GB/s of the 20.0 "
                      "GB/s this machine reads with 8 threads (80 %): more threads do not lift "
                      "it, fewer bytes per value or more memory bandwidth would; the rounds "
                      "drifted during the run, so its 1.25x the prediction is not a figure to "
                      "quote"},
        // S(2) = 2: it scales. At t = 2 the chain, 5e7 x 2 ns = 0.1 s,
        // exceeds the read, 8e8 B at 20 GB/s = 0.04 s.
        DiagnosisCase{"addition_bound_scaling",
                      {{time_of(Program::sweep_fixed, 1), 0.2},
                       {time_of(Program::sweep_fixed, 2), 0.1}},
                      {},
                      false,
                      Program::sweep_fixed,
                      "diagnosis: sweep-fixed scales to t = 2 (efficiency S/t at least 80 % at "
                      "every t); at t = 2 it is addition-bound: each thread's chain of additions "
                      "predicts 100 ms of the measured 100 ms; more threads (a shorter "
                      "chain each) lift it"},
        // T(1)/T(2) = 0.02 / 0.03, two thirds. Each thread's chain is 1e7 x
        // 2 ns = 0.02 s; the read of 1.6e8 B at 20 GB/s is 0.008 s; 0.03
        // over 0.02 + 2 us + 4 ns is 1.50.
        DiagnosisCase{"weak_scaling_past_its_chain",
                      {{time_of(Program::sweep_grow, 1), 0.02},
                       {time_of(Program::sweep_grow, 2), 0.03}},
                      {},
                      false,
                      Program::sweep_grow,
                      "diagnosis: sweep-grow stops scaling at t = 2 (weak-scaling efficiency "
                      "T(1)/T(t) 67 %, below 80 %); at t = 2 it is addition-bound: each "
                      "thread's chain of additions predicts 20.0 ms of the measured 30.0 "
                      "ms, the same at every t; but it takes 1.50x the prediction, a loss the "
                      "model does not explain"},
        // A fork/join of 0.1 s at 8 threads outweighs the read of 0.04 s.
        DiagnosisCase{"overhead_bound",
                      {{time_of(Program::omp_sum, 1), 0.2},
                       {time_of(Program::omp_sum, 8), 0.12}},
                      [](MachineLimits& l) { l.fork_join_us = {{1, 1.0}, {8, 100000.0}}; },
                      false,
                      Program::omp_sum,
                      "diagnosis: omp-sum stops scaling at t = 8 (efficiency S/t 21 %, below "
                      "80 %); at t = 8 it is overhead-bound: the team's fork/join and combine "
                      "predict 100 ms of the measured 120 ms; more work per parallel "
                      "region lifts it"},
        // With the one-stream read beside it, the same 0.05 s at t = 8 is
        // nearer the all-stream read (0.04 s) than the one-stream one
        // (8e8 B at 10 GB/s = 0.08 s; they meet at 0.0566 s): the same words.
        DiagnosisCase{"bandwidth_bound_near_the_all_stream_read",
                      {{time_of(Program::omp_sum, 1), 0.2},
                       {time_of(Program::omp_sum, 4), 0.05},
                       {time_of(Program::omp_sum, 8), 0.05}},
                      add_one_stream,
                      false,
                      Program::omp_sum,
                      "diagnosis: omp-sum stops scaling at t = 8 (efficiency S/t 50 %, below "
                      "80 %); at t = 8 it is bandwidth-bound, reading 16.0 GB/s of the 20.0 "
                      "GB/s this machine reads with 8 threads (80 %): more threads do not lift "
                      "it, fewer bytes per value or more memory bandwidth would; but it takes "
                      "1.25x the prediction, a loss the model does not explain"},
        // 0.084 s at t = 8: S/t = 0.2 / 0.084 / 8 = 30 %. It reads 8e8 B /
        // 0.084 s = 9.5 GB/s, 95 % of the one-stream 10 GB/s; 1.05x the
        // one-stream prediction (0.08 + 8 us + 16 ns), so its 2.10x of the
        // all-stream one is no loss.
        DiagnosisCase{"bound_by_one_stream_per_thread",
                      {{time_of(Program::omp_sum, 1), 0.2},
                       {time_of(Program::omp_sum, 4), 0.05},
                       {time_of(Program::omp_sum, 8), 0.084}},
                      add_one_stream,
                      false,
                      Program::omp_sum,
                      "diagnosis: omp-sum stops scaling at t = 8 (efficiency S/t 30 %, below "
                      "80 %); at t = 8 it is bandwidth-bound by one stream per thread, reading "
                      "9.5 GB/s of the 10.0 GB/s one stream per core can fetch with 8 threads "
                      "(95 %); the all-stream ceiling is 2.0x higher (20.0 GB/s), but the fixed "
                      "order of the additions keeps one stream per thread"},
        // 0.2 s at t = 8 reads 4.0 GB/s: nearer one stream, but 2.50x even
        // its prediction and 5.00x the all-stream one: no ceiling explains
        // it, in the words of before.
        DiagnosisCase{"a_loss_beyond_the_one_stream_ceiling",
                      {{time_of(Program::omp_sum, 1), 0.2},
                       {time_of(Program::omp_sum, 4), 0.05},
                       {time_of(Program::omp_sum, 8), 0.2}},
                      add_one_stream,
                      false,
                      Program::omp_sum,
                      "diagnosis: omp-sum stops scaling at t = 8 (efficiency S/t 12 %, below "
                      "80 %); at t = 8 it is bandwidth-bound, reading 4.0 GB/s of the 20.0 "
                      "GB/s this machine reads with 8 threads (20 %): more threads do not lift "
                      "it, fewer bytes per value or more memory bandwidth would; but it takes "
                      "5.00x the prediction, a loss the model does not explain"},
        // sweep-fixed at t = 2: the chain (5e7 x 2 ns = 0.1 s) outlasts the
        // one-stream read (8e8 B at 12 GB/s, read between, = 0.0667 s): the
        // additions bound it, in the words of before.
        DiagnosisCase{"addition_bound_beside_a_slower_one_stream_read",
                      {{time_of(Program::sweep_fixed, 1), 0.2},
                       {time_of(Program::sweep_fixed, 2), 0.1}},
                      add_one_stream,
                      false,
                      Program::sweep_fixed,
                      "diagnosis: sweep-fixed scales to t = 2 (efficiency S/t at least 80 % at "
                      "every t); at t = 2 it is addition-bound: each thread's chain of additions "
                      "predicts 100 ms of the measured 100 ms; more threads (a shorter "
                      "chain each) lift it"},
        // A fresh process's first region of 8 threads 60,008 us against a
        // warm fork/join of 8 us: omp-sum's region pays 0.06 s of team
        // start, above the read of 0.04 s.
        DiagnosisCase{"overhead_bound_by_the_team_start",
                      {{time_of(Program::omp_sum, 1), 0.2},
                       {time_of(Program::omp_sum, 8), 0.11}},
                      [](MachineLimits& l) { l.team_start_us = {{1, 1.0}, {8, 60008.0}}; },
                      false,
                      Program::omp_sum,
                      "diagnosis: omp-sum stops scaling at t = 8 (efficiency S/t 23 %, below "
                      "80 %); at t = 8 it is overhead-bound: the team's fork/join, start and "
                      "combine predict 60.0 ms of the measured 110 ms; more work per "
                      "parallel region lifts it"},
        DiagnosisCase{"no_prediction",
                      {{time_of(Program::omp_sum, 1), 0.2},
                       {time_of(Program::omp_sum, 8), 0.05}},
                      [](MachineLimits& l) { l.gb_per_s.clear(); },
                      false,
                      Program::omp_sum,
                      "diagnosis: omp-sum stops scaling at t = 8 (efficiency S/t 50 %, below "
                      "80 %); the model has no prediction at t = 8 (bench-limits gave no read "
                      "bandwidth)"}),
    [](const auto& info) { return std::string(info.param.name); });

// Amdahl's fit and Karp-Flatt read every loss as serial work: offered
// where the family's loss is overhead or its own additions, withheld and
// said why where it is bandwidth.
struct SerialCase {
  const char* name;
  std::function<void(MachineLimits&)> limits_change;
  bool offered;
};

class SerialExplanation : public ::testing::TestWithParam<SerialCase> {};

TEST_P(SerialExplanation, IsOfferedOnlyWhereTheLossIsNotTheMemorys) {
  const SerialCase& c = GetParam();
  // sweep-fixed at 1, 4 and 8 (times as in bandwidth_bound_with_a_loss).
  Measurements m;
  m[time_of(Program::sweep_fixed, 1)] = {0.2};
  m[time_of(Program::sweep_fixed, 4)] = {0.06};
  m[time_of(Program::sweep_fixed, 8)] = {0.05};
  const Figures figures = derive_figures(m);
  MachineLimits limits = floors();
  if (c.limits_change) {
    c.limits_change(limits);
  }
  ReportData data;
  data.figures = figures;
  data.limits = limits;
  data.model = build_cost_model(figures, limits, {});
  data.diagnoses = diagnose(figures, data.model, limits);
  const auto fit = amdahl_fit_of(figures);
  ASSERT_TRUE(fit);
  const AmdahlOffer offer = amdahl_offer(*fit, data.diagnoses);
  EXPECT_EQ(offer.offered, c.offered) << offer.why;
  EXPECT_EQ(serial_fraction_explains(data.model, Program::sweep_fixed, 8), c.offered);

  const std::vector<Plot> plots = plan_plots(data, {});
  const auto speedup = std::ranges::find(plots, std::string("speedup"), &Plot::name);
  ASSERT_NE(speedup, plots.end());
  EXPECT_EQ(speedup->script.find("title \"Amdahl fit to sweep-fixed, f = ") != std::string::npos,
            c.offered);
  if (!c.offered) {
    EXPECT_EQ(offer.why,
              "no Amdahl fit: sweep-fixed is bandwidth-bound at t = 8 (where it stops scaling), "
              "so its loss is memory bandwidth, not serial work");
    // In two lines inside the frame.
    EXPECT_NE(speedup->script.find("\"no Amdahl fit: sweep-fixed is bandwidth-bound at t = 8 "
                                   "(where it stops scaling),\""),
              std::string::npos)
        << speedup->script;
    EXPECT_NE(speedup->script.find("\"so its loss is memory bandwidth, not serial work\""),
              std::string::npos);
  }

  // The scaling table's Karp-Flatt cell at t = 8.
  SuiteRun suite;
  suite.settings.programs = {Program::sweep_fixed};
  for (const auto& [t, seconds] : {std::pair{1, 0.2}, std::pair{4, 0.06}, std::pair{8, 0.05}}) {
    suite.samples.push_back(
        Sample{Program::sweep_fixed, 8, 1, Quantity::time, t, seconds, "", std::nullopt});
  }
  const std::vector<Table> tables = figure_tables(suite, figures, &data.model);
  const auto strong = std::ranges::find_if(
      tables, [](const Table& t) { return t.title.starts_with("Strong scaling"); });
  ASSERT_NE(strong, tables.end());
  const auto karp_flatt = std::ranges::find(strong->columns, std::string("serial fraction"), &Column::header);
  ASSERT_NE(karp_flatt, strong->columns.end());
  const std::size_t column = static_cast<std::size_t>(karp_flatt - strong->columns.begin());
  ASSERT_EQ(strong->rows.size(), 3u);
  EXPECT_EQ(strong->rows[2][column] == "bandwidth", !c.offered) << strong->rows[2][column];
}

INSTANTIATE_TEST_SUITE_P(
    Losses, SerialExplanation,
    ::testing::Values(
        // At t = 8 the read (0.04 s) exceeds the chain (0.025 s).
        SerialCase{"bandwidth", {}, false},
        // A fork/join of 45 ms at 8 threads outweighs both, and the 50 ms
        // measured reaches it.
        SerialCase{"overhead", [](MachineLimits& l) { l.fork_join_us = {{1, 1.0}, {8, 4.5e4}}; },
                   true},
        // A read ten times faster leaves the chain the bound.
        SerialCase{"additions",
                   [](MachineLimits& l) { l.gb_per_s = {{1, 100.0}, {4, 400.0}, {8, 200.0}}; },
                   true}),
    [](const auto& info) { return std::string(info.param.name); });

// Against its rounds' ceilings the sentence says whose bandwidth it quotes:
// what the machine read in the same rounds, not its best.
TEST(DiagnosisText, NamesTheRoundsWhoseCeilingItQuotes) {
  Measurements m;
  m[time_of(Program::omp_sum, 1)] = {0.2};
  m[time_of(Program::omp_sum, 8)] = {0.05};
  const Figures figures = derive_figures(m);
  const CostModel model = build_cost_model(figures, floors(), {});
  std::vector<Diagnosis> diagnoses = diagnose(figures, model, floors());
  ASSERT_EQ(diagnoses.size(), 1u);
  const std::string best = diagnosis_text(diagnoses[0]);
  EXPECT_NE(best.find("of the 20.0 GB/s this machine reads with 8 threads"), std::string::npos)
      << best;
  diagnoses[0].limits_of_its_rounds = true;
  const std::string rounds = diagnosis_text(diagnoses[0]);
  EXPECT_NE(rounds.find("of the 20.0 GB/s this machine read in the same rounds with 8 threads"),
            std::string::npos)
      << rounds;
}

TEST(Diagnose, NeedsTwoTeamSizesOfAFamily) {
  Measurements m;
  m[time_of(Program::omp_sum, 8)] = {0.05};
  m[time_of(Program::seq_sum, 1)] = {0.2};
  const Figures figures = derive_figures(m);
  EXPECT_TRUE(diagnose(figures, build_cost_model(figures, floors(), {}), floors()).empty());
}

}  // namespace
