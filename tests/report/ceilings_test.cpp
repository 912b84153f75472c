// The ceilings each round met: canaries read from fed probe runs, each
// round's sums set against its own canary, and the timing verdict's words
// on fed rounds and ceilings (steady, a memory ceiling that moves under
// steady compute, a busy CPU beside it, runs too short to judge).

#include <fmt/format.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "limits/records.hpp"
#include "report/analysis/ceilings.hpp"
#include "report/analysis/cost_model.hpp"
#include "report/analysis/timing.hpp"
#include "report/render/cost_model_tables.hpp"
#include "report/render/plots.hpp"

namespace {

using namespace report;

// A canary's document: the chain and the bandwidth at the given teams.
nlohmann::json canary_document(double ns_per_addition, const std::map<int, double>& gb_per_s) {
  limits::MachineLimitsDocument document;
  document.canary = true;
  document.chain.ns_per_addition = ns_per_addition;
  for (const auto& [t, gb] : gb_per_s) {
    limits::BandwidthResult result;
    result.threads = t;
    result.gb_per_s = gb;
    document.bandwidth.push_back(result);
  }
  return document;
}

ProbeRun canary_run(int round, double ns_per_addition, const std::map<int, double>& gb_per_s,
                    bool ok = true) {
  ProbeRun run;
  run.ok = ok;
  run.phase = ProbePhase::canary;
  run.round = round;
  run.started_seconds = 30.0 * round;
  run.document = canary_document(ns_per_addition, gb_per_s);
  return run;
}

// The host: the memory ceiling at t = 8 between 86 and 202 GB/s,
// the chain within 3 %.
LimitProbes drifting_host() {
  LimitProbes probes;
  probes.measured = true;
  probes.runs = {canary_run(1, 0.477, {{2, 50.0}, {8, 201.8}}),
                 canary_run(2, 0.485, {{2, 84.0}, {8, 120.0}}),
                 canary_run(3, 0.491, {{2, 60.0}, {8, 85.9}})};
  return probes;
}

TEST(RoundCeilings, ReadOneCanaryPerRoundAndHowFarEachFigureMoved) {
  LimitProbes probes = drifting_host();
  // A failed canary is no reading; a later one of the same round replaces
  // the earlier.
  probes.runs.push_back(canary_run(3, 9.0, {{8, 1.0}}, false));
  probes.runs.push_back(canary_run(2, 0.480, {{2, 80.0}, {8, 110.0}}));
  const RoundCeilings ceilings = round_ceilings(probes);
  ASSERT_EQ(ceilings.rounds.size(), 3u);
  EXPECT_EQ(ceilings.rounds[1].round, 2);
  EXPECT_EQ(ceilings.rounds[1].gb_per_s.at(8), 110.0);
  EXPECT_EQ(ceilings.rounds[1].started_seconds, 60.0);
  ASSERT_NE(ceilings.of_round(3), nullptr);
  EXPECT_EQ(ceilings.of_round(4), nullptr);

  const auto widest = ceilings.widest_bandwidth();
  ASSERT_TRUE(widest);
  EXPECT_EQ(widest->figure, "gb_per_s t=8");
  EXPECT_EQ(widest->lowest, 85.9);
  EXPECT_EQ(widest->lowest_round, 3);
  EXPECT_EQ(widest->highest_round, 1);
  EXPECT_NEAR(widest->ratio(), 201.8 / 85.9, 1e-12);
  ASSERT_TRUE(ceilings.chain());
  EXPECT_NEAR(ceilings.chain()->ratio(), 0.491 / 0.477, 1e-12);
  EXPECT_TRUE(ceilings.memory_moved());

  // Canaries are never the machine's best: the phases' limits ignore them.
  EXPECT_TRUE(read_machine_limits(probes).gb_per_s.empty());

  // One canary moves nothing; steady ones do not move either.
  LimitProbes one;
  one.runs = {canary_run(1, 0.48, {{8, 100.0}})};
  EXPECT_FALSE(round_ceilings(one).widest_bandwidth());
  LimitProbes steady;
  steady.runs = {canary_run(1, 0.48, {{8, 100.0}}), canary_run(2, 0.48, {{8, 110.0}})};
  EXPECT_FALSE(round_ceilings(steady).memory_moved());
}

TEST(RoundCeilings, ReplaceOnlyTheChainAndTheBandwidthOfTheBest) {
  MachineLimits best;
  best.ns_per_addition = 0.4;
  best.gb_per_s = {{1, 40.0}, {8, 200.0}};
  best.fork_join_us = {{8, 3.0}};
  best.one_stream_gb_per_s = {{8, 150.0}};
  RoundCeiling round;
  round.gb_per_s = {{8, 90.0}};
  const MachineLimits mixed = limits_of_round(best, round);
  EXPECT_EQ(mixed.ns_per_addition, 0.4);  // the canary had no chain
  EXPECT_EQ(mixed.gb_per_s, (std::map<int, double>{{8, 90.0}}));
  EXPECT_EQ(mixed.one_stream_gb_per_s, best.one_stream_gb_per_s);  // nor one stream
  round.one_stream_gb_per_s = {{8, 70.0}};
  EXPECT_EQ(limits_of_round(best, round).one_stream_gb_per_s, round.one_stream_gb_per_s);
  EXPECT_EQ(mixed.fork_join_us, best.fork_join_us);
}

// omp-sum at t = 2 in two rounds: the first at a 100 GB/s ceiling, the
// second at 50. Each round's time is its own ceiling's read (8 ms, then
// 16 ms) plus the fork/join of 10 us: exactly as predicted round by round,
// but its median (12.01 ms) is 1.5x the best ceiling's prediction.
struct TwoRounds {
  Figures figures;
  MachineLimits best;
  RoundTimes times;
  RoundCeilings ceilings;
};

TwoRounds two_rounds() {
  TwoRounds r;
  r.best.ns_per_addition = 0.1;  // chain of 5 x 10^7 additions: 5 ms, under the read
  r.best.gb_per_s = {{2, 100.0}};
  r.best.fork_join_us = {{2, 10.0}};
  const double combine = 2 * 0.1e-9;
  const double round_one = 8e-3 + 10e-6 + combine;
  const double round_two = 16e-3 + 10e-6 + combine;
  Measurements m;
  m[{Program::omp_sum, Quantity::time, 2}] = {round_one, round_two};
  r.figures = derive_figures(m);
  r.times[{Program::omp_sum, Quantity::time, 2}] = {{1, round_one}, {2, round_two}};
  LimitProbes probes;
  probes.runs = {canary_run(1, 0.1, {{2, 100.0}}), canary_run(2, 0.1, {{2, 50.0}})};
  r.ceilings = round_ceilings(probes);
  return r;
}

TEST(OwnRoundCeilings, SetEachRoundAgainstItsCanaryAndNameNoLossTheMachineMade) {
  const TwoRounds r = two_rounds();
  RoundDrift drift;
  drift.drifted = true;

  // Against the best alone the median is a loss the drift makes meaningless.
  const CostModel alone = build_cost_model(r.figures, r.best, {}, false, drift);
  ASSERT_EQ(alone.sums.size(), 1u);
  EXPECT_NEAR(*alone.sums[0].measured_over_predicted, 12.01e-3 / 8.01e-3, 1e-6);
  EXPECT_TRUE(alone.sums[0].ratio_not_meaningful);
  EXPECT_FALSE(alone.sums[0].own_rounds);

  // Round by round it is what the machine allowed: 1.0 in each, no loss.
  const CostModel own = build_cost_model(r.figures, r.best, {}, false, drift, r.times, r.ceilings);
  const SumPoint& p = own.sums[0];
  ASSERT_TRUE(p.own_rounds);
  EXPECT_EQ(p.own_rounds->rounds, 2);
  EXPECT_NEAR(p.own_rounds->measured_over_predicted, 1.0, 1e-9);
  EXPECT_NEAR(p.own_rounds->lowest_ratio, 1.0, 1e-9);
  EXPECT_NEAR(p.own_rounds->highest_ratio, 1.0, 1e-9);
  EXPECT_NEAR(*p.measured_over_predicted, 1.0, 1e-9);
  EXPECT_NEAR(*p.best_measured_over_predicted, 12.01e-3 / 8.01e-3, 1e-6);
  EXPECT_FALSE(p.unexplained_loss);
  EXPECT_FALSE(p.ratio_not_meaningful);
  // The read floor of each round over its time: 8 / 8.01 and 16 / 16.01.
  ASSERT_TRUE(p.own_rounds->fraction_of_limit);
  EXPECT_NEAR(*p.own_rounds->fraction_of_limit, (8.0 / 8.0102 + 16.0 / 16.0102) / 2, 1e-4);
  EXPECT_EQ(of_round_limit_text(p), "99.9 %");
  EXPECT_EQ(of_limit_text(p), fmt::format("{:.1f} %", 8e-3 / 12.0102e-3 * 100.0));
  EXPECT_EQ(of_round_limit_text(alone.sums[0]), "-");
  // The terms shown are at the rounds' typical ceiling (75 GB/s).
  ASSERT_TRUE(p.terms);
  EXPECT_NEAR(p.terms->bandwidth_seconds, 8e8 / 75e9, 1e-12);
  EXPECT_TRUE(own.terms_at_round_ceilings);

  // A round that really ran slower than its own ceiling is still a loss.
  TwoRounds slow = two_rounds();
  for (auto& [round, seconds] : slow.times.begin()->second) {
    seconds *= 1.5;
  }
  const CostModel lost =
      build_cost_model(slow.figures, slow.best, {}, false, drift, slow.times, slow.ceilings);
  EXPECT_NEAR(*lost.sums[0].measured_over_predicted, 1.5, 1e-9);
  EXPECT_TRUE(lost.sums[0].unexplained_loss);
  EXPECT_FALSE(lost.sums[0].ratio_not_meaningful);

  // One round on its ceiling, the other 1.6x slower than its own: in a run
  // that drifted the canary did not hold through that round, so the median
  // ratio (1.3) names no loss; in a steady run it is one.
  TwoRounds uneven = two_rounds();
  uneven.times.begin()->second.at(2) *= 1.6;
  const CostModel drifted =
      build_cost_model(uneven.figures, uneven.best, {}, false, drift, uneven.times, uneven.ceilings);
  EXPECT_NEAR(*drifted.sums[0].measured_over_predicted, 1.3, 1e-9);
  EXPECT_FALSE(drifted.sums[0].unexplained_loss);
  EXPECT_TRUE(drifted.sums[0].ratio_not_meaningful);
  const auto tables = cost_model_tables(drifted);
  ASSERT_FALSE(tables.empty());
  EXPECT_TRUE(std::ranges::any_of(tables.front().notes, [](const std::string& note) {
    return note == "measured / predicted not meaningful at t = 2 (1.30x; rounds 1.00–1.60x)";
  })) << ::testing::PrintToString(tables.front().notes);
  // Why it is not meaningful is the glossary's word, with the rounds' own
  // canaries in it.
  const auto word = std::ranges::find(tables.front().glossary, std::string("not meaningful"),
                                      &GlossaryEntry::term);
  ASSERT_NE(word, tables.front().glossary.end());
  EXPECT_NE(word->meaning.find("even against each round's own canary"), std::string::npos);
  // Steady rounds and ceilings that stayed (these two canaries differ 2x,
  // so the same times beside steady canaries): a loss.
  LimitProbes steady;
  steady.runs = {canary_run(1, 0.1, {{2, 100.0}}), canary_run(2, 0.1, {{2, 100.0}})};
  TwoRounds flat = two_rounds();
  flat.ceilings = round_ceilings(steady);
  flat.times.begin()->second.at(1) = 8.01e-3 * 1.0;
  flat.times.begin()->second.at(2) = 8.01e-3 * 1.6;
  const CostModel steady_model =
      build_cost_model(flat.figures, flat.best, {}, false, {}, flat.times, flat.ceilings);
  EXPECT_TRUE(steady_model.sums[0].unexplained_loss);
  EXPECT_FALSE(steady_model.sums[0].ratio_not_meaningful);
}

// A canary is the best of its trials, a point one run per round: a ratio
// above 1.2 by no more than the canaries' own spread at that t is noise.
TEST(OwnRoundCeilings, CallNoLossWithinTheCanariesOwnSpread) {
  const auto noisy_canary = [](int round, double spread) {
    ProbeRun run = canary_run(round, 0.1, {{2, 100.0}});
    // Trials of 8, 8 x (1 + spread) and 9 ms: the median lies `spread` above the best.
    run.document->at("bandwidth")[0]["samples_seconds"] = {8e-3, 8e-3 * (1.0 + spread), 9e-3};
    run.document->at("bandwidth")[0]["best_seconds"] = 8e-3;
    return run;
  };
  for (const auto& [spread, loss] : {std::pair{0.10, false}, std::pair{0.02, true}}) {
    LimitProbes probes;
    probes.runs = {noisy_canary(1, spread), noisy_canary(2, spread)};
    TwoRounds r = two_rounds();
    r.ceilings = round_ceilings(probes);
    for (auto& [round, seconds] : r.times.begin()->second) {
      seconds = (8e-3 + 10e-6 + 2 * 0.1e-9) * 1.25;  // 1.25x each round's prediction
    }
    const CostModel model = build_cost_model(r.figures, r.best, {}, false, {}, r.times, r.ceilings);
    const SumPoint& p = model.sums[0];
    ASSERT_TRUE(p.own_rounds);
    EXPECT_NEAR(p.own_rounds->ceiling_spread, spread, 1e-12);
    EXPECT_NEAR(*p.measured_over_predicted, 1.25, 1e-9);
    EXPECT_EQ(p.unexplained_loss, loss) << spread;
    EXPECT_EQ(p.own_rounds->within_ceiling_spread, !loss) << spread;
    if (!loss) {
      const auto notes = cost_model_tables(model).front().notes;
      EXPECT_TRUE(std::ranges::any_of(notes, [](const std::string& note) {
        return note ==
               "measured / predicted within the canaries' spread at t = 2 (1.25x, spread 10 %)";
      })) << ::testing::PrintToString(notes);
    }
  }
}

Interference reading(double wall, double others, double resolution, bool disturbed = false) {
  Interference r;
  r.wall_seconds = wall;
  r.others_cpu_seconds = others;
  r.steal_seconds = 0.0;
  r.resolution_seconds = resolution;
  r.disturbed = disturbed;
  return r;
}

struct VerdictCase {
  const char* name;
  std::vector<Interference> readings;
  bool drifting_host;  // the canaries of drifting_host(), else steady ones
  TimingKind kind;
  std::vector<std::string> says;      // pieces of the text, in order
  std::vector<std::string> not_says;  // pieces it must not hold
};

class FedVerdict : public ::testing::TestWithParam<VerdictCase> {};

TEST_P(FedVerdict, NamesWhatTheCanariesAndTheCountersSaw) {
  const VerdictCase& c = GetParam();
  LimitProbes steady;
  steady.runs = {canary_run(1, 0.480, {{8, 200.0}}), canary_run(2, 0.481, {{8, 196.0}}),
                 canary_run(3, 0.479, {{8, 203.0}})};
  const RoundCeilings ceilings = round_ceilings(c.drifting_host ? drifting_host() : steady);
  const TimingVerdict v = timing_verdict(c.readings, {}, 0.5, {}, {}, ceilings);
  EXPECT_EQ(timing_kind_name(v.kind), timing_kind_name(c.kind)) << v.text;
  std::size_t from = 0;
  for (const auto& piece : c.says) {
    const std::size_t at = v.text.find(piece, from);
    ASSERT_NE(at, std::string::npos) << "\"" << piece << "\" in order in: " << v.text;
    from = at + piece.size();
  }
  for (const auto& piece : c.not_says) {
    EXPECT_EQ(v.text.find(piece), std::string::npos) << piece << " in: " << v.text;
  }
}

INSTANTIATE_TEST_SUITE_P(
    Runs, FedVerdict,
    ::testing::Values(
        VerdictCase{"Steady",
                    {reading(2.0, 0.02, 0.17), reading(2.0, 0.0, 0.17)},
                    false,
                    TimingKind::clean,
                    {"Timing: clean — other processes used 0.0 cores", "0 of 2 runs disturbed"},
                    {"memory ceiling", "too short"}},
        VerdictCase{"MemoryCeilingMovesUnderSteadyCompute",
                    {reading(2.0, 0.02, 0.17), reading(2.0, 0.0, 0.17)},
                    true,
                    TimingKind::unsteady,
                    {"Timing: not steady — the memory ceiling moved 86–202 GB/s (t=8, rounds 3 "
                     "and 1) between the rounds' canaries while the addition chain stayed "
                     "within 3 %",
                     "0 of 2 runs disturbed",
                     "memory traffic from outside this system (another guest on this host?), "
                     "which the CPU counters cannot see",
                     "each round's sums are set against the ceilings of their own round's "
                     "canary"},
                    {"clock"}},
        VerdictCase{"BusyCpuAndAMovingCeilingAreTwoFindings",
                    {reading(2.0, 3.0, 0.17, true), reading(2.0, 0.0, 0.17)},
                    true,
                    TimingKind::disturbed,
                    {"Timing: disturbed — other processes used 0.8 cores", "1 of 2 runs disturbed",
                     "apart from that, the memory ceiling moved 86–202 GB/s (t=8",
                     "the figures above are upper bounds"},
                    {}},
        VerdictCase{"EveryRunTooShortToJudge",
                    {reading(0.05, 0.0, 0.17), reading(0.2, 0.0, 0.17)},
                    false,
                    TimingKind::too_short,
                    {"Timing: too short to judge — each of the 2 runs was shorter than the 0.34 s "
                     "the CPU counters (/proc/stat) need to see 0.5 core of other work"},
                    {"clean", "0 of 2 runs disturbed"}},
        VerdictCase{"SomeRunsTooShortAreCountedApart",
                    {reading(0.05, 0.0, 0.17), reading(2.0, 0.0, 0.17)},
                    false,
                    TimingKind::clean,
                    {"Timing: clean", "0 of 2 runs disturbed",
                     "1 of 2 runs too short for the CPU counters to judge alone (under 0.34 s)"},
                    {}}),
    [](const auto& info) { return std::string(info.param.name); });

}  // namespace

namespace {

using namespace report;

// The ceilings plot: one line per team size the probes measured (the
// canaries' sweep passes between them left out), the chain on the second
// axis, and the widest movement named.
TEST(CeilingsPlot, DrawsTheRunsTeamsRoundByRoundWithTheirMovement) {
  ReportData data;
  LimitProbes probes = drifting_host();
  probes.runs[0].document = canary_document(0.477, {{2, 50.0}, {3, 70.0}, {8, 201.8}});
  data.model.ceilings = round_ceilings(probes);
  data.limits.gb_per_s = {{2, 90.0}, {8, 210.0}};
  const std::vector<Plot> plots = plan_plots(data, {});
  const auto plot = std::ranges::find(plots, std::string("ceilings"), &Plot::name);
  ASSERT_NE(plot, plots.end());
  EXPECT_EQ(plot->series,
            (std::vector<std::string>{"read, t = 2 (GB/s)", "read, t = 8 (GB/s)",
                                      "chain, ns per addition (right axis)",
                                      "filled: steady (CV ≤ 5 %)", "hollow: noisy or disturbed"}));
  EXPECT_NE(plot->script.find("read bandwidth at t=8: 86–202 GB/s (2.35×), moved"),
            std::string::npos)
      << plot->script;
  EXPECT_NE(plot->script.find("axes x1y2"), std::string::npos);
  // Room above the lines for the finding: the bandwidth's axis to 1.25x its
  // top (201.8), the chain's to 1.5x (0.491).
  EXPECT_NE(plot->script.find("set yrange [0:252.25]"), std::string::npos) << plot->script;
  EXPECT_NE(plot->script.find("set y2range [0:0.7365]"), std::string::npos) << plot->script;
  // Three rounds of t = 8 in the data, from 201.8 down to 85.9.
  EXPECT_NE(plot->data.find("1 201.8\n2 120\n3 85.9\n"), std::string::npos) << plot->data;

  // One canary is no course to draw.
  LimitProbes one;
  one.runs = {canary_run(1, 0.48, {{8, 100.0}})};
  data.model.ceilings = round_ceilings(one);
  const std::vector<Plot> none = plan_plots(data, {});
  EXPECT_EQ(std::ranges::find(none, std::string("ceilings"), &Plot::name), none.end());
}

}  // namespace
