// The cost model on hand-made floors: each term, the regime it names, a
// floor read between and beyond the team sizes measured, a missing probe,
// the t where the read overtakes the chain, the causes of a long barrier
// wait, the messages' set-up, and the regimes as results.json carries them.

#include <gtest/gtest.h>

#include <fmt/format.h>

#include <algorithm>
#include <cmath>
#include <map>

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

  // The loss is called out under the family's table by its points; the
  // causes to check are one glossary word, said once though seq-sum's table
  // calls out a loss too.
  const auto tables = cost_model_tables(model);
  const auto table = std::ranges::find_if(
      tables, [](const Table& t) { return t.title.find("sweep-fixed") != std::string::npos; });
  ASSERT_NE(table, tables.end());
  EXPECT_EQ(std::ranges::count(table->notes, std::string("UNEXPLAINED LOSS at t = 7 (1.87x)")), 1)
      << ::testing::PrintToString(table->notes);
  EXPECT_EQ(std::ranges::count(tables.front().notes, std::string("UNEXPLAINED LOSS at t = 1 (1.50x)")),
            1);
  const Table glossary = glossary_table(tables);
  const auto loss = std::ranges::find_if(
      glossary.rows, [](const auto& row) { return row.front() == "UNEXPLAINED LOSS"; });
  ASSERT_NE(loss, glossary.rows.end());
  for (const char* cause : {"more than 20 % above", "placement", "NUMA", "interference", "frequency"}) {
    EXPECT_NE(loss->back().find(cause), std::string::npos) << cause;
  }
  // t = 7 used floors read between the measured team sizes: flagged in a
  // column of its own, the prediction's cell a number alone.
  const auto row = std::ranges::find_if(table->rows, [](const auto& r) { return r[0] == "7"; });
  ASSERT_NE(row, table->rows.end());
  EXPECT_EQ(table->columns[4].header, "predicted ms");
  EXPECT_EQ((*row)[4], "32.0");
  EXPECT_EQ((*row)[6], "bandwidth-bound");
  EXPECT_EQ(table->columns.back().header, "probe figures");
  EXPECT_EQ(row->back(), "interpolated");
}

// Four family tables, the barrier's and the message's: what they share
// (the prediction's formula, the terms, the loss advice) is said once, as a
// glossary word every table that uses it names with the same meaning, and
// no note stands under two tables.
TEST(ModelTables, SayEachWordOnceAndNoNoteTwice) {
  const CostModel model = build_cost_model(hand_figures(), hand_floors(), {});
  const auto tables = cost_model_tables(model);
  ASSERT_EQ(tables.size(), 6u);
  std::map<std::string, std::string> meanings;
  std::map<std::string, std::string> note_tables;
  for (const Table& table : tables) {
    for (const GlossaryEntry& entry : table.glossary) {
      const auto [known, added] = meanings.emplace(entry.term, entry.meaning);
      EXPECT_EQ(known->second, entry.meaning) << entry.term << " in " << table.title;
    }
    for (const std::string& note : table.notes) {
      const auto [first, added] = note_tables.emplace(note, table.title);
      EXPECT_TRUE(added) << note << "\nunder " << first->second << " and " << table.title;
      // A formula is the glossary's, not a note's.
      EXPECT_EQ(note.find("predicted ="), std::string::npos) << note;
    }
  }
  // The prediction of a sum, its terms and the loss advice: one row each at
  // the end, though four tables name them.
  const Table glossary = glossary_table(tables);
  for (const char* word : {"predicted, a sum", "chain", "measured / predicted", "UNEXPLAINED LOSS"}) {
    EXPECT_EQ(std::ranges::count_if(glossary.rows, [word](const auto& row) { return row.front() == word; }),
              1)
        << word;
  }
  int naming_the_formula = 0;
  for (const Table& table : tables) {
    naming_the_formula += static_cast<int>(
        std::ranges::count(table.glossary, std::string("predicted, a sum"), &GlossaryEntry::term));
  }
  EXPECT_EQ(naming_the_formula, 4);
  // omp-sum and sweep-fixed sum the same 10^8 doubles: where the read
  // overtakes the chain is said under the first of them only.
  EXPECT_EQ(note_tables.at("10^8 doubles (omp-sum, sweep-fixed): the read term overtakes the chain "
                           "term at t = 7"),
            "Cost model: omp-sum of 10^8 doubles against its floor and its prediction");
}

// Each word's meaning fills in the thresholds that decide it, and no two
// words share a term: a shared term would print one meaning for both.
TEST(ModelWords, EachTermOnceWithItsThresholdsFilledIn) {
  std::map<std::string, int> terms;
  for (int i = 0; i <= static_cast<int>(ModelWord::departure_skew); ++i) {
    const GlossaryEntry entry = glossary_entry(static_cast<ModelWord>(i));
    EXPECT_FALSE(entry.term.empty()) << i;
    EXPECT_EQ(entry.meaning.find_first_of("{}"), std::string::npos) << entry.meaning;
    EXPECT_EQ(++terms[entry.term], 1) << entry.term;
  }
  const auto meaning = [](ModelWord word) { return glossary_entry(word).meaning; };
  EXPECT_NE(meaning(ModelWord::unexplained_loss).find("more than 20 % above"), std::string::npos);
  EXPECT_NE(meaning(ModelWord::longest_over_barrier).find("more than 10x"), std::string::npos);
  EXPECT_NE(meaning(ModelWord::departure_skew).find("above 1.2x the prediction"), std::string::npos);
  EXPECT_NE(meaning(ModelWord::unstable_floor).find("more than 20 %"), std::string::npos);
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
           "measured / predicted not meaningful at t = 7 (1.87x): round 3 ran 1.40x slower than "
           "round 1";
  })) << ::testing::PrintToString(table->notes);
  EXPECT_EQ(std::ranges::count(table->glossary, std::string("not meaningful"), &GlossaryEntry::term),
            1);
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

TEST(BuildCostModel, AMessageIsItsLatencyThePairsSetUpAndTheOrderedReceiver) {
  const CostModel model = build_cost_model(hand_figures(), hand_floors(), {});
  ASSERT_EQ(model.communication.size(), 1u);
  const MessagePoint& p = model.communication[0];
  // Half the first round trip (3 us) less the latency (0.5 us): 2.5 us of
  // set-up; without limits-init-spread the receiver takes its one message at
  // latency + set-up, 3 us, and no spread is added: 6 us against 30.
  EXPECT_DOUBLE_EQ(*p.setup_us, 2.5);
  EXPECT_DOUBLE_EQ(*p.ordered_receiver_us, 3.0);
  EXPECT_FALSE(p.init_spread_us);
  EXPECT_DOUBLE_EQ(*p.predicted_us, 6.0);
  EXPECT_DOUBLE_EQ(*p.measured_over_predicted, 5.0);
  EXPECT_TRUE(std::ranges::any_of(model.notes, [](const std::string& note) {
    return note.find("without the departure spread") != std::string::npos;
  }));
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
  // The latency, and the one message ahead of it taken at the latency.
  EXPECT_DOUBLE_EQ(*without.communication[0].predicted_us, 1.0);
  EXPECT_TRUE(std::ranges::any_of(without.notes, [](const std::string& note) {
    return note.find("did not record its first exchange") != std::string::npos;
  }));
}

// rank-total's longest send at P ranks, worked by hand from hand_floors()
// (latency 0.5 us, set-up 2.5 us: one message 3 us) and, where given,
// limits-init-spread's figures at its world.
struct MessageCase {
  const char* name;
  std::map<int, double> ordered_send_us;
  std::map<int, double> init_spread_us;
  int ranks;
  double per_message_us, ordered_receiver_us;
  std::optional<double> init_spread_us_at_p;
  bool interpolated;
  double predicted_us;
  const char* source;
};

void PrintTo(const MessageCase& c, std::ostream* os) { *os << c.name; }

class PredictMessage : public ::testing::TestWithParam<MessageCase> {};

TEST_P(PredictMessage, AddsEachTermWorkedByHand) {
  const MessageCase& c = GetParam();
  MachineLimits limits = hand_floors();
  limits.ordered_send_us = c.ordered_send_us;
  limits.init_spread_us = c.init_spread_us;
  const MessagePoint p = predict_message(limits, c.ranks, 200e-6);
  EXPECT_EQ(p.ranks, c.ranks);
  EXPECT_DOUBLE_EQ(*p.setup_us, 2.5);
  ASSERT_TRUE(p.per_message_us && p.ordered_receiver_us && p.predicted_us);
  EXPECT_DOUBLE_EQ(*p.per_message_us, c.per_message_us);
  EXPECT_EQ(p.per_message_source, c.source);
  EXPECT_DOUBLE_EQ(*p.ordered_receiver_us, c.ordered_receiver_us);
  EXPECT_EQ(p.init_spread_us.has_value(), c.init_spread_us_at_p.has_value());
  if (c.init_spread_us_at_p) {
    EXPECT_DOUBLE_EQ(*p.init_spread_us, *c.init_spread_us_at_p);
  }
  EXPECT_EQ(p.init_spread_interpolated, c.interpolated);
  // The spread bounds the wait; it is not a term of the prediction.
  EXPECT_DOUBLE_EQ(*p.predicted_us, c.predicted_us);
  EXPECT_DOUBLE_EQ(*p.measured_over_predicted, 200.0 / c.predicted_us);
  EXPECT_EQ(p.with_spread_us.has_value(), c.init_spread_us_at_p.has_value());
  if (c.init_spread_us_at_p) {
    EXPECT_DOUBLE_EQ(*p.with_spread_us, c.predicted_us + *c.init_spread_us_at_p);
  }
}

// The pattern's longest first-round send of 17 us at 8 ranks is one message
// (3 us) and 7 more at (17 - 3) / 7 = 2 us each; the spread of 70 us at 8
// ranks is read linearly from 0 at one rank below it, flat above it.
INSTANTIATE_TEST_SUITE_P(
    Worlds, PredictMessage,
    ::testing::Values(
        MessageCase{"no_probe_two", {}, {}, 2, 3.0, 3.0, std::nullopt, false, 6.0,
                    "latency + set-up"},
        MessageCase{"no_probe_four", {}, {}, 4, 3.0, 9.0, std::nullopt, false, 12.0,
                    "latency + set-up"},
        // At the probe's own world: its longest send.
        MessageCase{"at_the_probe", {{8, 17.0}}, {{8, 70.0}}, 8, 2.0, 14.0, 70.0, false, 17.0,
                    "ordered pattern at P=8"},
        MessageCase{"below_the_probe", {{8, 17.0}}, {{8, 70.0}}, 4, 2.0, 6.0, 30.0, true, 9.0,
                    "ordered pattern at P=8"},
        MessageCase{"above_the_probe", {{8, 17.0}}, {{8, 70.0}}, 15, 2.0, 28.0, 70.0, true,
                    31.0, "ordered pattern at P=8"},
        // The largest world measured is the one used.
        MessageCase{"largest_world", {{4, 100.0}, {8, 17.0}}, {{8, 0.0}}, 8, 2.0, 14.0, 0.0,
                    false, 17.0, "ordered pattern at P=8"},
        // A pattern faster than one message adds nothing per message.
        MessageCase{"pattern_below_one_message", {{4, 2.0}}, {}, 4, 0.0, 0.0, std::nullopt,
                    false, 3.0, "ordered pattern at P=4"}),
    [](const ::testing::TestParamInfo<MessageCase>& info) { return info.param.name; });

// A send above the prediction is put down to the ranks' departure skew while
// it stays within the prediction plus the spread; beyond, nothing measured
// explains it. One message 3 us, ordered pattern 17 us at 8 ranks: at P = 8
// predicted 17 us, with the spread of 70 us 87 us.
struct SendCause {
  const char* name;
  double send_us;
  std::map<int, double> init_spread_us;
  const char* cause;
  bool unexplained;
};

class MessageCause : public ::testing::TestWithParam<SendCause> {};

TEST_P(MessageCause, IsTheDepartureSkewWithinItsBoundAndNothingBeyond) {
  const SendCause& c = GetParam();
  MachineLimits limits = hand_floors();
  limits.ordered_send_us = {{8, 17.0}};
  limits.init_spread_us = c.init_spread_us;
  const MessagePoint p = predict_message(limits, 8, c.send_us * 1e-6);
  EXPECT_EQ(p.cause, c.cause);
  EXPECT_EQ(p.unexplained_loss, c.unexplained);
}

INSTANTIATE_TEST_SUITE_P(
    Sends, MessageCause,
    ::testing::Values(SendCause{"as_predicted", 18.0, {{8, 70.0}}, "", false},
                      SendCause{"within_the_spread", 60.0, {{8, 70.0}}, "departure skew", false},
                      // 1.2 x 87 us = 104.4 us
                      SendCause{"at_the_bound", 104.0, {{8, 70.0}}, "departure skew", false},
                      SendCause{"beyond_the_bound", 110.0, {{8, 70.0}}, "", true},
                      SendCause{"no_spread_measured", 60.0, {}, "", true}),
    [](const auto& info) { return std::string(info.param.name); });

// The terms as the communication table and results.json show them: rank-total
// at two ranks (30 us) against a pattern of 17 us and a spread of 70 us at 8.
TEST(BuildCostModel, ShowsTheMessageTermsInTheTableAndTheJson) {
  MachineLimits limits = hand_floors();
  limits.ordered_send_us = {{8, 17.0}};
  limits.init_spread_us = {{8, 70.0}};
  const CostModel model = build_cost_model(hand_figures(), limits, {});
  const auto tables = cost_model_tables(model);
  const auto table = std::ranges::find_if(
      tables, [](const Table& t) { return t.title.find("longest send") != std::string::npos; });
  ASSERT_NE(table, tables.end());
  std::vector<std::string> headers;
  for (const Column& column : table->columns) {
    headers.push_back(column.header);
  }
  EXPECT_EQ(headers, (std::vector<std::string>{"P", "longest send µs", "latency µs", "set-up µs",
                                               "ordered recv µs", "predicted µs",
                                               "measured / predicted", "init spread µs", "cause",
                                               "probe figures"}));
  ASSERT_EQ(table->rows.size(), 1u);
  // 0.5 us of latency, 2.5 of set-up, 1 x 2 us per message: 5 predicted;
  // 70 / 7 us of spread at two ranks, read in between. 30 us against 5
  // predicted and 15 with the spread: nothing measured explains it.
  EXPECT_EQ(table->rows[0], (std::vector<std::string>{"2", "30", "0.500", "2.50", "2.00", "5.00",
                                                      "6.00", "10.0", "UNEXPLAINED",
                                                      "interpolated"}));
  EXPECT_TRUE(std::ranges::any_of(table->notes, [](const std::string& note) {
    return note == "ordered recv: 2.00 µs per message, from the ordered pattern at P=8";
  })) << ::testing::PrintToString(table->notes);

  const Json entry = cost_model_json(model).at("communication").at(0);
  EXPECT_EQ(entry.at("ranks"), 2);
  EXPECT_DOUBLE_EQ(entry.at("per_message_us").get<double>(), 2.0);
  EXPECT_EQ(entry.at("per_message_source"), "ordered pattern at P=8");
  EXPECT_DOUBLE_EQ(entry.at("ordered_receiver_us").get<double>(), 2.0);
  EXPECT_DOUBLE_EQ(entry.at("init_spread_us").get<double>(), 10.0);
  EXPECT_EQ(entry.at("init_spread_interpolated"), true);
  EXPECT_DOUBLE_EQ(entry.at("predicted_seconds").get<double>(), 5e-6);
  EXPECT_DOUBLE_EQ(entry.at("with_spread_seconds").get<double>(), 15e-6);
  EXPECT_EQ(entry.at("unexplained_loss"), true);
  EXPECT_DOUBLE_EQ(entry.at("setup_us").get<double>(), 2.5);
}

TEST(PredictMessage, WithoutALatencyHasNoTermsAndNoPrediction) {
  MachineLimits limits = hand_floors();
  limits.latency_us.reset();
  limits.ordered_send_us = {{8, 17.0}};
  limits.init_spread_us = {{8, 70.0}};
  const MessagePoint p = predict_message(limits, 8, 1e-4);
  EXPECT_FALSE(p.ordered_receiver_us);
  EXPECT_FALSE(p.init_spread_us);
  EXPECT_FALSE(p.predicted_us);
  EXPECT_FALSE(p.measured_over_predicted);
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

// ---- The two read ceilings -----------------------------------------------------

struct CeilingCase {
  const char* name;
  double measured, all_stream, one_stream;
  ReadCeiling expected;
};

class BoundingRead : public ::testing::TestWithParam<CeilingCase> {};

TEST_P(BoundingRead, IsTheCeilingNearerByRatio) {
  const CeilingCase& c = GetParam();
  EXPECT_EQ(read_ceiling_name(bounding_read(c.measured, c.all_stream, c.one_stream)),
            read_ceiling_name(c.expected));
}

// Reads of 1 s at all streams and 4 s at one stream per thread meet at their
// geometric mean, 2 s; the arithmetic mean, 2.5 s, is not the boundary.
INSTANTIATE_TEST_SUITE_P(
    HandPoints, BoundingRead,
    ::testing::Values(
        CeilingCase{"below_both", 0.5, 1.0, 4.0, ReadCeiling::all_streams},
        CeilingCase{"at_the_all_stream_read", 1.0, 1.0, 4.0, ReadCeiling::all_streams},
        CeilingCase{"just_below_the_geometric_mean", 1.99, 1.0, 4.0, ReadCeiling::all_streams},
        // 2^2 = 1 x 4 exactly: a tie is the machine's ceiling.
        CeilingCase{"at_the_geometric_mean", 2.0, 1.0, 4.0, ReadCeiling::all_streams},
        // 4 / 2.2 = 1.82 is nearer than 2.2 / 1, though 2.2 is nearer 1 than 4 in seconds.
        CeilingCase{"below_the_midpoint_yet_nearer_one_stream", 2.2, 1.0, 4.0,
                    ReadCeiling::one_stream},
        CeilingCase{"at_the_one_stream_read", 4.0, 1.0, 4.0, ReadCeiling::one_stream},
        CeilingCase{"far_above_both", 40.0, 1.0, 4.0, ReadCeiling::one_stream},
        // The ceilings coincide, or one stream reads faster: nothing to tell apart.
        CeilingCase{"equal_ceilings", 40.0, 1.0, 1.0, ReadCeiling::all_streams},
        CeilingCase{"one_stream_faster", 40.0, 1.0, 0.5, ReadCeiling::all_streams}),
    [](const auto& info) { return std::string(info.param.name); });

// hand_floors() with a one-stream read of 8, 20 and 10 GB/s at 1, 4 and 8
// threads (12 GB/s at t = 2, read between).
MachineLimits with_one_stream() {
  MachineLimits limits = hand_floors();
  limits.one_stream_gb_per_s = {{1, 8.0}, {4, 20.0}, {8, 10.0}};
  return limits;
}

struct OneStreamCase {
  const char* name;
  Program program;
  int threads;
  double median;
  // Worked by hand from with_one_stream(), in seconds.
  std::optional<double> one_stream_seconds;
  bool interpolated;
  std::optional<ReadCeiling> ceiling;
  std::optional<double> over_one_stream;
  bool one_stream_bound, explains_loss, unexplained_loss;
};

class OneStreamPoint : public ::testing::TestWithParam<OneStreamCase> {};

TEST_P(OneStreamPoint, SaysWhichReadCeilingBoundsTheSum) {
  const OneStreamCase& c = GetParam();
  Measurements m;
  m[{c.program, Quantity::time, c.threads}] = {c.median};
  const CostModel model = build_cost_model(derive_figures(m), with_one_stream(), {});
  const SumPoint* p = sum_of(model, c.program, c.threads);
  ASSERT_TRUE(p && p->terms);
  ASSERT_EQ(p->terms->one_stream_seconds.has_value(), c.one_stream_seconds.has_value());
  if (c.one_stream_seconds) {
    EXPECT_NEAR(*p->terms->one_stream_seconds, *c.one_stream_seconds, 1e-15);
  }
  EXPECT_EQ(p->terms->one_stream_interpolated, c.interpolated);
  ASSERT_EQ(p->read_ceiling.has_value(), c.ceiling.has_value());
  if (c.ceiling) {
    EXPECT_EQ(*p->read_ceiling, *c.ceiling);
  }
  ASSERT_EQ(p->measured_over_one_stream.has_value(), c.over_one_stream.has_value());
  if (c.over_one_stream) {
    EXPECT_NEAR(*p->measured_over_one_stream, *c.over_one_stream, 1e-9);
  }
  EXPECT_EQ(p->one_stream_bound, c.one_stream_bound);
  EXPECT_EQ(p->one_stream_explains_loss, c.explains_loss);
  EXPECT_EQ(p->unexplained_loss, c.unexplained_loss);
}

// omp-sum at t = 8: chain 1.25e7 x 2 ns = 0.025 s, all-stream read 8e8 B at
// 20 GB/s = 0.04 s, one-stream read at 10 GB/s = 0.08 s, fork/join 8 us,
// combine 16 ns; the two reads meet at sqrt(0.04 x 0.08) = 0.0566 s, and the
// one-stream prediction is 0.080008016 s.
INSTANTIATE_TEST_SUITE_P(
    HandPoints, OneStreamPoint,
    ::testing::Values(
        // 0.044 s: 1.10x the all-stream prediction, nearer its read.
        OneStreamCase{"near_the_all_stream_read", Program::omp_sum, 8, 0.044, 0.08, false,
                      ReadCeiling::all_streams, 0.044 / 0.080008016, false, false, false},
        // 0.084 s: 2.10x the all-stream prediction but 1.05x the one-stream one.
        OneStreamCase{"one_stream_explains_the_gap", Program::omp_sum, 8, 0.084, 0.08, false,
                      ReadCeiling::one_stream, 0.084 / 0.080008016, true, true, false},
        // 0.2 s: nearer the one-stream read, but 2.50x even its prediction:
        // not bound by it, and still a loss.
        OneStreamCase{"a_loss_beyond_one_stream", Program::omp_sum, 8, 0.2, 0.08, false,
                      ReadCeiling::one_stream, 0.2 / 0.080008016, false, false, true},
        // 0.097 s: 1.21x the one-stream prediction, just past the ratio.
        OneStreamCase{"just_past_the_one_stream_prediction", Program::omp_sum, 8, 0.097, 0.08,
                      false, ReadCeiling::one_stream, 0.097 / 0.080008016, false, false, true},
        // 0.096 s: 1.1999x, within it.
        OneStreamCase{"just_within_the_one_stream_prediction", Program::omp_sum, 8, 0.096, 0.08,
                      false, ReadCeiling::one_stream, 0.096 / 0.080008016, true, true, false},
        // t = 1: the chain (0.2 s) outlasts the one-stream read (8e8 / 8 GB/s =
        // 0.1 s): the median matches one stream, but the additions bound it.
        // The one-stream prediction is 1 us + 0.2 s + 2 ns.
        OneStreamCase{"chain_longer_than_the_one_stream_read", Program::omp_sum, 1, 0.21, 0.1,
                      false, ReadCeiling::one_stream, 0.21 / 0.200001002, false, false, false},
        // t = 2 reads 12 GB/s between 8 and 20: 8e8 / 12e9 s. The chain is
        // 5e7 x 2 ns = 0.1 s; fork/join 2 us, combine 4 ns.
        OneStreamCase{"read_between_measured_sizes", Program::sweep_fixed, 2, 0.1, 8e8 / 12e9,
                      true, ReadCeiling::one_stream, 0.1 / 0.100002004, false, false, false},
        // seq-sum reads nothing in the model.
        OneStreamCase{"seq_sum_has_no_read", Program::seq_sum, 1, 0.2, std::nullopt, false,
                      std::nullopt, std::nullopt, false, false, false}),
    [](const auto& info) { return std::string(info.param.name); });

// The one-stream read sits beside the terms in the family's table and in
// results.json, and the bound point is named in a note.
TEST(OneStreamPoint, IsShownBesideTheTermsAndCarriedInResults) {
  Measurements m;
  m[{Program::omp_sum, Quantity::time, 4}] = {0.022};
  m[{Program::omp_sum, Quantity::time, 8}] = {0.084};
  const CostModel model = build_cost_model(derive_figures(m), with_one_stream(), {});
  const auto tables = cost_model_tables(model);
  ASSERT_FALSE(tables.empty());
  const Table& table = tables.front();
  const auto one_stream = std::ranges::find(table.columns, std::string("one-stream ms"),
                                            &Column::header);
  ASSERT_NE(one_stream, table.columns.end());
  const auto column = static_cast<std::size_t>(one_stream - table.columns.begin());
  // 8e8 B at 20 GB/s (t = 4) and at 10 GB/s (t = 8).
  ASSERT_EQ(table.rows.size(), 2u);
  EXPECT_EQ(table.rows[0][column], "40.0");
  EXPECT_EQ(table.rows[1][column], "80.0");
  EXPECT_TRUE(std::ranges::any_of(table.notes, [](const std::string& note) {
    return note.starts_with("bound by one stream per core at t = 8 (1.05x") &&
           note.ends_with("that ceiling, not a loss, explains its gap to the prediction");
  })) << ::testing::PrintToString(table.notes);
  EXPECT_TRUE(std::ranges::none_of(table.notes, [](const std::string& note) {
    return note.starts_with("UNEXPLAINED LOSS");
  }));

  const Json json = cost_model_json(model);
  const Json& at8 = json.at("sums").at(1);
  EXPECT_EQ(at8.at("threads"), 8);
  EXPECT_DOUBLE_EQ(at8.at("terms").at("one_stream_seconds").get<double>(), 0.08);
  EXPECT_EQ(at8.at("read_ceiling"), "one stream per thread");
  EXPECT_EQ(at8.at("one_stream_bound"), true);
  EXPECT_EQ(at8.at("one_stream_explains_loss"), true);
  EXPECT_EQ(at8.at("unexplained_loss"), false);
  // t = 4: 0.022 s against reads of 0.02 and 0.04 s, nearer the all-stream one.
  EXPECT_EQ(json.at("sums").at(0).at("read_ceiling"), "all streams");

  // Without the one-stream figure the table has no column for it and the
  // point keeps its loss.
  const CostModel plain = build_cost_model(derive_figures(m), hand_floors(), {});
  EXPECT_EQ(cost_model_tables(plain).front().columns.size(), table.columns.size() - 1);
  EXPECT_TRUE(sum_of(plain, Program::omp_sum, 8)->unexplained_loss);
  EXPECT_TRUE(cost_model_json(plain).at("sums").at(1).at("read_ceiling").is_null());
}

}  // namespace

namespace {

using namespace report;

// Where a measured time sits among the terms, on hand-made terms (in ms):
// the regime is the largest term the time reaches, within 5 %.
struct ReachCase {
  const char* name;
  double chain, read, fork_join, combine;
  std::optional<double> one_stream;
  double top;  // the median, or its interval's top
  Regime regime;
  bool below_every_term;
};

class MeasuredRegimeOf : public ::testing::TestWithParam<ReachCase> {};

TEST_P(MeasuredRegimeOf, IsTheLargestTermTheTimeReaches) {
  const ReachCase& c = GetParam();
  SumTerms terms;
  terms.chain_seconds = c.chain * 1e-3;
  terms.bandwidth_seconds = c.read * 1e-3;
  terms.fork_join_seconds = c.fork_join * 1e-3;
  terms.combine_seconds = c.combine * 1e-3;
  if (c.one_stream) {
    terms.one_stream_seconds = *c.one_stream * 1e-3;
  }
  const MeasuredRegime measured = measured_regime(terms, c.top * 1e-3);
  EXPECT_EQ(regime_name(measured.regime), regime_name(c.regime));
  EXPECT_EQ(measured.below_every_term, c.below_every_term);
}

INSTANTIATE_TEST_SUITE_P(
    Points, MeasuredRegimeOf,
    ::testing::Values(
        // At the prediction (0.3 + 6 + 0.01): the largest term, the chain.
        ReachCase{"at_the_prediction", 6.0, 4.0, 0.3, 0.01, std::nullopt, 6.4,
                  Regime::addition_bound, false},
        // One stream per thread takes 8 ms, more than the chain's 6: a time of
        // 8.3 ms reaches it, so the read bounds the sum the model called
        // addition-bound.
        ReachCase{"one_stream_above_the_chain", 6.0, 4.0, 0.3, 0.01, 8.0, 8.3,
                  Regime::bandwidth_bound, false},
        // 7.7 ms is within 5 % of the one-stream read (7.6 or more).
        ReachCase{"within_five_percent", 6.0, 4.0, 0.3, 0.01, 8.0, 7.7,
                  Regime::bandwidth_bound, false},
        // 7.5 ms falls short of it: the chain is the largest term reached.
        ReachCase{"short_of_the_one_stream_read", 6.0, 4.0, 0.3, 0.01, 8.0, 7.5,
                  Regime::addition_bound, false},
        // A read of 10 ms the sum beat by half (5 ms): the chain of 4.9 bounds it.
        ReachCase{"faster_than_its_read", 4.9, 10.0, 0.1, 0.0, std::nullopt, 5.0,
                  Regime::addition_bound, false},
        // Overheads of 45 ms above a read of 40 and a chain of 25, reached.
        ReachCase{"overheads_reached", 25.0, 40.0, 45.0, 0.0, std::nullopt, 50.0,
                  Regime::overhead_bound, false},
        // Overheads of 100 ms not reached by 50 ms: the read of 40 bounds it.
        ReachCase{"overheads_not_reached", 25.0, 40.0, 100.0, 0.0, std::nullopt, 50.0,
                  Regime::bandwidth_bound, false},
        // Below every term (the smallest 2 ms, less 5 %): the smallest one's
        // regime, and the terms overstate the sum.
        ReachCase{"below_every_term", 5.0, 4.0, 2.0, 0.0, std::nullopt, 1.8,
                  Regime::overhead_bound, true},
        // A tie goes to the sum's own additions.
        ReachCase{"tie", 4.0, 4.0, 0.1, 0.0, std::nullopt, 4.2, Regime::addition_bound, false}),
    [](const auto& info) { return std::string(info.param.name); });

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
  EXPECT_EQ(model.barriers[0].cause, "team start-up skew");
  const auto has_note = [](const CostModel& m, std::string_view start) {
    return std::ranges::any_of(m.notes, [start](const std::string& n) { return n.starts_with(start); });
  };
  EXPECT_TRUE(has_note(model, "first region of a fresh process measured at t = 1,2,8"));

  const CostModel without = build_cost_model(hand_figures(), hand_floors(), {});
  EXPECT_EQ(sum_of(without, Program::omp_sum, 8)->terms->team_start_seconds, 0.0);
  EXPECT_TRUE(has_note(without, "no team-start term: limits-team-start gave no first-region"));
  EXPECT_EQ(without.barriers[0].cause, "team start-up skew");
}

// The term where the terms are shown: its own column of each sum family's
// table, with a note saying what it is, and a field of results.json beside
// the other terms, with how the program starts its team.
TEST(TeamStartTerm, IsShownInTheTablesAndCarriedInTheJson) {
  const CostModel model = build_cost_model(hand_figures(), team_start_floors(), {});
  const auto tables = cost_model_tables(model);
  const auto table_of = [&tables](std::string_view program) {
    return std::ranges::find_if(tables, [program](const Table& t) {
      return t.title.starts_with(fmt::format("Cost model: {} ", program));
    });
  };
  const auto omp = table_of("omp-sum");
  ASSERT_NE(omp, tables.end());
  const auto column_of = [](const Table& t, std::string_view header) {
    const auto it = std::ranges::find(t.columns, std::string(header), &Column::header);
    return it == t.columns.end() ? t.columns.size()
                                 : static_cast<std::size_t>(it - t.columns.begin());
  };
  ASSERT_EQ(omp->rows.size(), 1u);
  ASSERT_LT(column_of(*omp, "team start µs"), omp->columns.size());
  EXPECT_EQ(omp->rows[0][column_of(*omp, "team start µs")], "500");
  EXPECT_EQ(omp->rows[0][column_of(*omp, "predicted ms")], "40.5");  // the term in it
  const auto grow = table_of("sweep-grow");
  ASSERT_NE(grow, tables.end());
  ASSERT_LT(column_of(*grow, "team start µs"), grow->columns.size());
  EXPECT_EQ(grow->rows.at(0)[column_of(*grow, "team start µs")], "296");
  // What the term is, for omp-sum and the sweeps alike, is one glossary word
  // both tables name; seq-sum starts no team and has no column for it.
  for (const auto& t : {*omp, *grow}) {
    const auto word = std::ranges::find(t.glossary, std::string("team start"), &GlossaryEntry::term);
    ASSERT_NE(word, t.glossary.end()) << t.title;
    EXPECT_NE(word->meaning.find("omp-sum's region is its process's first"), std::string::npos);
    EXPECT_NE(word->meaning.find("reuses the t - 1 threads"), std::string::npos);
  }
  const auto seq = table_of("seq-sum");
  ASSERT_NE(seq, tables.end());
  EXPECT_EQ(column_of(*seq, "team start µs"), seq->columns.size());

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
