// The run folder's CSV files read back as a script reads them, by column
// name: results.csv from fed runs of every program, each sample's cells in
// the columns of their meaning; summary.csv from a fed analysis, each
// measurement's figures, floor, prediction and flags in its own row; and
// the tool's version in results.json and the journal.

#include <gtest/gtest.h>

#include <fstream>
#include <optional>
#include <string>
#include <vector>

#include "csv_table.hpp"
#include "program_output.hpp"
#include "report/analysis/validation.hpp"
#include "report/records/parse_output.hpp"
#include "report/records/suite_run.hpp"
#include "report/render/summary_csv.hpp"
#include "report/render/write_csv.hpp"
#include "report/results/saved_run.hpp"
#include "report/results/write_json.hpp"
#include "report/results/version.hpp"
#include "fed_run.hpp"
#include "report_data.hpp"

namespace {

using namespace report;
namespace formats = suite::formats;

template <std::size_t n>
std::vector<std::string> names_of(const std::array<std::string_view, n>& columns) {
  return {columns.begin(), columns.end()};
}

std::string seq_sum_text(double seconds) {
  return printed_line(formats::sequential_sum, 50001084.285723, seconds);
}
std::string omp_sum_text(double seconds) {
  return printed_line(formats::parallel_sum, 50001084.285745, seconds);
}
// A sweep-fixed run to t = `times.size()`, pass t taking times[t - 1].
std::string sweep_fixed_text(const std::vector<double>& times) {
  std::string text = printed_line(formats::strong_size, suite::kFixedSumValues);
  for (std::size_t i = 0; i < times.size(); ++i) {
    text += printed_line(formats::strong_pass, static_cast<int>(i + 1), times[i], 50001084.285745);
  }
  return text;
}
std::string sweep_grow_text(const std::vector<double>& times) {
  std::string text = printed_line(formats::weak_header, suite::kWeakValuesPerThread);
  for (std::size_t i = 0; i < times.size(); ++i) {
    const int t = static_cast<int>(i + 1);
    text += printed_line(formats::weak_pass, t, t * suite::kWeakValuesPerThread, times[i],
                         5000335.260518 * t);
  }
  return text;
}
// A team whose thread `tid` waited waits[tid] at the barrier.
std::string sync_visibility_text(const std::vector<double>& waits, double execution) {
  std::string text;
  for (std::size_t tid = 0; tid < waits.size(); ++tid) {
    text += printed_line(formats::before, static_cast<int>(tid), suite::kValueBefore);
  }
  for (std::size_t tid = waits.size(); tid-- > 0;) {
    text += printed_line(formats::barrier, static_cast<int>(tid), waits[tid]);
  }
  for (std::size_t tid = 0; tid < waits.size(); ++tid) {
    text += printed_line(formats::after, static_cast<int>(tid), suite::kValueAfter);
  }
  return text + printed_line(formats::execution, execution);
}
std::string solo_visibility_text(double execution) {
  return printed_line(formats::before, 0, suite::kValueBefore) +
         printed_line(formats::after, 0, suite::kValueAfter) +
         printed_line(formats::execution, execution);
}
// A world of computations.size() ranks; every rank but 0 sends once.
std::string rank_total_text(const std::vector<double>& computations, double communication) {
  const int world = static_cast<int>(computations.size());
  std::string text;
  for (int rank = 0; rank < world; ++rank) {
    text += printed_line(formats::computation, rank, computations[static_cast<std::size_t>(rank)]);
  }
  for (int rank = 1; rank < world; ++rank) {
    text += printed_line(formats::communication, rank, communication * rank);
  }
  return text + printed_line(formats::total_sum,
                             static_cast<long long>(suite::expected_rank_total(world)));
}

// ---- results.csv -----------------------------------------------------------

// One sample's row: the old columns, then the explicit ones ("" for none).
struct SampleCells {
  std::string quantity, setting, index, seconds, value;
  std::string threads, ranks, thread_id, rank, pass;
};

struct SampleRun {
  const char* name;
  Program program;
  int setting;
  std::string text;
  std::vector<SampleCells> rows;  // in the order the program printed them
};

std::vector<SampleRun> sample_runs() {
  return {
      {"seq_sum", Program::seq_sum, 1, seq_sum_text(0.096753),
       {{"time", "1", "1", "0.096753", "50001084.285723", "1", "", "", "", ""}}},
      {"omp_sum", Program::omp_sum, 4, omp_sum_text(0.025),
       {{"time", "4", "4", "0.025", "50001084.285745", "4", "", "", "", ""}}},
      // The run's setting is the sweep's maximum; each pass has its own team.
      {"sweep_fixed", Program::sweep_fixed, 3, sweep_fixed_text({0.1, 0.05, 0.034}),
       {{"time", "3", "1", "0.1", "50001084.285745", "1", "", "", "", "1"},
        {"time", "3", "2", "0.05", "50001084.285745", "2", "", "", "", "2"},
        {"time", "3", "3", "0.034", "50001084.285745", "3", "", "", "", "3"}}},
      {"sweep_grow", Program::sweep_grow, 2, sweep_grow_text({0.011, 0.012}),
       {{"time", "2", "1", "0.011", "5000335.260518", "1", "", "", "", "1"},
        {"time", "2", "2", "0.012", "10000670.521036", "2", "", "", "", "2"}}},
      // Barrier lines in the order the threads arrived: thread 2 first.
      {"sync_visibility", Program::sync_visibility, 3,
       sync_visibility_text({0.00001, 0.00002, 0.00004}, 0.0012),
       {{"barrier_wait", "3", "2", "4e-05", "", "3", "", "2", "", ""},
        {"barrier_wait", "3", "1", "2e-05", "", "3", "", "1", "", ""},
        {"barrier_wait", "3", "0", "1e-05", "", "3", "", "0", "", ""},
        {"execution", "3", "3", "0.0012", "", "3", "", "", "", ""}}},
      {"solo_visibility", Program::solo_visibility, 1, solo_visibility_text(0.000005),
       {{"execution", "1", "1", "5e-06", "", "1", "", "", "", ""}}},
      {"rank_total", Program::rank_total, 3, rank_total_text({0.0003, 0.00029, 0.000288}, 0.00002),
       {{"computation", "3", "0", "0.0003", "", "", "3", "", "0", ""},
        {"computation", "3", "1", "0.00029", "", "", "3", "", "1", ""},
        {"computation", "3", "2", "0.000288", "", "", "3", "", "2", ""},
        {"communication", "3", "1", "2e-05", "", "", "3", "", "1", ""},
        {"communication", "3", "2", "4e-05", "", "", "3", "", "2", ""}}},
  };
}

void PrintTo(const SampleRun& run, std::ostream* out) { *out << run.name; }

class SamplesCsv : public ::testing::TestWithParam<SampleRun> {};

TEST_P(SamplesCsv, PutsEachCellInTheColumnOfItsMeaning) {
  const SampleRun& c = GetParam();
  SuiteRun suite;
  Interference reading;
  reading.involuntary_context_switches = 3;
  reading.disturbed = true;
  add_run(suite, fed_run(c.program, c.setting, 2, c.text, reading));
  const CsvTable table = read_csv(csv_header() + csv_rows(suite.samples));
  EXPECT_EQ(table.header, names_of(kSampleColumns));
  ASSERT_EQ(table.rows.size(), c.rows.size());
  for (std::size_t i = 0; i < c.rows.size(); ++i) {
    SCOPED_TRACE("row " + std::to_string(i + 1));
    const auto& row = table.rows[i];
    const SampleCells& want = c.rows[i];
    EXPECT_EQ(row.at("program"), suite::program_name(c.program));
    EXPECT_EQ(row.at("repetition"), "2");
    EXPECT_EQ(row.at("quantity"), want.quantity);
    EXPECT_EQ(row.at("setting"), want.setting);
    EXPECT_EQ(row.at("index"), want.index);
    EXPECT_EQ(row.at("seconds"), want.seconds);
    EXPECT_EQ(row.at("value"), want.value);
    EXPECT_EQ(row.at("threads"), want.threads);
    EXPECT_EQ(row.at("ranks"), want.ranks);
    EXPECT_EQ(row.at("thread_id"), want.thread_id);
    EXPECT_EQ(row.at("rank"), want.rank);
    EXPECT_EQ(row.at("pass"), want.pass);
    // The interference stays where schema 1 put it, unread counters empty.
    EXPECT_EQ(row.at("involuntary_switches"), "3");
    EXPECT_EQ(row.at("disturbed"), "true");
    EXPECT_EQ(row.at("others_cores"), "");
  }
}

INSTANTIATE_TEST_SUITE_P(EveryProgram, SamplesCsv, ::testing::ValuesIn(sample_runs()),
                         [](const auto& info) { return std::string(info.param.name); });

// Today's scripts read results.csv by position too: the first fourteen
// columns are those of schema 1, in its order.
TEST(SamplesCsv, KeepsTheColumnsOfSchemaOneInPlace) {
  EXPECT_TRUE(csv_header().starts_with(
      "program,setting,repetition,quantity,index,seconds,value,others_cpu_seconds,"
      "others_cores,steal_cores,load_before,load_after,involuntary_switches,disturbed,"))
      << csv_header();
}

// ---- summary.csv -----------------------------------------------------------

// Round figures against the limits: seq-sum's chain of 10^8 additions at
// 0.5 ns is 0.05 s; a read of 8 x 10^8 bytes at 10 and 20 GB/s takes 0.08
// and 0.04 s.
MachineLimits fed_limits() {
  MachineLimits limits;
  limits.ns_per_addition = 0.5;
  limits.gb_per_s = {{1, 10.0}, {2, 20.0}};
  limits.fork_join_us = {{1, 1.0}, {2, 2.0}};
  limits.barrier_us = {{2, 1.5}};
  limits.latency_us = 2.0;
  return limits;
}

// Every program once, seq-sum six times (whose widest interval, from the
// smallest to the largest value, covers 96.9 %, above 95 %) and omp-sum at
// t = 1 and 2; rank-total in a world of two.
SuiteRun every_program() {
  SuiteRun suite;
  for (int repetition = 1; repetition <= 6; ++repetition) {
    add_run(suite,
            fed_run(Program::seq_sum, 1, repetition, seq_sum_text(0.1 + 0.001 * repetition)));
  }
  add_run(suite, fed_run(Program::omp_sum, 1, 1, omp_sum_text(0.1)));
  add_run(suite, fed_run(Program::omp_sum, 2, 1, omp_sum_text(0.05)));
  add_run(suite, fed_run(Program::sweep_fixed, 2, 1, sweep_fixed_text({0.1, 0.06})));
  add_run(suite, fed_run(Program::sweep_grow, 2, 1, sweep_grow_text({0.01, 0.0125})));
  add_run(suite, fed_run(Program::sync_visibility, 2, 1,
                         sync_visibility_text({0.000002, 0.00004}, 0.0002)));
  add_run(suite, fed_run(Program::solo_visibility, 1, 1, solo_visibility_text(0.000005)));
  add_run(suite, fed_run(Program::rank_total, 2, 1, rank_total_text({0.0003, 0.00029}, 0.00003)));
  return suite;
}

CsvTable summary_of(const SuiteRun& suite, const ReportData& data) {
  return read_csv(summary_csv(suite, data));
}

ReportData data_of(const SuiteRun& suite, MachineLimits limits = {}) {
  return report_data_of(derive_figures(measurements_from_samples(suite.samples)),
                        std::move(limits));
}

std::string key_of(const std::map<std::string, std::string>& row) {
  return row.at("program") + " " + row.at("measurement") + " t=" + row.at("threads") +
         " P=" + row.at("ranks");
}

double number(const std::map<std::string, std::string>& row, const std::string& column) {
  EXPECT_FALSE(row.at(column).empty()) << column << " of " << key_of(row);
  return row.at(column).empty() ? -1.0 : std::stod(row.at(column));
}

TEST(SummaryCsv, HasOneRowPerMeasurementByProgramThenTeamOrWorld) {
  const SuiteRun suite = every_program();
  const CsvTable table = summary_of(suite, data_of(suite));
  EXPECT_EQ(table.header, names_of(kSummaryColumns));
  std::vector<std::string> keys;
  for (const auto& row : table.rows) {
    keys.push_back(key_of(row));
    EXPECT_EQ(row.at("unit"), "s");
  }
  EXPECT_EQ(keys, (std::vector<std::string>{
                      "seq-sum time t=1 P=",
                      "omp-sum time t=1 P=",
                      "omp-sum time t=2 P=",
                      "sweep-fixed time t=1 P=",
                      "sweep-fixed time t=2 P=",
                      "sweep-grow time t=1 P=",
                      "sweep-grow time t=2 P=",
                      "sync-visibility barrier_longest t=2 P=",
                      "sync-visibility barrier_median t=2 P=",
                      "sync-visibility execution t=2 P=",
                      "solo-visibility execution t=1 P=",
                      "rank-total communication_longest t= P=2",
                      "rank-total computation_longest t= P=2",
                  }));
}

// The figures each from its own record: a medians' mix-up (a sweep's row
// given omp-sum's figures, a barrier's floor on the median wait) shows as a
// wrong cell. Ratios of times are compared to 4 ulps (EXPECT_DOUBLE_EQ):
// the division's order is the figures', not the test's.
TEST(SummaryCsv, SetsEachMeasurementsFiguresFloorAndPredictionInItsRow) {
  const SuiteRun suite = every_program();
  const ReportData data = data_of(suite, fed_limits());
  const CsvTable table = summary_of(suite, data);
  std::map<std::string, std::map<std::string, std::string>> rows;
  for (const auto& row : table.rows) {
    rows[key_of(row)] = row;
  }
  const double seq_median = (0.103 + 0.104) / 2.0;

  const auto& seq = rows.at("seq-sum time t=1 P=");
  EXPECT_EQ(seq.at("repetitions"), "6");
  EXPECT_EQ(number(seq, "median"), seq_median);
  // Six values: the widest pair, the smallest and largest, covers 1 - 2/64.
  EXPECT_EQ(number(seq, "interval_low"), 0.101);
  EXPECT_EQ(number(seq, "interval_high"), 0.106);
  EXPECT_EQ(number(seq, "interval_coverage"), 1.0 - 2.0 / 64.0);
  EXPECT_EQ(seq.at("speedup"), "");
  EXPECT_DOUBLE_EQ(number(seq, "gb_per_s"), 0.8 / seq_median);
  EXPECT_DOUBLE_EQ(number(seq, "ceiling"), 0.05);
  EXPECT_EQ(seq.at("ceiling_figure"), "ns_per_addition");

  const auto& omp = rows.at("omp-sum time t=2 P=");
  EXPECT_EQ(omp.at("repetitions"), "1");
  EXPECT_EQ(omp.at("interval_low"), "");  // one value has no interval
  EXPECT_EQ(omp.at("interval_coverage"), "");
  EXPECT_DOUBLE_EQ(number(omp, "speedup"), seq_median / 0.05);
  EXPECT_EQ(omp.at("speedup_baseline"), "seq-sum");
  EXPECT_DOUBLE_EQ(number(omp, "efficiency"), seq_median / 0.05 / 2.0);
  EXPECT_EQ(omp.at("weak_efficiency"), "");
  EXPECT_DOUBLE_EQ(number(omp, "gb_per_s"), 16.0);
  EXPECT_DOUBLE_EQ(number(omp, "ceiling"), 0.04);
  EXPECT_EQ(omp.at("ceiling_figure"), "gb_per_s t=2");

  const auto& fixed = rows.at("sweep-fixed time t=2 P=");
  EXPECT_DOUBLE_EQ(number(fixed, "speedup"), seq_median / 0.06);
  EXPECT_DOUBLE_EQ(number(fixed, "ceiling"), 0.04);

  // sweep-grow's pass at 2 reads 2 x 10^7 doubles: 0.16 GB, 0.008 s at 20 GB/s.
  const auto& grow = rows.at("sweep-grow time t=2 P=");
  EXPECT_EQ(grow.at("speedup"), "");
  EXPECT_EQ(grow.at("efficiency"), "");
  EXPECT_DOUBLE_EQ(number(grow, "weak_efficiency"), 0.8);
  EXPECT_DOUBLE_EQ(number(grow, "gb_per_s"), 0.16 / 0.0125);
  EXPECT_DOUBLE_EQ(number(grow, "ceiling"), 0.008);
  EXPECT_EQ(grow.at("ceiling_figure"), "gb_per_s t=2");

  // Every sum's prediction and regime are its own point's.
  for (const SumPoint& p : data.model.sums) {
    const std::string key = std::string(suite::program_name(p.program)) + " time t=" +
                            std::to_string(p.threads) + " P=";
    SCOPED_TRACE(key);
    ASSERT_TRUE(p.terms);
    EXPECT_EQ(number(rows.at(key), "prediction"), p.terms->predicted_seconds);
    EXPECT_EQ(rows.at(key).at("regime"), regime_name(p.terms->regime));
  }
  EXPECT_EQ(data.model.sums.size(), 7u);

  // The longest wait against one barrier of its team; the median wait and
  // the execution are set against nothing.
  const auto& longest = rows.at("sync-visibility barrier_longest t=2 P=");
  EXPECT_EQ(number(longest, "median"), 0.00004);
  EXPECT_DOUBLE_EQ(number(longest, "ceiling"), 1.5e-6);
  EXPECT_EQ(longest.at("ceiling_figure"), "barrier_us t=2");
  EXPECT_EQ(longest.at("flags"), "long_wait");  // 40 us is 27 barriers
  EXPECT_EQ(number(rows.at("sync-visibility barrier_median t=2 P="), "median"),
            (0.000002 + 0.00004) / 2.0);
  EXPECT_EQ(rows.at("sync-visibility barrier_median t=2 P=").at("ceiling"), "");
  EXPECT_EQ(rows.at("sync-visibility execution t=2 P=").at("ceiling"), "");

  const auto& send = rows.at("rank-total communication_longest t= P=2");
  EXPECT_EQ(number(send, "median"), 0.00003);
  EXPECT_DOUBLE_EQ(number(send, "ceiling"), 2e-6);
  EXPECT_EQ(send.at("ceiling_figure"), "latency_us");
  ASSERT_EQ(data.model.communication.size(), 1u);
  ASSERT_TRUE(data.model.communication[0].predicted_us);
  EXPECT_DOUBLE_EQ(number(send, "prediction"), *data.model.communication[0].predicted_us * 1e-6);
  EXPECT_EQ(number(rows.at("rank-total computation_longest t= P=2"), "median"), 0.0003);
}

// Without seq-sum the speed-up and efficiency are against the program's own
// t = 1, and the row says so.
TEST(SummaryCsv, NamesTheBaselineOfTheSpeedup) {
  SuiteRun suite;
  add_run(suite, fed_run(Program::omp_sum, 1, 1, omp_sum_text(0.1)));
  add_run(suite, fed_run(Program::omp_sum, 2, 1, omp_sum_text(0.04)));
  const CsvTable table = summary_of(suite, data_of(suite));
  ASSERT_EQ(table.rows.size(), 2u);
  EXPECT_EQ(table.rows[1].at("speedup_baseline"), "t = 1");
  EXPECT_DOUBLE_EQ(number(table.rows[1], "speedup"), 2.5);
  EXPECT_DOUBLE_EQ(number(table.rows[1], "efficiency"), 1.25);
}

// omp-sum at t = 2, two repetitions, with what raises each flag.
struct FlagCase {
  const char* name;
  double first_seconds, second_seconds;  // the two repetitions' times
  bool first_disturbed;
  std::optional<double> gb_per_s_at_two;  // the read ceiling at t = 2, none: no limits
  std::string flags;
};

void PrintTo(const FlagCase& c, std::ostream* out) { *out << c.name; }

class SummaryFlags : public ::testing::TestWithParam<FlagCase> {};

TEST_P(SummaryFlags, NameWhatTheRecordsSayOfTheRow) {
  const FlagCase& c = GetParam();
  SuiteRun suite;
  Interference reading;
  reading.disturbed = c.first_disturbed;
  // At its chain's floor and prediction, 10^8 additions of 0.5 ns.
  add_run(suite, fed_run(Program::seq_sum, 1, 1, seq_sum_text(0.05)));
  add_run(suite, fed_run(Program::omp_sum, 2, 1, omp_sum_text(c.first_seconds), reading));
  add_run(suite, fed_run(Program::omp_sum, 2, 2, omp_sum_text(c.second_seconds), Interference{}));
  MachineLimits limits;
  if (c.gb_per_s_at_two) {
    limits.ns_per_addition = 0.5;
    limits.gb_per_s = {{2, *c.gb_per_s_at_two}};
    limits.fork_join_us = {{2, 2.0}};
  }
  const CsvTable table = summary_of(suite, data_of(suite, limits));
  ASSERT_EQ(table.rows.size(), 2u);
  EXPECT_EQ(table.rows[1].at("flags"), c.flags);
  EXPECT_EQ(table.rows[0].at("flags"), "");  // seq-sum's one quiet run
}

INSTANTIATE_TEST_SUITE_P(
    Cases, SummaryFlags,
    ::testing::Values(FlagCase{"quiet_and_steady", 0.05, 0.05, false, std::nullopt, ""},
                      FlagCase{"a_disturbed_run", 0.05, 0.05, true, std::nullopt, "disturbed"},
                      // A coefficient of variation of about 14 %.
                      FlagCase{"noisy", 0.045, 0.055, false, std::nullopt, "noisy"},
                      FlagCase{"both", 0.045, 0.055, true, std::nullopt, "disturbed;noisy"},
                      // A floor of 0.08 s under a median of 0.05 s.
                      FlagCase{"faster_than_its_floor", 0.05, 0.05, false, 10.0, "beats_floor"},
                      // A prediction of about 0.025 s, the chain of each
                      // thread's 5 x 10^7 additions, under a median of 0.05 s.
                      FlagCase{"slower_than_predicted", 0.05, 0.05, false, 200.0,
                               "unexplained_loss"}),
    [](const auto& info) { return std::string(info.param.name); });

// ---- the version -----------------------------------------------------------

TEST(ToolVersion, IsInResultsJsonAndEveryJournalLine) {
  SuiteRun suite;
  const auto added = add_run(suite, fed_run(Program::omp_sum, 2, 1, omp_sum_text(0.05)));
  const Figures figures = derive_figures(measurements_from_samples(suite.samples));
  const Json results = results_json(suite, figures, validate_suite(suite), RunState::complete);
  EXPECT_TRUE(tool_version().starts_with("bench-report ")) << tool_version();
  const std::string version(tool_version());
  EXPECT_EQ(results["tool_version"], version);
  EXPECT_EQ(Json::parse(journal_line(suite.runs.back(), added))["tool_version"], version);
}

// ---- a descendant that kept the output open ---------------------------------

// What run_child says of a descendant still writing after the child's exit
// is kept in the run's record of results.json and of the journal, and read
// back from the file; a record written before the field existed reads as
// nothing left open.
TEST(OutputLeftOpen, IsKeptInResultsJsonAndTheJournalAndReadBack) {
  const ScratchDir scratch;
  for (const bool left_open : {false, true}) {
    SCOPED_TRACE(left_open ? "left open" : "closed in time");
    ChildResult result;
    result.started = true;
    result.exited = true;
    result.exit_status = 0;
    result.output_left_open = left_open;
    result.out = omp_sum_text(0.05);
    ChildRequest request;
    request.argv = {"omp-sum"};
    RunRecord record = fed_run(Program::omp_sum, 2, 1, result.out);
    static_cast<ChildRun&>(record) = child_run_of(request, result);
    record.ok = true;
    SuiteRun suite;
    suite.planned_steps = 1;
    const auto added = add_run(suite, record);
    const Figures figures = derive_figures(measurements_from_samples(suite.samples));
    Json results = results_json(suite, figures, validate_suite(suite), RunState::complete);
    EXPECT_EQ(results["runs"][0]["output_left_open"], left_open);
    EXPECT_EQ(Json::parse(journal_line(suite.runs.back(), added))["output_left_open"], left_open);

    const auto file = scratch.path() / "results.json";
    std::ofstream(file) << results.dump();
    std::string error;
    const std::optional<SavedRun> saved = load_saved_run(file, error);
    ASSERT_TRUE(saved) << error;
    ASSERT_EQ(saved->runs.size(), 1u);
    EXPECT_EQ(saved->runs[0].output_left_open, left_open);
    EXPECT_EQ(saved->runs[0].argv, std::vector<std::string>{"omp-sum"});

    results["runs"][0].erase("output_left_open");
    std::ofstream(file) << results.dump();
    const std::optional<SavedRun> older = load_saved_run(file, error);
    ASSERT_TRUE(older) << error;
    ASSERT_EQ(older->runs.size(), 1u);
    EXPECT_FALSE(older->runs[0].output_left_open);
  }
}

}  // namespace
