// The machine-limit probes as bench-report runs and reads them: their child
// requests, how a run of each is judged, and the suite's figures against
// fixture documents.

#include <gtest/gtest.h>

#include <algorithm>
#include <map>

#include <nlohmann/json.hpp>

#include "mpi-launch.hpp"
#include "report/analysis/cost_model.hpp"
#include "report/analysis/derived.hpp"
#include "report/analysis/limits.hpp"
#include "report/records/probes.hpp"
#include "report/records/settings.hpp"
#include "report/render/cost_model_tables.hpp"
#include "report/render/limit_tables.hpp"
#include "report/results/schema.hpp"
#include "report/run/probes.hpp"
#include "report/run/runner.hpp"

namespace {

using namespace report;
using json = nlohmann::json;

// Round figures, so that every floor and percentage is easy to check by hand.
const char* const kLimitsDocument = R"({
  "kind": "machine-limits", "quick": false,
  "chain": {"additions": 100000000, "best_seconds": 0.05, "ns_per_addition": 0.5},
  "bandwidth": [{"threads": 1, "gb_per_s": 16.0}, {"threads": 2, "gb_per_s": 32.0}],
  "fork_join": [{"threads": 1, "overhead_us": 1.0}, {"threads": 2, "overhead_us": 2.0}],
  "barrier": [{"threads": 1, "overhead_us": 0.5}, {"threads": 2, "overhead_us": 0.8}]
})";
const char* const kPingpongDocument =
    R"({"kind": "mpi-latency", "message_bytes": 8, "one_way_latency_us": 0.5})";
const char* const kTeamStartDocument = R"({
  "kind": "team-start", "repetitions": 3,
  "teams": [{"threads": 1, "requested_threads": 1, "first_best_us": 3.0},
            {"threads": 2, "requested_threads": 2, "first_best_us": 200.0}]
})";

Figures fixture_figures() {
  Measurements m;
  m[{Program::seq_sum, Quantity::time, 1}] = {0.1};
  m[{Program::omp_sum, Quantity::time, 1}] = {0.1};
  m[{Program::omp_sum, Quantity::time, 2}] = {0.04};
  m[{Program::sweep_fixed, Quantity::time, 1}] = {0.1};
  m[{Program::sweep_fixed, Quantity::time, 2}] = {0.05};
  m[{Program::sweep_fixed, Quantity::time, 3}] = {0.04};  // no probe at 3 threads
  m[{Program::sweep_grow, Quantity::time, 2}] = {0.01};
  m[{Program::sync_visibility, Quantity::barrier_longest, 2}] = {0.000004};
  m[{Program::sync_visibility, Quantity::barrier_median, 2}] = {0.000002};
  m[{Program::sync_visibility, Quantity::execution, 2}] = {0.0003};
  m[{Program::rank_total, Quantity::computation_longest, 1}] = {0.0007};
  m[{Program::rank_total, Quantity::computation_longest, 2}] = {0.0007};
  m[{Program::rank_total, Quantity::communication_longest, 2}] = {0.00003};
  return derive_figures(m);
}

const SumPoint* sum_row(const CostModel& f, Program program, int threads) {
  const auto it = std::find_if(f.sums.begin(), f.sums.end(), [&](const SumPoint& r) {
    return r.program == program && r.threads == threads;
  });
  return it == f.sums.end() ? nullptr : &*it;
}

TEST(AgainstLimits, SetsEachSuiteFigureBesideItsFloor) {
  const json limits_doc = json::parse(kLimitsDocument);
  const json pingpong_doc = json::parse(kPingpongDocument);
  const MachineLimits limits = read_machine_limits(&limits_doc, &pingpong_doc);
  EXPECT_TRUE(limits.problems.empty());
  const CostModel f = build_cost_model(fixture_figures(), limits, {});

  // seq-sum: 10^8 additions at 0.5 ns = 0.05 s under a median of 0.1 s.
  ASSERT_TRUE(f.chain_floor_seconds);
  EXPECT_DOUBLE_EQ(*f.chain_floor_seconds, 0.05);
  struct Expected {
    Program program;
    int threads;
    std::optional<double> floor_seconds, fraction;
  };
  const Expected expected[] = {
      {Program::seq_sum, 1, 0.05, 0.5},
      // 8 x 10^8 bytes at 16 GB/s = 0.05 s; at 32 GB/s = 0.025 s.
      {Program::omp_sum, 1, 0.05, 0.5},
      {Program::omp_sum, 2, 0.025, 0.625},
      {Program::sweep_fixed, 2, 0.025, 0.5},
      {Program::sweep_fixed, 3, std::nullopt, std::nullopt},
      // sweep-grow at 2 threads reads 2 x 8 x 10^7 bytes: 0.005 s at 32 GB/s.
      {Program::sweep_grow, 2, 0.005, 0.5},
  };
  for (const auto& e : expected) {
    const auto* row = sum_row(f, e.program, e.threads);
    ASSERT_TRUE(row) << program_name(e.program) << " " << e.threads;
    ASSERT_EQ(row->floor_seconds.has_value(), e.floor_seconds.has_value());
    ASSERT_EQ(row->fraction_of_limit.has_value(), e.fraction.has_value());
    if (e.floor_seconds) {
      EXPECT_DOUBLE_EQ(*row->floor_seconds, *e.floor_seconds) << program_name(e.program);
      EXPECT_DOUBLE_EQ(*row->fraction_of_limit, *e.fraction) << program_name(e.program);
    }
  }

  // The longest wait of 4 us against a barrier of 0.8 us at 2 threads.
  ASSERT_EQ(f.barriers.size(), 1u);
  EXPECT_EQ(f.barriers[0].measured_barrier_us(), 0.8);
  EXPECT_EQ(f.barriers[0].fork_join_us, 2.0);
  EXPECT_DOUBLE_EQ(*f.barriers[0].longest_over_barrier, 5.0);

  // A world of one sends nothing; at two, 30 us against 0.5 us.
  ASSERT_EQ(f.communication.size(), 1u);
  EXPECT_EQ(f.communication[0].ranks, 2);
  EXPECT_DOUBLE_EQ(*f.communication[0].over_latency, 60.0);

  // The tables print what was computed: the probes' figures alone (one
  // phase, nothing moved), and each sum beside its floor in its family's
  // table, to three significant figures in one unit per column.
  LimitProbes probes;
  probes.measured = true;
  probes.runs.resize(2);
  for (auto& run : probes.runs) {
    run.ok = true;
  }
  const auto tables = limit_tables(probes, limits, f);
  ASSERT_EQ(tables.size(), 1u);
  EXPECT_NE(tables[0].title.find("not results of the suite"), std::string::npos);
  const auto model_tables = cost_model_tables(f);
  const auto titled = [&model_tables](std::string_view name) {
    const auto it = std::ranges::find_if(model_tables, [name](const Table& t) {
      return t.title.find(name) != std::string::npos;
    });
    return it == model_tables.end() ? nullptr : &*it;
  };
  const Table* seq = titled("seq-sum");
  ASSERT_TRUE(seq);
  // seq-sum pays no read, fork/join, combine or team start: no columns for
  // them; its one size of sum is in the title.
  EXPECT_EQ(seq->title, "Cost model: seq-sum of 10^8 doubles against its floor and its prediction");
  const std::vector<std::string> seq_headers{
      "t", "median ms", "floor ms", "share of the floor", "predicted ms",
      "measured / predicted", "regime", "chain ms"};
  std::vector<std::string> headers;
  for (const auto& column : seq->columns) {
    headers.push_back(column.header);
  }
  EXPECT_EQ(headers, seq_headers);
  EXPECT_EQ(seq->rows.front(), (std::vector<std::string>{"1", "100", "50.0", "50.0 %",
                                                         "50.0", "2.00", "addition-bound",
                                                         "50.0"}));
  const Table* omp = titled("omp-sum");
  ASSERT_TRUE(omp);
  ASSERT_EQ(omp->rows.size(), 2u);
  // 40 ms against 25 ms of read (and of chain) + 2 µs of fork/join + 2 x
  // 0.5 ns of combine.
  EXPECT_EQ(std::vector<std::string>(omp->rows[1].begin(), omp->rows[1].begin() + 4),
            (std::vector<std::string>{"2", "40.0", "25.0", "62.5 %"}));
  const Table* fixed = titled("sweep-fixed");
  ASSERT_TRUE(fixed);
  // No probe at 3 threads: no floor, and a prediction read in between.
  ASSERT_EQ(fixed->rows.size(), 3u);
  EXPECT_EQ(fixed->rows[2][2], "-");
  EXPECT_EQ(fixed->rows[2][3], "-");
  EXPECT_EQ(fixed->rows[2].back(), "interpolated");
  EXPECT_EQ(fixed->rows[1].back(), "");

  const Table* barrier = titled("sync-visibility");
  ASSERT_TRUE(barrier);
  EXPECT_EQ(barrier->columns[1].header, "longest wait µs");
  const std::vector<std::string> barrier_row{"2", "4", "2", "0.800", "2.00", "5.00",
                                             "within the barrier's cost"};
  EXPECT_EQ(barrier->rows.front(), barrier_row);
  const Table* message = titled("rank-total");
  ASSERT_TRUE(message);
  EXPECT_EQ(message->columns[1].header, "longest send µs");
  EXPECT_EQ(message->rows.front()[1], "30");
  EXPECT_EQ(message->rows.front()[2], "0.500");
  // Every team figure was measured at 1 and 2 threads: said once for all.
  EXPECT_EQ(std::ranges::count_if(f.notes, [](const std::string& note) {
              return note.find("measured at t = ") != std::string::npos;
            }),
            1);
  EXPECT_EQ(std::ranges::count(f.notes, std::string("read bandwidth, fork/join and barrier "
                                                    "measured at t = 1,2; other t read linearly "
                                                    "in between, flat beyond (marked "
                                                    "interpolated)")),
            1)
      << ::testing::PrintToString(f.notes);
}

// The floors' moves in words, each in its unit, the change apart from its
// flag; "unstable" only where a move could by itself carry a sum across the
// loss line (20 %), or beside a floor a sum beat; the moves of more than
// 3 % counted once in a note.
TEST(FloorMovements, FlagOnlyTheMovesThatCouldChangeAVerdict) {
  struct Move {
    LimitMovement movement;
    std::vector<std::string> row;
  };
  const std::vector<Move> moves{
      {{"ns_per_addition", 0.6, 0.66, 0.1, true},
       {"addition chain", "ns per addition", "0.600", "0.660", "10.0 %", "a sum beat it"}},
      {{"gb_per_s t=4", 64.0, 96.0, 0.5, true},
       {"read bandwidth t=4", "GB/s", "64.0", "96.0", "50.0 %", "unstable"}},
      {{"barrier_us t=8", 0.86, 0.85, 0.012, false},
       {"barrier t=8", "µs", "0.860", "0.850", "1.2 %", ""}},
      {{"init_spread_us P=15", 336.0, 4225.0, 11.57, true},
       {"MPI_Init spread P=15", "µs", "336", "4225", "1157 %", "unstable"}},
      // A figure the table has no words for keeps its name, without a unit.
      {{"new_figure t=2", 1.0, 1.25, 0.25, true},
       {"new_figure t=2", "", "1.00", "1.25", "25.0 %", "unstable"}},
  };
  MachineLimits limits;
  limits.gb_per_s = {{1, 20.0}, {4, 96.0}};
  limits.bandwidth_trials = {{1, 11}, {4, 18}};
  for (const auto& move : moves) {
    limits.movements.push_back(move.movement);
  }
  CostModel model;
  SumPoint beaten;
  beaten.beats_floor = true;
  beaten.floor_figure = "ns_per_addition";
  model.sums = {beaten};
  LimitProbes probes;
  probes.measured = true;
  probes.runs.resize(1);
  probes.runs[0].ok = true;
  const auto tables = limit_tables(probes, limits, model);
  ASSERT_EQ(tables.size(), 2u);
  EXPECT_TRUE(std::ranges::any_of(tables[0].notes, [](const std::string& note) {
    return note.ends_with("(the best of them is shown): read 11–18");
  })) << ::testing::PrintToString(tables[0].notes);
  const Table& floors = tables[1];
  std::vector<std::string> headers;
  for (const auto& column : floors.columns) {
    headers.push_back(column.header);
  }
  EXPECT_EQ(headers, (std::vector<std::string>{"figure", "unit", "before", "after", "change",
                                               "stability"}));
  ASSERT_EQ(floors.rows.size(), moves.size());
  for (std::size_t i = 0; i < moves.size(); ++i) {
    EXPECT_EQ(floors.rows[i], moves[i].row) << moves[i].movement.figure;
  }
  EXPECT_EQ(floors.notes, (std::vector<std::string>{
                              "4 of 5 figures moved more than 3 % between before and after, 3 of "
                              "them more than 20 % (unstable); the best of both is used"}));
  EXPECT_TRUE(std::ranges::any_of(floors.glossary, [](const GlossaryEntry& e) {
    return e.term == "unstable" && e.meaning.find("more than 20 %") != std::string::npos;
  }));
}

TEST(AgainstLimits, WithoutProbesHasNoFloors) {
  const CostModel f = build_cost_model(fixture_figures(), MachineLimits{}, {});
  EXPECT_FALSE(f.chain_floor_seconds);
  // Every measured sum still has its row, only without a floor: seq-sum at
  // 1, omp-sum at 1 and 2, sweep-fixed at 1, 2 and 3, sweep-grow at 2.
  ASSERT_EQ(f.sums.size(), 7u);
  for (const auto& row : f.sums) {
    EXPECT_FALSE(row.floor_seconds);
    EXPECT_FALSE(row.fraction_of_limit);
  }
  EXPECT_FALSE(f.barriers.at(0).longest_over_barrier);
  EXPECT_FALSE(f.communication.at(0).over_latency);
}

TEST(ReadMachineLimits, NamesFieldsThatAreMissingOrNotPositive) {
  const json doc = json::parse(R"({
    "kind": "machine-limits", "chain": {"additions": 100000000, "ns_per_addition": null},
    "bandwidth": [{"threads": 1, "gb_per_s": 16.0}, {"threads": 2}],
    "fork_join": [],
    "barrier": [{"threads": 1, "overhead_us": -0.1}]
  })");
  const json pingpong = json::parse(R"({"kind": "mpi-latency"})");
  const MachineLimits limits = read_machine_limits(&doc, &pingpong);
  EXPECT_FALSE(limits.ns_per_addition);
  EXPECT_EQ(limits.gb_per_s, (std::map<int, double>{{1, 16.0}}));
  EXPECT_TRUE(limits.barrier_us.empty());
  EXPECT_FALSE(limits.latency_us);
  // The chain, the bandwidth entry at 2, the negative barrier and the latency.
  EXPECT_EQ(limits.problems.size(), 4u);
}

// A probe's entry that gives no figure says which of its fields is at
// fault: a team past int, below 1 or not whole reads as 0, and blaming the
// figure beside it would send its reader to the wrong field.
struct ProbeEntryCase {
  const char* name;
  const char* bench_limits_entry;  // the second "bandwidth" entry; null: none
  const char* team_start_entry;    // the second "teams" entry; null: none
  std::string problem;
};

class ProbeEntries : public ::testing::TestWithParam<ProbeEntryCase> {};

TEST_P(ProbeEntries, AreRefusedWithTheFieldAtFault) {
  const ProbeEntryCase& c = GetParam();
  json doc = json::parse(R"({
    "kind": "machine-limits", "chain": {"additions": 100000000, "ns_per_addition": 0.5},
    "bandwidth": [{"threads": 1, "gb_per_s": 16.0}],
    "fork_join": [{"threads": 1, "best_us": 1.0}], "barrier": [{"threads": 1, "best_us": 0.5}]
  })");
  json team_start = json::parse(R"({"kind": "team-start",
                                    "teams": [{"threads": 1, "first_best_us": 3.0}]})");
  if (c.bench_limits_entry != nullptr) {
    doc["bandwidth"].push_back(json::parse(c.bench_limits_entry));
  }
  if (c.team_start_entry != nullptr) {
    team_start["teams"].push_back(json::parse(c.team_start_entry));
  }
  const MachineLimits limits = read_machine_limits(&doc, nullptr, &team_start);
  EXPECT_EQ(limits.problems, std::vector<std::string>{c.problem});
  // The good entries still count.
  EXPECT_EQ(limits.gb_per_s.at(1), 16.0);
  EXPECT_EQ(limits.team_start_us.at(1), 3.0);
}

INSTANTIATE_TEST_SUITE_P(
    Entries, ProbeEntries,
    ::testing::Values(
        ProbeEntryCase{"team_past_int", R"({"threads": 4294967298, "gb_per_s": 20.0})", nullptr,
                       "bench-limits: a \"bandwidth\" entry whose \"threads\" 4294967298 is not "
                       "a team size (a whole number from 1)"},
        ProbeEntryCase{"negative_team", R"({"threads": -2, "gb_per_s": 20.0})", nullptr,
                       "bench-limits: a \"bandwidth\" entry whose \"threads\" -2 is not a team "
                       "size (a whole number from 1)"},
        ProbeEntryCase{"no_team", R"({"gb_per_s": 20.0})", nullptr,
                       "bench-limits: a \"bandwidth\" entry without \"threads\""},
        // The team is right; the figure is what is missing.
        ProbeEntryCase{"negative_figure", R"({"threads": 2, "gb_per_s": -20.0})", nullptr,
                       "bench-limits: a \"bandwidth\" entry without a positive \"gb_per_s\""},
        ProbeEntryCase{"one_stream_of_a_team_past_int",
                       R"({"threads": 4294967298, "gb_per_s": 20.0,
                           "one_stream": {"kernel": "scalar x1", "gb_per_s": 0}})",
                       nullptr,
                       "bench-limits: a \"bandwidth\" entry whose \"threads\" 4294967298 is not "
                       "a team size (a whole number from 1)"},
        ProbeEntryCase{"fractional_team_start", nullptr, R"({"threads": 2.5, "first_best_us": 9.0})",
                       "limits-team-start: a \"teams\" entry whose \"threads\" 2.5 is not a team "
                       "size (a whole number from 1)"}),
    [](const auto& info) { return std::string(info.param.name); });

// The one-stream read of a bandwidth record, where the probe gave one: a
// record without it (an older probe) is no problem, one without a positive
// figure is.
MachineLimits one_stream_phase(double gb_per_s_at_one) {
  json doc = json::parse(R"({
    "kind": "machine-limits", "chain": {"additions": 100000000, "ns_per_addition": 0.5},
    "bandwidth": [
      {"threads": 1, "gb_per_s": 16.0,
       "one_stream": {"kernel": "scalar x1", "samples_seconds": [0.08, 0.07],
                      "best_seconds": 0.07, "trials": 5, "best_trial": 2, "settled": true}},
      {"threads": 2, "gb_per_s": 32.0, "one_stream": {"kernel": "scalar x1", "gb_per_s": 0}},
      {"threads": 4, "gb_per_s": 48.0}],
    "fork_join": [{"threads": 1, "best_us": 1.0}],
    "barrier": [{"threads": 1, "best_us": 0.5}]
  })");
  doc["bandwidth"][0]["one_stream"]["gb_per_s"] = gb_per_s_at_one;
  return read_machine_limits(&doc, nullptr);
}

TEST(ReadMachineLimits, TakesTheOneStreamReadBesideTheBandwidth) {
  const MachineLimits before = one_stream_phase(12.0);
  EXPECT_EQ(before.one_stream_gb_per_s, (std::map<int, double>{{1, 12.0}}));
  EXPECT_EQ(before.one_stream_trials, (std::map<int, int>{{1, 5}}));
  EXPECT_EQ(before.gb_per_s.size(), 3u);
  ASSERT_EQ(before.problems.size(), 1u);
  EXPECT_NE(before.problems[0].find("\"one_stream\""), std::string::npos) << before.problems[0];

  // The best of the phases is the highest, and its move is named: 12 -> 15
  // GB/s is 25 %.
  const MachineLimits best = best_of_phases(before, one_stream_phase(15.0), std::nullopt);
  EXPECT_EQ(best.one_stream_gb_per_s, (std::map<int, double>{{1, 15.0}}));
  const auto moved = std::ranges::find(best.movements, std::string("one_stream_gb_per_s t=1"),
                                       &LimitMovement::figure);
  ASSERT_NE(moved, best.movements.end());
  EXPECT_EQ(moved->before, 12.0);
  EXPECT_EQ(moved->after, 15.0);
  EXPECT_DOUBLE_EQ(moved->change, 0.25);
  EXPECT_TRUE(moved->unstable);

  // The limits table shows it beside the all-stream figure, with its trials;
  // results.json carries it by team size.
  LimitProbes probes;
  probes.measured = true;
  probes.runs.resize(1);
  probes.runs[0].ok = true;
  const CostModel model = build_cost_model(fixture_figures(), best, {});
  const Table table = limit_tables(probes, best, model).front();
  ASSERT_GE(table.columns.size(), 3u);
  EXPECT_EQ(table.columns[1].header, "read GB/s");
  EXPECT_EQ(table.columns[2].header, "one-stream GB/s");
  ASSERT_EQ(table.rows.size(), 3u);
  // Three significant figures; the trials once in a note, not in the cells.
  EXPECT_EQ(table.rows[0][1], "16.0");
  EXPECT_EQ(table.rows[0][2], "15.0");
  EXPECT_EQ(table.rows[1][2], "-");
  EXPECT_TRUE(std::ranges::any_of(table.notes, [](const std::string& note) {
    return note.ends_with("(the best of them is shown): one-stream 5");
  })) << ::testing::PrintToString(table.notes);
  // Both ceilings explained once, as words of the glossary.
  for (const char* word : {"read GB/s", "one-stream GB/s"}) {
    EXPECT_EQ(std::ranges::count(table.glossary, std::string(word), &GlossaryEntry::term), 1)
        << word;
  }
  const Json figures = limits_json(probes, best, model).at("figures");
  ASSERT_EQ(figures.at("one_stream_gb_per_s").size(), 1u);
  EXPECT_EQ(figures.at("one_stream_gb_per_s").at(0).at("threads"), 1);
  EXPECT_EQ(figures.at("one_stream_gb_per_s").at(0).at("gb_per_s"), 15.0);
  EXPECT_EQ(figures.at("bandwidth_gb_per_s").size(), 3u);

  // Without one-stream figures the table is as before.
  const json old_doc = json::parse(kLimitsDocument);
  const MachineLimits old_limits = read_machine_limits(&old_doc, nullptr);
  EXPECT_TRUE(old_limits.one_stream_gb_per_s.empty());
  const Table old_table =
      limit_tables(probes, old_limits, build_cost_model(fixture_figures(), old_limits, {})).front();
  EXPECT_TRUE(std::ranges::none_of(old_table.columns, [](const Column& c) {
    return c.header == "one-stream GB/s";
  }));
}

struct ProbeCase {
  const char* name;
  Probe probe;
  int exit_status;
  std::string out;
  bool ok;
  const char* failure;
};

class JudgeProbe : public ::testing::TestWithParam<ProbeCase> {};

TEST_P(JudgeProbe, NeedsExitZeroAndADocumentOfItsKind) {
  const ProbeCase& c = GetParam();
  ChildRequest request;
  request.argv = {"probe"};
  ChildResult result;
  result.started = true;
  result.exited = true;
  result.exit_status = c.exit_status;
  result.out = c.out;
  const ProbeRun run = judge_probe(c.probe, request, result);
  EXPECT_EQ(run.ok, c.ok);
  EXPECT_EQ(run.failure, c.failure);
  EXPECT_EQ(run.out, c.ok ? "" : c.out);  // a failed probe's output is kept
}

INSTANTIATE_TEST_SUITE_P(
    Runs, JudgeProbe,
    ::testing::Values(
        ProbeCase{"limits_document", Probe::bench_limits, 0, kLimitsDocument, true, ""},
        ProbeCase{"latency_document", Probe::pingpong, 0, kPingpongDocument, true, ""},
        ProbeCase{"team_start_document", Probe::team_start, 0, kTeamStartDocument, true, ""},
        ProbeCase{"team_start_wrong_kind", Probe::team_start, 0, kLimitsDocument, false,
                  "limits-team-start: standard output is not a \"team-start\" JSON document"},
        ProbeCase{"team_start_failed", Probe::team_start, 1, "", false,
                  "limits-team-start: exit status 1"},
        ProbeCase{"wrong_kind", Probe::bench_limits, 0, kPingpongDocument, false,
                  "bench-limits: standard output is not a \"machine-limits\" JSON document"},
        ProbeCase{"not_json", Probe::pingpong, 0, "0.41 us\n", false,
                  "limits-pingpong: standard output is not a \"mpi-latency\" JSON document"},
        // bench-limits prints its document and ends with 1 when a bandwidth
        // sum does not validate: that document is not used.
        ProbeCase{"did_not_validate", Probe::bench_limits, 1, kLimitsDocument, false,
                  "bench-limits: exit status 1"}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(ProbeRequest, BenchLimitsGetsTheRunsTeamsAndPinning) {
  Settings s;
  s.threads = {1, 2, 8};
  s.bin_dir = "/nowhere";
  s.quick = true;
  const ChildRequest request = probe_request(Probe::bench_limits, s, false);
  EXPECT_EQ(request.argv, (std::vector<std::string>{"/nowhere/bench-limits", "--threads", "1,2,8",
                                                 "--quick"}));
  EXPECT_EQ(request.set_env.at("OMP_PROC_BIND"), "close");
  EXPECT_EQ(request.set_env.at("OMP_PLACES"), "cores");
  EXPECT_EQ(request.set_env.at("OMP_DYNAMIC"), "false");
  s.pin = false;
  s.quick = false;
  const ChildRequest unpinned = probe_request(Probe::bench_limits, s, false);
  EXPECT_EQ(unpinned.argv.size(), 3u);
  EXPECT_EQ(unpinned.set_env.at("OMP_PROC_BIND"), "false");
  EXPECT_NE(std::find(unpinned.unset_env.begin(), unpinned.unset_env.end(), "OMP_PLACES"),
            unpinned.unset_env.end());
}

TEST(ProbeRequest, PingpongRunsUnderRankTotalsLauncherWithTwoRanks) {
  Settings s;
  s.bin_dir = "/nowhere";
  s.cores = 1;  // two ranks on one core: the default launcher oversubscribes
  const ChildRequest request = probe_request(Probe::pingpong, s, true);
  EXPECT_EQ(request.argv, (std::vector<std::string>{"mpirun", "-np", "2", "--oversubscribe",
                                                 "/nowhere/limits-pingpong"}));
  EXPECT_EQ(request.set_env.at("OMPI_ALLOW_RUN_AS_ROOT"), "1");
  EXPECT_EQ(request.terminate_grace, kLauncherTerminateGrace);
  EXPECT_EQ(probe_request(Probe::bench_limits, s, false).terminate_grace.count(), 0);
  s.launcher = {"srun", "--mpi=pmix"};
  EXPECT_EQ(probe_request(Probe::pingpong, s, false).argv,
            (std::vector<std::string>{"srun", "--mpi=pmix", "-n", "2", "/nowhere/limits-pingpong"}));
  // The launcher of rank-total at two ranks, but for the tag.
  auto rank_total = child_request_for(Step{Program::rank_total, 2, 1}, s, false).argv;
  rank_total.back() = "/nowhere/limits-pingpong";
  EXPECT_EQ(probe_request(Probe::pingpong, s, false).argv, rank_total);
}

ProbeRun spread_run(ProbePhase phase, double spread_us, double first_us, bool same_host = true) {
  ProbeRun run;
  run.probe = Probe::init_spread;
  run.ok = true;
  run.phase = phase;
  run.document = json{{"kind", "mpi-init-spread"},
                      {"ranks", 4},
                      {"same_host", same_host},
                      {"spread_us", spread_us},
                      {"longest_first_send_us", first_us},
                      {"longest_warm_send_us", first_us / 4.0}};
  return run;
}

// limits-init-spread's figures by world size, the lowest of the phases with
// their movements; a document of two hosts gives no spread and says why.
TEST(InitSpreadLimits, AreTheLowestOfThePhasesByWorldSize) {
  LimitProbes probes;
  probes.measured = true;
  probes.runs = {spread_run(ProbePhase::before, 120.0, 20.0),
                 spread_run(ProbePhase::after, 80.0, 25.0)};
  const MachineLimits limits = read_machine_limits(probes);
  EXPECT_EQ(limits.init_spread_us, (std::map<int, double>{{4, 80.0}}));
  EXPECT_EQ(limits.ordered_send_us, (std::map<int, double>{{4, 20.0}}));
  EXPECT_EQ(limits.ordered_warm_send_us, (std::map<int, double>{{4, 5.0}}));
  const auto moved = std::ranges::find_if(
      limits.movements, [](const LimitMovement& m) { return m.figure == "init_spread_us P=4"; });
  ASSERT_NE(moved, limits.movements.end());
  EXPECT_DOUBLE_EQ(moved->change, 0.5);
  EXPECT_TRUE(moved->unstable);
  EXPECT_TRUE(limits.problems.empty());

  // Ranks that left together: a spread of 0 is a figure.
  probes.runs = {spread_run(ProbePhase::before, 0.0, 20.0)};
  EXPECT_EQ(read_machine_limits(probes).init_spread_us, (std::map<int, double>{{4, 0.0}}));

  probes.runs = {spread_run(ProbePhase::before, 50.0, 20.0, false)};
  const MachineLimits apart = read_machine_limits(probes);
  EXPECT_TRUE(apart.init_spread_us.empty());
  EXPECT_EQ(apart.ordered_send_us, (std::map<int, double>{{4, 20.0}}));
  ASSERT_EQ(apart.problems.size(), 1u);
  EXPECT_NE(apart.problems[0].find("more than one host"), std::string::npos) << apart.problems[0];
}

// At rank-total's largest world, launched as rank-total is at that world:
// oversubscribed past the cores, the launcher's own words with its {ranks}.
TEST(ProbeRequest, InitSpreadRunsUnderRankTotalsLauncherAtTheLargestWorld) {
  Settings s;
  s.bin_dir = "/nowhere";
  s.cores = 4;
  s.ranks = {1, 2, 6};
  const ChildRequest request = probe_request(Probe::init_spread, s, true);
  EXPECT_EQ(request.argv, (std::vector<std::string>{"mpirun", "-np", "6", "--oversubscribe",
                                                 "/nowhere/limits-init-spread"}));
  EXPECT_EQ(request.set_env.at("OMPI_ALLOW_RUN_AS_ROOT"), "1");
  EXPECT_EQ(request.terminate_grace, kLauncherTerminateGrace);
  EXPECT_FALSE(probe_request(Probe::init_spread, s, false).set_env.contains("OMPI_ALLOW_RUN_AS_ROOT"));
  s.ranks = {2, 4};
  EXPECT_EQ(probe_request(Probe::init_spread, s, false).argv,
            (std::vector<std::string>{"mpirun", "-np", "4", "/nowhere/limits-init-spread"}));
  s.launcher = {"srun", "--ntasks", "{ranks}"};
  auto rank_total = child_request_for(Step{Program::rank_total, 4, 1}, s, false).argv;
  rank_total.back() = "/nowhere/limits-init-spread";
  EXPECT_EQ(probe_request(Probe::init_spread, s, false).argv, rank_total);
  EXPECT_EQ(rank_total[2], "4");
}

// limits-team-start runs with bench-limits' OpenMP environment and team
// sizes, and sets each child's OMP_NUM_THREADS itself; a quick run takes
// fewer fresh processes per size.
// A canary reads every pass of the sweeps, whose teams grow one thread at a
// time, so that none reads its round's ceiling between measured sizes; a run
// without sweeps, its own team sizes. Never --quick: a canary is brief.
TEST(ProbeRequest, ACanaryReadsEverySweepPassOrTheRunsTeams) {
  Settings s;
  s.bin_dir = "/nowhere";
  s.threads = {1, 2, 6};
  s.quick = true;
  const ChildRequest sweeps = canary_request(s, false);
  EXPECT_EQ(sweeps.argv, (std::vector<std::string>{"/nowhere/bench-limits", "--threads",
                                                "1,2,3,4,5,6", "--canary"}));
  EXPECT_EQ(sweeps.set_env, probe_request(Probe::bench_limits, s, false).set_env);
  s.programs = {Program::omp_sum, Program::sync_visibility};
  EXPECT_EQ(canary_request(s, false).argv,
            (std::vector<std::string>{"/nowhere/bench-limits", "--threads", "1,2,6", "--canary"}));
}

TEST(ProbeRequest, TeamStartGetsTheRunsTeamsAndFewerRepetitionsWhenQuick) {
  Settings s;
  s.threads = {1, 2, 8};
  s.bin_dir = "/nowhere";
  const ChildRequest request = probe_request(Probe::team_start, s, false);
  EXPECT_EQ(request.argv, (std::vector<std::string>{"/nowhere/limits-team-start", "--threads",
                                                 "1,2,8", "--repetitions", "5"}));
  const ChildRequest limits = probe_request(Probe::bench_limits, s, false);
  EXPECT_EQ(request.set_env, limits.set_env);
  EXPECT_EQ(request.unset_env, limits.unset_env);
  EXPECT_EQ(request.terminate_grace.count(), 0);
  s.quick = true;
  EXPECT_EQ(probe_request(Probe::team_start, s, false).argv.back(), "3");
}

TEST(ProbesNeeded, FollowTheProgramsMeasuredAndNoLimits) {
  Settings s;
  s.threads = {1, 2};
  s.ranks = {1, 2};
  EXPECT_EQ(probes_needed(s), (std::vector<Probe>{Probe::bench_limits, Probe::pingpong,
                                                  Probe::init_spread, Probe::team_start}));
  s.programs = {Program::solo_visibility, Program::rank_total};
  EXPECT_EQ(probes_needed(s), (std::vector<Probe>{Probe::pingpong, Probe::init_spread}));
  // A world of one rank leaves MPI_Init alone and sends nothing.
  s.ranks = {1};
  EXPECT_EQ(probes_needed(s), (std::vector<Probe>{Probe::pingpong}));
  s.programs = {Program::sync_visibility};
  EXPECT_EQ(probes_needed(s), (std::vector<Probe>{Probe::bench_limits, Probe::team_start}));
  // seq-sum starts no team: the addition chain bounds it, no team start.
  s.programs = {Program::seq_sum};
  EXPECT_EQ(probes_needed(s), (std::vector<Probe>{Probe::bench_limits}));
  // Without team sizes neither probe of teams runs.
  s.programs = {Program::omp_sum, Program::rank_total};
  s.threads.clear();
  EXPECT_EQ(probes_needed(s), (std::vector<Probe>{Probe::pingpong}));
  s.threads = {1, 2};
  s.measure_limits = false;
  EXPECT_TRUE(probes_needed(s).empty());
}

ProbeRun probe_run(Probe probe, ProbePhase phase, const std::string& document) {
  ProbeRun run;
  run.ok = true;
  run.probe = probe;
  run.phase = phase;
  run.document = json::parse(document);
  return run;
}

// The first region of each team size from each phase's team-start
// document: the lowest over the phases is the figure, its movement between
// before and after is named, and a phase with the team-start document alone
// still counts.
TEST(ReadMachineLimits, TakesTheTeamStartOfEveryPhase) {
  LimitProbes probes;
  probes.measured = true;
  probes.runs = {
      probe_run(Probe::bench_limits, ProbePhase::before, kLimitsDocument),
      probe_run(Probe::pingpong, ProbePhase::before, kPingpongDocument),
      probe_run(Probe::team_start, ProbePhase::before, kTeamStartDocument),
      probe_run(Probe::team_start, ProbePhase::after,
                R"({"kind": "team-start", "teams": [{"threads": 2, "first_best_us": 160.0},
                    {"threads": 4, "first_best_us": 0.0}]})"),
  };
  const MachineLimits limits = read_machine_limits(probes);
  EXPECT_EQ(limits.team_start_us, (std::map<int, double>{{1, 3.0}, {2, 160.0}}));
  EXPECT_EQ(limits.fork_join_us, (std::map<int, double>{{1, 1.0}, {2, 2.0}}));
  EXPECT_EQ(limits.latency_us, 0.5);
  const auto moved = std::find_if(limits.movements.begin(), limits.movements.end(),
                                  [](const LimitMovement& m) { return m.figure == "team_start_us t=2"; });
  ASSERT_NE(moved, limits.movements.end());
  EXPECT_EQ(moved->before, 200.0);
  EXPECT_EQ(moved->after, 160.0);
  EXPECT_DOUBLE_EQ(moved->change, 0.25);
  EXPECT_TRUE(limits.unstable("team_start_us t=2"));
  EXPECT_NE(std::find(limits.problems.begin(), limits.problems.end(),
                      "limits-team-start: a \"teams\" entry without a positive \"first_best_us\""),
            limits.problems.end());

  const json no_list = json::parse(R"({"kind": "team-start"})");
  const MachineLimits none = read_machine_limits(nullptr, nullptr, &no_list);
  EXPECT_TRUE(none.team_start_us.empty());
  EXPECT_EQ(none.problems, (std::vector<std::string>{"limits-team-start: no \"teams\" list"}));
}

// The limits table gives the first region a column of its own where
// limits-team-start ran, none where it did not; results.json carries the
// figures by team size.
TEST(AgainstLimits, ShowsTheFirstRegionBesideTheWarmFork) {
  const json limits_doc = json::parse(kLimitsDocument);
  const json team_doc = json::parse(kTeamStartDocument);
  const MachineLimits limits = read_machine_limits(&limits_doc, nullptr, &team_doc);
  EXPECT_TRUE(limits.problems.empty());
  const CostModel f = build_cost_model(fixture_figures(), limits, {});
  LimitProbes probes;
  probes.measured = true;
  probes.runs = {ProbeRun{}, ProbeRun{}};
  probes.runs[0].ok = true;
  probes.runs[1].ok = true;
  probes.runs[1].probe = Probe::team_start;
  const auto tables = limit_tables(probes, limits, f);
  ASSERT_FALSE(tables.empty());
  const Table& table = tables[0];
  EXPECT_NE(table.title.find("(bench-limits, limits-team-start)"), std::string::npos);
  ASSERT_EQ(table.columns.size(), 6u);
  EXPECT_EQ(table.columns[5].header, "first region µs");
  ASSERT_EQ(table.rows.size(), 2u);
  EXPECT_EQ(table.rows[0].back(), "3.00");
  EXPECT_EQ(table.rows[1].back(), "200");
  EXPECT_TRUE(std::ranges::any_of(table.glossary, [](const GlossaryEntry& e) {
    return e.term == "first region" &&
           e.meaning.starts_with("the first parallel region of a fresh process");
  }));

  const json figures = limits_json(probes, limits, f).at("figures");
  EXPECT_EQ(figures.at("team_start_us"),
            json::parse(R"([{"threads": 1, "first_region_us": 3.0},
                            {"threads": 2, "first_region_us": 200.0}])"));
  // The barrier at 2 threads against the measured excess: 200 - 2 us.
  const json barrier = limits_json(probes, limits, f).at("against_limits").at("barriers").at(0);
  EXPECT_EQ(barrier.at("team_start_excess_us"), 198.0);

  const MachineLimits without = read_machine_limits(&limits_doc, nullptr);
  EXPECT_EQ(limit_tables(probes, without, build_cost_model(fixture_figures(), without, {}))[0]
                .columns.size(),
            5u);
}

}  // namespace
