// The cost model on hand-made floors: each term, the regime it names, a
// floor read between and beyond the team sizes measured, a missing probe,
// the t where the read overtakes the chain, the causes of a long barrier
// wait, the messages' set-up, and the regimes as results.json carries them.

#include <gtest/gtest.h>

#include <fmt/format.h>

#include <algorithm>
#include <cmath>

#include "report/analysis/cost_model.hpp"
#include "report/render/cost_model_tables.hpp"
#include "report/results/schema.hpp"

namespace {

using namespace report;

// Round floors: 2 ns per addition; 10 GB/s for one thread, 40 at four, and
// 20 at eight (a team that saturates and then contends); a fork/join of
// 1 us per thread, measured at 1 and 8 only.
MachineLimits hand_floors() {
  MachineLimits limits;
  limits.ns_per_addition = 2.0;
  limits.gb_per_s = {{1, 10.0}, {4, 40.0}, {8, 20.0}};
  limits.fork_join_us = {{1, 1.0}, {8, 8.0}};
  limits.barrier_us = {{2, 2.0}, {4, 4.0}};
  limits.latency_us = 0.5;
  limits.first_one_way_us = 3.0;
  return limits;
}

struct SumCase {
  const char* name;
  bool parallel;
  int threads;
  std::int64_t values;
  // Worked by hand from hand_floors(), in seconds.
  double chain, read, fork_join, combine, predicted;
  Regime regime;
  std::vector<std::string> interpolated;
};

class PredictSum : public ::testing::TestWithParam<SumCase> {};

TEST_P(PredictSum, GivesTheHandComputedTermsAndRegime) {
  const SumCase& c = GetParam();
  std::string missing;
  const auto terms = predict_sum(hand_floors(), c.parallel, c.threads, c.values, missing);
  ASSERT_TRUE(terms) << missing;
  EXPECT_EQ(missing, "");
  const auto near = [](double expected) { return std::abs(expected) * 1e-12; };
  EXPECT_NEAR(terms->chain_seconds, c.chain, near(c.chain));
  EXPECT_NEAR(terms->bandwidth_seconds, c.read, near(c.read));
  EXPECT_NEAR(terms->fork_join_seconds, c.fork_join, near(c.fork_join));
  EXPECT_NEAR(terms->combine_seconds, c.combine, near(c.combine));
  EXPECT_NEAR(terms->predicted_seconds, c.predicted, near(c.predicted));
  EXPECT_EQ(regime_name(terms->regime), regime_name(c.regime));
  EXPECT_EQ(terms->interpolated, c.interpolated);
}

INSTANTIATE_TEST_SUITE_P(
    HandFloors, PredictSum,
    ::testing::Values(
        // seq-sum: 10^8 additions x 2 ns, nothing else.
        SumCase{"seq_sum", false, 1, 100'000'000, 0.2, 0.0, 0.0, 0.0, 0.2,
                Regime::addition_bound, {}},
        // One thread: the chain (0.2 s) hides the read (8e8 B / 10 GB/s = 0.08 s);
        // + 1 us fork/join + one atomic addition of 2 ns.
        SumCase{"one_thread", true, 1, 100'000'000, 0.2, 0.08, 1e-6, 2e-9, 0.200001002,
                Regime::addition_bound, {}},
        // ceil(10^8 / 3) = 33,333,334 additions; bandwidth at 3 between 10 (t=1) and
        // 40 (t=4): 30 GB/s; fork/join between 1 and 8 us: 3 us.
        SumCase{"ceiling_and_interpolated", true, 3, 100'000'000, 0.066666668, 8e8 / 30e9, 3e-6,
                6e-9, 0.066666668 + 3e-6 + 6e-9, Regime::addition_bound,
                {"bandwidth", "fork/join"}},
        // Eight threads: 0.025 s of chain under 8e8 / 20 GB/s = 0.04 s of read.
        SumCase{"bandwidth_bound", true, 8, 100'000'000, 0.025, 0.04, 8e-6, 16e-9, 0.040008016,
                Regime::bandwidth_bound, {}},
        // Beyond the largest measured team the floors stay flat: 20 GB/s, 8 us.
        SumCase{"flat_beyond_the_ends", true, 12, 100'000'000, 8'333'334 * 2e-9, 0.04, 8e-6,
                24e-9, 0.040008024, Regime::bandwidth_bound, {"bandwidth", "fork/join"}},
        // A weak pass of 2 x 10^7: 10^7 additions (0.02 s), 1.6e8 B at 20 GB/s
        // (between 10 and 40) = 0.008 s, 2 us.
        SumCase{"weak_pass", true, 2, 20'000'000, 0.02, 0.008, 2e-6, 4e-9, 0.020002004,
                Regime::addition_bound, {"bandwidth", "fork/join"}},
        // 1000 values: 250 additions (0.5 us) and 8000 B (0.2 us) under a 4 us
        // region and 4 atomic additions.
        SumCase{"overhead_bound", true, 4, 1000, 5e-7, 2e-7, 4e-6, 8e-9, 4.508e-6,
                Regime::overhead_bound, {"fork/join"}}),
    [](const auto& info) { return std::string(info.param.name); });

struct MissingCase {
  const char* name;
  void (*remove)(MachineLimits&);
  bool parallel;
  const char* named;  // what the reason must name; empty: a prediction
};

class MissingProbe : public ::testing::TestWithParam<MissingCase> {};

TEST_P(MissingProbe, GivesNoPredictionAndSaysWhichFloor) {
  const MissingCase& c = GetParam();
  MachineLimits limits = hand_floors();
  c.remove(limits);
  std::string missing;
  const auto terms = predict_sum(limits, c.parallel, 4, 100'000'000, missing);
  if (std::string(c.named).empty()) {
    EXPECT_TRUE(terms) << missing;
    return;
  }
  EXPECT_FALSE(terms);
  EXPECT_NE(missing.find(c.named), std::string::npos) << missing;
}

INSTANTIATE_TEST_SUITE_P(
    Floors, MissingProbe,
    ::testing::Values(
        MissingCase{"no_chain", [](MachineLimits& l) { l.ns_per_addition.reset(); }, true,
                    "ns per addition"},
        MissingCase{"no_chain_sequential", [](MachineLimits& l) { l.ns_per_addition.reset(); },
                    false, "ns per addition"},
        MissingCase{"no_bandwidth", [](MachineLimits& l) { l.gb_per_s.clear(); }, true,
                    "read bandwidth"},
        MissingCase{"no_fork_join", [](MachineLimits& l) { l.fork_join_us.clear(); }, true,
                    "fork/join"},
        // seq-sum is the chain alone: it needs neither bandwidth nor regions.
        MissingCase{"sequential_needs_only_the_chain",
                    [](MachineLimits& l) {
                      l.gb_per_s.clear();
                      l.fork_join_us.clear();
                    },
                    false, ""}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(LimitAt, ReadsBetweenAndHoldsFlatBeyondTheMeasuredSizes) {
  const std::map<int, double> measured{{2, 10.0}, {6, 30.0}};
  struct Expected {
    int threads;
    double value;
    bool interpolated;
  };
  for (const auto& e : {Expected{1, 10.0, true}, Expected{2, 10.0, false}, Expected{3, 15.0, true},
                        Expected{5, 25.0, true}, Expected{6, 30.0, false},
                        Expected{9, 30.0, true}}) {
    const auto at = limit_at(measured, e.threads);
    ASSERT_TRUE(at) << e.threads;
    EXPECT_DOUBLE_EQ(at->value, e.value) << e.threads;
    EXPECT_EQ(at->interpolated, e.interpolated) << e.threads;
  }
  EXPECT_FALSE(limit_at({}, 3));
}

std::int64_t fixed_values(int) { return suite::kFixedSumValues; }
std::int64_t weak_values(int t) { return suite::weak_pass_size(t).value_or(0); }

TEST(RegimeChange, IsTheFirstTeamWhoseReadExceedsItsChain) {
  // 10^8 doubles: at t = 6 the chain (16,666,667 x 2 ns = 0.0333 s) still
  // exceeds the read (8e8 B at 30 GB/s, between 40 and 20, = 0.0267 s); at
  // t = 7 the read (8e8 / 25 GB/s = 0.032 s) exceeds the chain (0.0286 s).
  EXPECT_EQ(regime_change_threads(hand_floors(), fixed_values, 8), 7);
  EXPECT_EQ(regime_change_threads(hand_floors(), fixed_values, 6), std::nullopt);
  // Weak passes: the chain is 10^7 x 2 ns = 0.02 s at every t; the read of
  // t x 8 x 10^7 B is 0.016 s at t = 6 (30 GB/s) and 0.0224 s at 7 (25 GB/s).
  EXPECT_EQ(regime_change_threads(hand_floors(), weak_values, 8), 7);

  MachineLimits slow_memory = hand_floors();
  slow_memory.gb_per_s = {{1, 1.0}};  // 0.8 s of read against 0.2 s of chain
  EXPECT_EQ(regime_change_threads(slow_memory, fixed_values, 8), 1);
  MachineLimits no_bandwidth = hand_floors();
  no_bandwidth.gb_per_s.clear();
  EXPECT_EQ(regime_change_threads(no_bandwidth, fixed_values, 8), std::nullopt);
}

// Medians as derive_figures makes them: seq-sum 50 % slow, omp-sum at 8
// within 10 %, a barrier wait of 50 and of 5 barriers, a send of 30 us.
Figures hand_figures() {
  Measurements m;
  m[{Program::seq_sum, Quantity::time, 1}] = {0.3};
  m[{Program::omp_sum, Quantity::time, 8}] = {0.044};
  m[{Program::sweep_fixed, Quantity::time, 1}] = {0.21};
  m[{Program::sweep_fixed, Quantity::time, 7}] = {0.06};
  m[{Program::sweep_grow, Quantity::time, 2}] = {0.0201};
  for (const auto& [t, wait] : {std::pair{2, 100e-6}, std::pair{4, 20e-6}}) {
    m[{Program::sync_visibility, Quantity::barrier_longest, t}] = {wait};
    m[{Program::sync_visibility, Quantity::barrier_median, t}] = {wait / 2};
    m[{Program::sync_visibility, Quantity::execution, t}] = {0.001};
  }
  m[{Program::rank_total, Quantity::computation_longest, 1}] = {0.0007};
  m[{Program::rank_total, Quantity::computation_longest, 2}] = {0.0007};
  m[{Program::rank_total, Quantity::communication_longest, 2}] = {30e-6};
  return derive_figures(m);
}

const SumPoint* sum_of(const CostModel& model, Program program, int threads) {
  const auto it = std::ranges::find_if(model.sums, [&](const SumPoint& p) {
    return p.program == program && p.threads == threads;
  });
  return it == model.sums.end() ? nullptr : &*it;
}

TEST(BuildCostModel, PredictsEveryFamilyAndCallsOutTheLosses) {
  const CostModel model = build_cost_model(hand_figures(), hand_floors(), {});
  ASSERT_EQ(model.sums.size(), 5u);
  struct Expected {
    Program program;
    int threads;
    std::int64_t values;
    double ratio;
    bool loss;
    Regime regime;
  };
  // seq-sum 0.3 / 0.2; omp-sum 0.044 / 0.040008016; sweep-fixed at 7:
  // 0.06 / (0.032 + 7 us + 14 ns); sweep-grow's pass of 2 x 10^7.
  for (const auto& e : {Expected{Program::seq_sum, 1, 100'000'000, 1.5, true, Regime::addition_bound},
                        Expected{Program::omp_sum, 8, 100'000'000, 0.044 / 0.040008016, false,
                                 Regime::bandwidth_bound},
                        Expected{Program::sweep_fixed, 7, 100'000'000, 0.06 / 0.032007014, true,
                                 Regime::bandwidth_bound},
                        Expected{Program::sweep_grow, 2, 20'000'000, 0.0201 / 0.020002004, false,
                                 Regime::addition_bound}}) {
    const SumPoint* p = sum_of(model, e.program, e.threads);
    ASSERT_TRUE(p && p->terms) << suite::program_name(e.program) << " " << e.threads;
    EXPECT_EQ(p->values, e.values);
    ASSERT_TRUE(p->measured_over_predicted);
    EXPECT_NEAR(*p->measured_over_predicted, e.ratio, 1e-9);
    EXPECT_EQ(p->unexplained_loss, e.loss) << suite::program_name(e.program);
    EXPECT_EQ(p->terms->regime, e.regime) << suite::program_name(e.program);
  }
  EXPECT_EQ(model.fixed_regime_change, 7);
  EXPECT_EQ(model.largest_threads, 8);

  // The loss is called out in the family's table with the causes to check.
  const auto tables = cost_model_tables(model);
  const auto table = std::ranges::find_if(
      tables, [](const Table& t) { return t.title.find("sweep-fixed") != std::string::npos; });
  ASSERT_NE(table, tables.end());
  const auto loss_note = std::ranges::find_if(table->notes, [](const std::string& note) {
    return note.starts_with("UNEXPLAINED LOSS, more than 20% above the prediction, at t = 7 "
                            "(1.87x); check");
  });
  ASSERT_NE(loss_note, table->notes.end());
  for (const char* cause : {"placement", "NUMA", "interference", "frequency"}) {
    EXPECT_NE(loss_note->find(cause), std::string::npos) << cause;
  }
  // t = 7 used floors read between the measured team sizes: marked.
  const auto row = std::ranges::find_if(table->rows, [](const auto& r) { return r[0] == "7"; });
  ASSERT_NE(row, table->rows.end());
  EXPECT_EQ((*row)[3], "32.007*");
  EXPECT_EQ((*row)[5], "bandwidth-bound");
}

TEST(BuildCostModel, InARunWhoseRoundsDriftedALossIsNotMeaningful) {
  RoundDrift drift;
  drift.rounds = 5;
  drift.measurements = 6;
  drift.test = Friedman{6, 5, 24.0, 8e-05};
  drift.slowest_round = 3;
  drift.fastest_round = 1;
  drift.spread = 1.4;
  drift.drifted = true;
  const CostModel model = build_cost_model(hand_figures(), hand_floors(), {}, std::nullopt, drift);
  // sweep-fixed at t = 7 is 1.87x its prediction and seq-sum 1.5x: not losses now.
  for (const auto& [program, threads] :
       {std::pair{Program::sweep_fixed, 7}, std::pair{Program::seq_sum, 1}}) {
    const SumPoint* p = sum_of(model, program, threads);
    ASSERT_TRUE(p);
    EXPECT_FALSE(p->unexplained_loss) << suite::program_name(program);
    EXPECT_TRUE(p->ratio_not_meaningful) << suite::program_name(program);
  }
  // Within the prediction stays within it.
  EXPECT_FALSE(sum_of(model, Program::omp_sum, 8)->ratio_not_meaningful);
  const auto tables = cost_model_tables(model);
  const auto table = std::ranges::find_if(
      tables, [](const Table& t) { return t.title.find("sweep-fixed") != std::string::npos; });
  ASSERT_NE(table, tables.end());
  EXPECT_TRUE(std::ranges::none_of(table->notes, [](const std::string& note) {
    return note.starts_with("UNEXPLAINED LOSS");
  }));
  EXPECT_TRUE(std::ranges::any_of(table->notes, [](const std::string& note) {
    return note ==
           "measured/pred above 1.20 at t = 7 (1.87x) is not meaningful: the rounds drifted "
           "during the run (round 3 ran 1.40× slower than round 1), so a median mixes rounds "
           "at different speeds; see the timing verdict";
  }));
  const Json json = cost_model_json(model);
  EXPECT_EQ(json.at("sums").at(0).at("ratio_not_meaningful"), true);  // seq-sum
}

TEST(BuildCostModel, NamesTheCauseOfALongBarrierWait) {
  // 100 us at t = 2 is 50 barriers of 2 us; 20 us at t = 4 is 5 of 4 us.
  for (const std::optional<bool> disturbed : {std::optional<bool>{}, std::optional<bool>{false},
                                              std::optional<bool>{true}}) {
    const CostModel model = build_cost_model(hand_figures(), hand_floors(), {}, disturbed);
    ASSERT_EQ(model.barriers.size(), 2u);
    const BarrierPoint& long_wait = model.barriers[0];
    ASSERT_TRUE(long_wait.longest_over_barrier);
    EXPECT_DOUBLE_EQ(*long_wait.longest_over_barrier, 50.0);
    EXPECT_EQ(long_wait.cause.starts_with("interference"), disturbed.value_or(false));
    EXPECT_EQ(long_wait.cause.starts_with("team start-up skew"), !disturbed.value_or(false));
    EXPECT_DOUBLE_EQ(*model.barriers[1].longest_over_barrier, 5.0);
    EXPECT_EQ(model.barriers[1].cause, "");
  }
}

TEST(BuildCostModel, AMessageIsItsLatencyAndThePairsSetUp) {
  const CostModel model = build_cost_model(hand_figures(), hand_floors(), {});
  ASSERT_EQ(model.communication.size(), 1u);
  const MessagePoint& p = model.communication[0];
  // Half the first round trip (3 us) less the latency (0.5 us): 2.5 us of set-up.
  EXPECT_DOUBLE_EQ(*p.setup_us, 2.5);
  EXPECT_DOUBLE_EQ(*p.predicted_us, 3.0);
  EXPECT_DOUBLE_EQ(*p.measured_over_predicted, 10.0);
  EXPECT_NE(model.transport.find("shared memory on one host"), std::string::npos);
  EXPECT_NE(build_cost_model(hand_figures(), hand_floors(), {"srun", "--mpi=pmix"})
                .transport.find("as Slurm places the tasks (`srun --mpi=pmix`)"),
            std::string::npos);
  EXPECT_NE(build_cost_model(hand_figures(), hand_floors(), {"mpirun", "--hostfile", "H"})
                .transport.find("not known to the report: the launcher `mpirun --hostfile H`"),
            std::string::npos);

  // A probe that did not record its first exchange: the latency alone, said so.
  MachineLimits no_first = hand_floors();
  no_first.first_one_way_us.reset();
  const CostModel without = build_cost_model(hand_figures(), no_first, {});
  EXPECT_FALSE(without.communication[0].setup_us);
  EXPECT_DOUBLE_EQ(*without.communication[0].predicted_us, 0.5);
  EXPECT_TRUE(std::ranges::any_of(without.notes, [](const std::string& note) {
    return note.find("did not record its first exchange") != std::string::npos;
  }));
}

TEST(BuildCostModel, AMissingProbeLeavesItsPointsUnpredictedAndNamed) {
  MachineLimits limits = hand_floors();
  limits.gb_per_s.clear();
  const CostModel model = build_cost_model(hand_figures(), limits, {});
  // seq-sum needs only the chain; every parallel sum needs the bandwidth.
  EXPECT_TRUE(sum_of(model, Program::seq_sum, 1)->terms);
  const SumPoint* omp = sum_of(model, Program::omp_sum, 8);
  EXPECT_FALSE(omp->terms);
  EXPECT_FALSE(omp->measured_over_predicted);
  EXPECT_TRUE(std::ranges::any_of(model.notes, [](const std::string& note) {
    return note == "no prediction for some sums: bench-limits gave no read bandwidth";
  }));
  const Json json = cost_model_json(model);
  // The five sums of the figures (seq-sum, omp-sum at 8, sweep-fixed at 1
  // and 7, sweep-grow at 2), each listed, predicted or not.
  ASSERT_EQ(json.at("sums").size(), 5u);
  for (const Json& entry : json.at("sums")) {
    if (entry.at("program") == "seq-sum") {
      EXPECT_EQ(entry.at("regime"), "addition-bound");
    } else {
      EXPECT_TRUE(entry.at("regime").is_null()) << entry;
      EXPECT_NE(entry.at("missing").get<std::string>().find("read bandwidth"), std::string::npos);
    }
  }
}

TEST(CostModelJson, CarriesEveryTermAndReadsBackItsRegimes) {
  const CostModel model = build_cost_model(hand_figures(), hand_floors(), {});
  const Json results{{"model", cost_model_json(model)}};
  const Json& omp = results.at("model").at("sums").at(1);
  EXPECT_EQ(omp.at("program"), "omp-sum");
  EXPECT_EQ(omp.at("regime"), "bandwidth-bound");
  EXPECT_DOUBLE_EQ(omp.at("terms").at("bandwidth_seconds").get<double>(), 0.04);
  EXPECT_DOUBLE_EQ(omp.at("terms").at("fork_join_seconds").get<double>(), 8e-6);
  EXPECT_DOUBLE_EQ(omp.at("predicted_seconds").get<double>(), 0.040008016);
  EXPECT_EQ(results.at("model").at("regime_change_threads").at("fixed_values"), 7);

  const auto regimes = regimes_of(results);
  EXPECT_EQ(regimes.size(), 5u);
  EXPECT_EQ(regimes.at({"omp-sum", 8}), "bandwidth-bound");
  EXPECT_EQ(regimes.at({"sweep-grow", 2}), "addition-bound");
  EXPECT_TRUE(regimes_of(Json{{"samples", Json::array()}}).empty());

  // Memory four times faster: omp-sum at 8 becomes bound by its chain.
  MachineLimits fast = hand_floors();
  for (auto& [t, gb] : fast.gb_per_s) {
    gb *= 4.0;
  }
  const auto faster = regimes_of(Json{{"model", cost_model_json(build_cost_model(hand_figures(), fast, {}))}});
  EXPECT_EQ(regime_changes(regimes, faster),
            (std::vector<std::string>{"omp-sum t=8: bandwidth-bound -> addition-bound",
                                      "sweep-fixed t=7: bandwidth-bound -> addition-bound"}));
  EXPECT_TRUE(regime_changes(regimes, regimes).empty());
}

TEST(PredictedSpeedups, FollowTheModelAndMarkInterpolatedTeams) {
  const auto points = predicted_speedups(hand_floors(), 8);
  ASSERT_EQ(points.size(), 8u);
  // T(1) = 0.200001002 s; T(8) = 0.040008016 s.
  EXPECT_DOUBLE_EQ(points[0].speedup, 1.0);
  EXPECT_NEAR(points[7].speedup, 0.200001002 / 0.040008016, 1e-12);
  EXPECT_FALSE(points[0].interpolated);
  EXPECT_TRUE(points[2].interpolated);  // t = 3
  EXPECT_TRUE(points[3].interpolated);  // t = 4: the bandwidth measured, fork/join not
  EXPECT_FALSE(points[7].interpolated);
  MachineLimits none = hand_floors();
  none.ns_per_addition.reset();
  EXPECT_TRUE(predicted_speedups(none, 8).empty());
}

// ---- The team-start term ------------------------------------------------------

// hand_floors() with a fresh process's first region measured at 1, 2 and 8
// threads: 3, 300 and 508 us. Less the warm fork/join (1 us per thread,
// measured at 1 and 8, read between), the excess is 2 us at 1 (measured),
// 298 us at 2 (the fork/join read between) and 500 us at 8 (measured).
MachineLimits team_start_floors() {
  MachineLimits limits = hand_floors();
  limits.team_start_us = {{1, 3.0}, {2, 300.0}, {8, 508.0}};
  return limits;
}

struct TeamStartCase {
  const char* name;
  TeamStart start;
  int threads;
  std::int64_t values;
  double team_start_seconds;  // worked by hand from team_start_floors()
  double predicted;           // the warm prediction plus the term
  std::vector<std::string> interpolated;
};

class TeamStartTerm : public ::testing::TestWithParam<TeamStartCase> {};

TEST_P(TeamStartTerm, IsTheHandComputedExcessOverAWarmFork) {
  const TeamStartCase& c = GetParam();
  std::string missing;
  const auto terms =
      predict_sum(team_start_floors(), true, c.threads, c.values, missing, c.start);
  ASSERT_TRUE(terms) << missing;
  EXPECT_NEAR(terms->team_start_seconds, c.team_start_seconds, 1e-15);
  EXPECT_NEAR(terms->predicted_seconds, c.predicted, 1e-15);
  EXPECT_EQ(terms->interpolated, c.interpolated);
  // The other terms are the warm team's.
  const auto warm = predict_sum(team_start_floors(), true, c.threads, c.values, missing);
  ASSERT_TRUE(warm);
  EXPECT_EQ(warm->team_start_seconds, 0.0);
  EXPECT_EQ(terms->fork_join_seconds, warm->fork_join_seconds);
  EXPECT_EQ(terms->bandwidth_seconds, warm->bandwidth_seconds);
}

INSTANTIATE_TEST_SUITE_P(
    HandFloors, TeamStartTerm,
    ::testing::Values(
        // omp-sum at 8: 508 - 8 = 500 us on top of 0.040008016 s.
        TeamStartCase{"fresh_at_eight", TeamStart::fresh, 8, 100'000'000, 500e-6,
                      0.040008016 + 500e-6, {}},
        // A team of one: 3 - 1 = 2 us, fresh or as a sweep's first pass.
        TeamStartCase{"fresh_at_one", TeamStart::fresh, 1, 100'000'000, 2e-6,
                      0.200001002 + 2e-6, {}},
        TeamStartCase{"first_pass", TeamStart::grown, 1, 100'000'000, 2e-6,
                      0.200001002 + 2e-6, {}},
        // sweep-grow's pass at 2 adds one thread to the pass at 1: 298 - 2 us.
        TeamStartCase{"grown_to_two", TeamStart::grown, 2, 20'000'000, 296e-6,
                      0.020002004 + 296e-6, {"bandwidth", "fork/join", "team start"}},
        // sweep-fixed's pass at 8 after 7: 500 us less the excess at 7, the
        // first region read between 300 (t=2) and 508 (t=8), 473 1/3 us,
        // less 7 us: 500 - 466 1/3 = 33 2/3 us.
        TeamStartCase{"grown_to_eight", TeamStart::grown, 8, 100'000'000,
                      (500.0 - (300.0 + 5.0 * 208.0 / 6.0 - 7.0)) / 1e6,
                      0.040008016 + (500.0 - (300.0 + 5.0 * 208.0 / 6.0 - 7.0)) / 1e6,
                      {"team start"}}),
    [](const auto& info) { return std::string(info.param.name); });

// A sweep's passes 1 .. 8 start one thread each; between them they start
// what one fresh process of 8 starts.
TEST(TeamStartTerm, ThePassesOfASweepAddUpToOneFreshStart) {
  const MachineLimits limits = team_start_floors();
  double passes = 0.0;
  std::string missing;
  for (int t = 1; t <= 8; ++t) {
    passes += predict_sum(limits, true, t, 100'000'000, missing, TeamStart::grown)
                  ->team_start_seconds;
  }
  const auto fresh = predict_sum(limits, true, 8, 100'000'000, missing, TeamStart::fresh);
  EXPECT_NEAR(passes, fresh->team_start_seconds, 1e-15);
  EXPECT_NEAR(passes, 500e-6, 1e-15);
}

// A first region no slower than a warm one, or a pass whose excess falls
// below the pass before, adds nothing; never a negative term.
TEST(TeamStartTerm, IsNeverBelowZero) {
  MachineLimits limits = hand_floors();
  limits.team_start_us = {{1, 0.5}, {2, 300.0}, {4, 250.0}};
  std::string missing;
  EXPECT_EQ(predict_sum(limits, true, 1, 1000, missing, TeamStart::fresh)->team_start_seconds,
            0.0);
  // Excess at 3: (300 + 250) / 2 - 3 = 272 us; at 4: 250 - 4 = 246 us.
  EXPECT_EQ(predict_sum(limits, true, 4, 1000, missing, TeamStart::grown)->team_start_seconds,
            0.0);
  EXPECT_EQ(team_start_excess_us(limits, 0)->value, 0.0);
  EXPECT_EQ(team_start_excess_us(limits, 1)->value, 0.0);
}

TEST(TeamStartTerm, OmpSumStartsFreshTheSweepsGrowAndSeqSumStartsNothing) {
  EXPECT_EQ(team_start_of(Program::omp_sum), TeamStart::fresh);
  EXPECT_EQ(team_start_of(Program::sweep_fixed), TeamStart::grown);
  EXPECT_EQ(team_start_of(Program::sweep_grow), TeamStart::grown);
  EXPECT_EQ(team_start_of(Program::seq_sum), TeamStart::warm);
}

// The whole model with the team-start figures: omp-sum at 8 carries its
// process's team start, the sweeps their passes', the barrier cause quotes
// the figure at its team, and the notes say what the term is; without the
// figures the term is 0 and a note says why.
TEST(BuildCostModel, AddsTheTeamStartWhereARegionStartsThreads) {
  const CostModel model = build_cost_model(hand_figures(), team_start_floors(), {});
  const SumPoint* omp = sum_of(model, Program::omp_sum, 8);
  ASSERT_TRUE(omp && omp->terms);
  EXPECT_NEAR(omp->terms->team_start_seconds, 500e-6, 1e-15);
  EXPECT_NEAR(*omp->measured_over_predicted, 0.044 / (0.040008016 + 500e-6), 1e-9);
  EXPECT_EQ(sum_of(model, Program::seq_sum, 1)->terms->team_start_seconds, 0.0);
  EXPECT_NEAR(sum_of(model, Program::sweep_grow, 2)->terms->team_start_seconds, 296e-6, 1e-15);
  EXPECT_NEAR(sum_of(model, Program::sweep_fixed, 1)->terms->team_start_seconds, 2e-6, 1e-15);

  ASSERT_EQ(model.barriers.size(), 2u);
  ASSERT_TRUE(model.barriers[0].team_start_us);
  EXPECT_DOUBLE_EQ(model.barriers[0].team_start_us->value, 298.0);
  EXPECT_EQ(model.barriers[0].cause,
            "team start-up skew (the first barrier of a fresh team: a fresh process's first "
            "region of 2 threads costs 298.0 µs more than a warm fork/join, read between "
            "measured team sizes)");
  const auto has_note = [](const CostModel& m, std::string_view start) {
    return std::ranges::any_of(m.notes, [start](const std::string& n) { return n.starts_with(start); });
  };
  EXPECT_TRUE(has_note(model, "first region of a fresh process measured at t = 1,2,8"));
  EXPECT_TRUE(has_note(model, "team-start term: omp-sum's region is its process's first"));

  const CostModel without = build_cost_model(hand_figures(), hand_floors(), {});
  EXPECT_EQ(sum_of(without, Program::omp_sum, 8)->terms->team_start_seconds, 0.0);
  EXPECT_TRUE(has_note(without, "no team-start term: limits-team-start gave no first-region"));
  EXPECT_EQ(without.barriers[0].cause, "team start-up skew (the first barrier of a fresh team)");
}

// The term where the terms are shown: its own column of each sum family's
// table, with a note saying what it is, and a field of results.json beside
// the other terms, with how the program starts its team.
TEST(TeamStartTerm, IsShownInTheTablesAndCarriedInTheJson) {
  const CostModel model = build_cost_model(hand_figures(), team_start_floors(), {});
  const auto tables = cost_model_tables(model);
  const auto table_of = [&tables](std::string_view program) {
    return std::ranges::find_if(tables, [program](const Table& t) {
      return t.title == fmt::format("Cost model: {} against its predicted floor", program);
    });
  };
  const auto omp = table_of("omp-sum");
  ASSERT_NE(omp, tables.end());
  ASSERT_EQ(omp->columns.size(), 11u);
  EXPECT_EQ(omp->columns.back().header, "team start µs");
  ASSERT_EQ(omp->rows.size(), 1u);
  EXPECT_EQ(omp->rows[0].back(), "500.000");
  EXPECT_EQ(omp->rows[0][3], "40.508");  // predicted ms, the term in it
  EXPECT_TRUE(std::ranges::any_of(omp->notes, [](const std::string& n) {
    return n.starts_with("+ team start: omp-sum's region is its process's first");
  }));
  const auto grow = table_of("sweep-grow");
  ASSERT_NE(grow, tables.end());
  EXPECT_EQ(grow->rows.at(0).back(), "296.000");
  EXPECT_TRUE(std::ranges::any_of(grow->notes, [](const std::string& n) {
    return n.starts_with("+ team start: the pass at t reuses the t - 1 threads");
  }));

  const Json json = cost_model_json(model);
  const Json& sums = json.at("sums");
  const auto entry = [&sums](std::string_view program) {
    return *std::ranges::find_if(sums, [program](const Json& e) { return e.at("program") == program; });
  };
  EXPECT_DOUBLE_EQ(entry("omp-sum").at("terms").at("team_start_seconds").get<double>(), 500e-6);
  EXPECT_EQ(entry("omp-sum").at("team_start"), "fresh");
  EXPECT_EQ(entry("sweep-grow").at("team_start"), "grown");
  EXPECT_EQ(entry("seq-sum").at("team_start"), "warm");
  EXPECT_EQ(entry("seq-sum").at("terms").at("team_start_seconds"), 0.0);
  EXPECT_DOUBLE_EQ(json.at("barriers").at(0).at("team_start_excess_us").get<double>(), 298.0);
  EXPECT_EQ(json.at("barriers").at(0).at("team_start_interpolated"), true);
}

}  // namespace
