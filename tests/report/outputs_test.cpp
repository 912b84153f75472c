#include <gtest/gtest.h>

#include <algorithm>

#include "report/analysis/validation.hpp"
#include "report/render/report_tables.hpp"
#include "report/render/tables.hpp"
#include "report/render/write_csv.hpp"

namespace {

using namespace report;

Table sample_table() {
  Table t;
  t.title = "Speed-up";
  t.columns = {{"program", Align::left}, {"t", Align::right}, {"median s", Align::right}};
  t.rows = {{"seq-sum", "1", "0.096753"}, {"omp-sum", "15", "0.010000"}};
  t.notes = {"from medians"};
  return t;
}

TEST(RenderText, PadsColumnsToTheirWidestCell) {
  EXPECT_EQ(render_text(sample_table()),
            "Speed-up\n"
            "program   t  median s\n"
            "-------  --  --------\n"
            "seq-sum   1  0.096753\n"
            "omp-sum  15  0.010000\n"
            "  from medians\n");
}

// A newline or ESC from the environment (a Slurm job's name, an --out path)
// must not break a row in two or recolour the terminal: shown as escapes.
TEST(RenderText, ShowsControlCharactersAsEscapesInEveryPart) {
  const Table t{"job 7\nx", {{"item", Align::left}, {"value", Align::left}},
                {{"partition", "gpu\n| fake | row"}, {"nodes", "n[1-2]\x1b[31m\tred"}},
                {"note\rover"}, {}};
  const std::string text = render_text(t);
  EXPECT_EQ(text, "job 7\\nx\n"
                  "item       value\n"
                  "---------  -------------------\n"
                  "partition  gpu\\n| fake | row\n"
                  "nodes      n[1-2]\\x1b[31m\\tred\n"
                  "  note\\rover\n");
  const std::string markdown = render_markdown(t);
  EXPECT_EQ(markdown.find('\x1b'), std::string::npos);
  EXPECT_NE(markdown.find("| partition | gpu\\n\\| fake \\| row |\n"), std::string::npos)
      << markdown;
  EXPECT_NE(markdown.find("### job 7\\nx\n"), std::string::npos) << markdown;
  EXPECT_NE(markdown.find("- note\\rover\n"), std::string::npos) << markdown;
}

TEST(RenderText, CountsCharactersNotBytes) {
  Table t;
  t.columns = {{"a", Align::right}, {"b", Align::left}};
  t.rows = {{"\xe2\x80\x93", "x"}, {"ab", "y"}};  // an en dash is one column wide
  EXPECT_EQ(render_text(t), " a  b\n--  -\n \xe2\x80\x93  x\nab  y\n");
}

TEST(RenderMarkdown, WritesAPipeTableWithAlignment) {
  Table t = sample_table();
  t.rows.push_back({"a|b", "2", "1.0"});
  EXPECT_EQ(render_markdown(t),
            "### Speed-up\n\n"
            "| program | t | median s |\n"
            "| :--- | ---: | ---: |\n"
            "| seq-sum | 1 | 0.096753 |\n"
            "| omp-sum | 15 | 0.010000 |\n"
            "| a\\|b | 2 | 1.0 |\n"
            "\n- from medians\n\n");
}

TEST(Csv, HasOneTidyRowPerSampleWithItsRunsInterference) {
  EXPECT_EQ(csv_header(),
            "program,setting,repetition,quantity,index,seconds,value,others_cpu_seconds,"
            "others_cores,steal_cores,load_before,load_after,involuntary_switches,disturbed,"
            "threads,ranks,thread_id,rank,pass\n");
  Interference busy;
  busy.others_cpu_seconds = 12.5;
  busy.others_cores = 6.25;
  busy.steal_cores = 0.0;
  busy.load_before = 3.5;
  busy.load_after = 7.25;
  busy.involuntary_context_switches = 41;
  busy.disturbed = true;
  EXPECT_EQ(csv_row(Sample{Program::sweep_fixed, 4, 2, Quantity::time, 3, 0.0335,
                           "50001084.285738", busy}),
            "sweep-fixed,4,2,time,3,0.0335,50001084.285738,12.5,6.25,0,3.5,7.25,41,true,3,,,,3\n");
  // Counters that could not be read leave their cells empty; the count of
  // switches comes from the child's own rusage and is always there.
  Interference unread;
  unread.involuntary_context_switches = 2;
  EXPECT_EQ(csv_row(Sample{Program::rank_total, 2, 1, Quantity::communication, 1, 3e-05, "",
                           unread}),
            "rank-total,2,1,communication,1,3e-05,,,,,,,2,false,,2,,1,\n");
  EXPECT_EQ(csv_row(Sample{Program::rank_total, 2, 1, Quantity::communication, 1, 3e-05, "",
                           std::nullopt}),
            "rank-total,2,1,communication,1,3e-05,,,,,,,,,,2,,1,\n");
}

TEST(Cells, CarryNoFlagInTheNumberAndDashForMissingFigures) {
  Statistics noisy;
  noisy.cv = 0.071;
  noisy.noisy = true;
  EXPECT_EQ(cv_cell(noisy), "7.1 %");
  EXPECT_EQ(cv_cell(Statistics{}), "-");
  EXPECT_EQ(ratio_cell(std::nullopt), "-");
  EXPECT_EQ(ratio_cell(3.14159), "3.14");
  EXPECT_EQ(percent_cell(0.8567), "86 %");
  EXPECT_EQ(seconds_cell(0.0000004), "0.000000");
}

// A flag marks what the noise could change in a reader's conclusion: an
// interval beyond 10 % of its median, or one that overlaps a neighbour's.
struct FlagCase {
  const char* name;
  std::vector<std::vector<double>> runs;  // per row, in row order
  std::vector<std::string> flags;
};

class NoiseFlags : public ::testing::TestWithParam<FlagCase> {};

TEST_P(NoiseFlags, MarkOnlyWhatTheNoiseCouldChange) {
  const FlagCase& c = GetParam();
  std::vector<Statistics> stats;
  std::vector<int> settings;
  for (std::size_t i = 0; i < c.runs.size(); ++i) {
    stats.push_back(suite::summarize(c.runs[i]));
    settings.push_back(1 << i);
  }
  std::vector<const Statistics*> rows;
  for (const auto& s : stats) {
    rows.push_back(&s);
  }
  EXPECT_EQ(noise_flags("t", settings, rows), c.flags);
}

INSTANTIATE_TEST_SUITE_P(
    Rows, NoiseFlags,
    ::testing::Values(
        // Quiet and well apart: halving times, intervals within 2 %.
        FlagCase{"quiet", {{100, 101, 99, 100, 100}, {50, 51, 49, 50, 50}, {25, 25.5, 24.5, 25, 25}},
                 {"", "", ""}},
        // The middle row reaches from 40 to 60 around 50: wider than 10 %.
        FlagCase{"wide", {{100, 101, 99, 100, 100}, {50, 40, 60, 50, 50}, {25, 25.5, 24.5, 25, 25}},
                 {"", "wide", ""}},
        // Two last rows that the noise cannot tell apart, each within 10 %.
        FlagCase{"overlap", {{100, 101, 99, 100, 100}, {50, 52, 48, 50, 50}, {49, 51, 47, 49, 49}},
                 {"", "overlaps t=4", "overlaps t=2"}},
        // Overlapping both neighbours names both.
        FlagCase{"both sides", {{10, 10.5, 9.5, 10, 10}, {10.2, 10.9, 9.8, 10.2, 10.2},
                                {10.4, 11, 10, 10.4, 10.4}},
                 {"overlaps t=2", "overlaps t=1,4", "overlaps t=2"}},
        // One run has no interval: nothing to flag.
        FlagCase{"one run", {{100}, {100}}, {"", ""}}),
    [](const auto& info) {
      std::string name = info.param.name;
      std::replace(name.begin(), name.end(), ' ', '_');
      return name;
    });

TEST(ValidationTable, SaysPlainlyWhetherEverythingValidates) {
  Validation good;
  good.checks = {{"a", true, ""}, {"b", true, ""}};
  EXPECT_EQ(validation_table(good, false, 4, 4).title, "Validation: PASSED (2 checks)");
  EXPECT_TRUE(validation_table(good, false, 4, 4).rows.empty());

  Validation bad = good;
  bad.checks.push_back({"sweep-grow t=2 rep 1: every Size is t x 10000000", false, "t=2 Size 1"});
  const Table table = validation_table(bad, false, 4, 4);
  EXPECT_EQ(table.title, "Validation: FAILED (1 of 3 checks)");
  ASSERT_EQ(table.rows.size(), 1u);
  EXPECT_EQ(table.rows[0][1], "t=2 Size 1");
}

// Part of a run cannot pass: what was never run was never checked.
TEST(ValidationTable, AnInterruptedRunSaysHowFarItGotAndNeverPasses) {
  Validation good;
  good.checks = {{"a", true, ""}, {"b", true, ""}};
  const Table held = validation_table(good, true, 2, 45);
  EXPECT_EQ(held.title, "Validation: interrupted after 2 of 45 steps; the 2 checks of those done hold");
  Validation bad = good;
  bad.checks.push_back({"c", false, "wrong"});
  const Table failed = validation_table(bad, true, 0, 45);
  EXPECT_EQ(failed.title,
            "Validation: interrupted after 0 of 45 steps; 1 of the 3 checks of those done failed");
  for (const Table* table : {&held, &failed}) {
    EXPECT_EQ(table->title.find("PASSED"), std::string::npos) << table->title;
  }
}

// A table with nothing in it (a section that had nothing to add) leaves no
// blank in either report.
TEST(Reports, LeaveOutATableWithNothingInIt) {
  const Table blank;
  EXPECT_EQ(text_report({sample_table(), blank}), render_text(sample_table()) + "\n");
  EXPECT_EQ(markdown_report({sample_table(), blank}),
            "# bench-report\n\n" + render_markdown(sample_table()));
}

TEST(MarkdownReport, HasItsTitleOnce) {
  Table context;
  context.title = "bench-report";
  context.columns = {{"item", Align::left}, {"value", Align::left}};
  context.show_header = false;
  context.rows = {{"host", "h"}};
  const std::string text = markdown_report({context, sample_table()});
  EXPECT_EQ(text.find("# bench-report\n"), 0u) << text;
  EXPECT_EQ(text.find("bench-report", text.find('\n')), std::string::npos) << text;
  EXPECT_NE(text.find("| host | h |"), std::string::npos) << text;
  EXPECT_NE(text.find("### Speed-up"), std::string::npos) << text;
}

}  // namespace
