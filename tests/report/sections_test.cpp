// The report's sections say what they show: a heading names only the
// programs that ran, a section with nothing to show says why in one line,
// legends name their quantities, times carry their unit, results.json has
// one name per meaning, compare explains its verdicts, and the plots' keys
// and resolution line match what is drawn.

#include <gtest/gtest.h>

#include <algorithm>
#include <string>

#include "report/analysis/cost_model.hpp"
#include "report/analysis/validation.hpp"
#include "report/compare/compare.hpp"
#include "report/records/parse_lines.hpp"
#include "report/records/parse_output.hpp"
#include "report/records/run_record.hpp"
#include "report/records/settings.hpp"
#include "report/records/suite_run.hpp"
#include "report/render/limit_tables.hpp"
#include "report/render/plots.hpp"
#include "report/render/report_tables.hpp"
#include "report/results/schema.hpp"
#include "report/results/write_json.hpp"
#include "report/run/estimate.hpp"
#include "fed_run.hpp"
#include "report_data.hpp"

namespace {

using namespace report;

// The text stands for what the program printed, so the times a test expects in its tables come
// from this string.
RunRecord clean_run(Program program, int setting, int repetition, const std::string& text) {
  return fed_run(program, setting, repetition, text);
}

// Only the programs, team sizes and world sizes are set; the repetitions stay at the default of
// Settings, on which the planned step count in OneNamePerMeaning depends. No run is filed yet, so
// a suite straight from here has nothing to show.
SuiteRun suite_of(std::vector<Program> programs) {
  SuiteRun suite;
  suite.settings.programs = std::move(programs);
  suite.settings.threads = {1, 2};
  suite.settings.ranks = {1, 2};
  return suite;
}

// The figures are derived afresh from the samples filed so far, so call this after the last
// add_run. A suite without samples still yields its sections, each as a title that says why it is
// empty.
std::vector<Table> tables_of(const SuiteRun& suite) {
  return figure_tables(suite, derive_figures(measurements_from_samples(suite.samples)));
}

// Joins the notes, one per line, both for searching and for printing when a check fails.
std::string all_notes(const Table& table) {
  std::string text;
  for (const auto& note : table.notes) {
    text += note + "\n";
  }
  return text;
}

TEST(FigureTables, TheSumsHeadingNamesOnlyTheProgramsRun) {
  SuiteRun suite = suite_of({Program::omp_sum});
  add_run(suite, clean_run(Program::omp_sum, 2, 1,
                           "Parallel sum: 50001084.285745, Time: 0.050000 seconds\n"));
  const auto tables = tables_of(suite);
  // Only omp-sum was asked for, so no scaling section and no table of failures may appear beside
  // the sums.
  ASSERT_EQ(tables.size(), 1u);
  EXPECT_EQ(tables[0].title, "Sum of 100,000,000 doubles: omp-sum");
  // 50 ms: the column is in ms, to three figures.
  EXPECT_EQ(tables[0].columns[2].header, "median ms");
  // A single run of 0.050000 seconds is its own median: 50 ms, and three figures make that "50.0".
  EXPECT_EQ(tables[0].rows[0][2], "50.0");
  // The columns are named in words, their formulas left to the glossary,
  // not the notes.
  EXPECT_EQ(tables[0].columns[5].header, "speed-up vs seq-sum");
  EXPECT_EQ(tables[0].columns.back().header, "flags");
  EXPECT_TRUE(tables[0].notes.empty()) << all_notes(tables[0]);
  // The glossary is built from the tables themselves, so it can explain the columns they use.
  const Table glossary = glossary_table(tables);
  // Gives an empty string for a word the glossary lacks, so the find below fails the check instead
  // of reading past the last row.
  const auto meaning = [&glossary](const std::string& word) {
    const auto row = std::ranges::find_if(glossary.rows, [&word](const auto& r) { return r[0] == word; });
    return row == glossary.rows.end() ? std::string() : (*row)[1];
  };
  EXPECT_NE(meaning("efficiency").find("speed-up / t"), std::string::npos);
  EXPECT_NE(meaning("speed-up vs seq-sum").find("T(seq-sum) / T(t)"), std::string::npos);
}

// Three tables that share words say each once, in the glossary.
TEST(FigureTables, SayEachSharedWordOnceInTheGlossary) {
  // sweep-grow is asked for but gets no run below, so its section has nothing to show, while the
  // other two tables share column words.
  SuiteRun suite = suite_of({Program::omp_sum, Program::sweep_fixed, Program::sweep_grow});
  add_run(suite, clean_run(Program::omp_sum, 2, 1,
                           "Parallel sum: 50001084.285745, Time: 0.050000 seconds\n"));
  // One sweep-fixed run at setting 2 prints a line for each team size up to 2, so it gives times
  // at both t = 1 and t = 2.
  add_run(suite, clean_run(Program::sweep_fixed, 2, 1,
                           "Strong Scaling Size: 100000000)\n"
                           "Threads: 1, Time: 0.100000 seconds, Sum: 50001084.285723\n"
                           "Threads: 2, Time: 0.050000 seconds, Sum: 50001084.285745\n"));
  const auto tables = tables_of(suite);
  const Table glossary = glossary_table(tables);
  std::vector<std::string> words;
  for (const auto& row : glossary.rows) {
    words.push_back(row[0]);
  }
  // Exactly one is required: 0 would mean that the word lost its explanation, 2 that two tables
  // each added their own.
  EXPECT_EQ(std::ranges::count(words, "interval (n)"), 1);
  EXPECT_EQ(std::ranges::count(words, "efficiency"), 1);
  // No note is printed under two tables.
  std::vector<std::string> notes;
  // Each note is looked up before it is stored, so a repeat inside one table fails as well as a
  // repeat across tables.
  for (const auto& table : tables) {
    for (const auto& note : table.notes) {
      EXPECT_EQ(std::ranges::count(notes, note), 0) << note;
      notes.push_back(note);
    }
  }
}

TEST(FigureTables, ASectionWithNothingToShowSaysWhyInOneLine) {
  // Interrupted before anything ran.
  SuiteRun interrupted = suite_of({Program::seq_sum, Program::sweep_fixed});
  // The flag is what turns "nothing to show" into "interrupted before it ran"; no run record is
  // filed at all.
  interrupted.interrupted = true;
  const auto interrupted_tables = tables_of(interrupted);
  ASSERT_EQ(interrupted_tables.size(), 2u);  // the sums' section and the strong-scaling one
  for (const Table& table : interrupted_tables) {
    EXPECT_TRUE(table.rows.empty());
    EXPECT_FALSE(table.show_header);
    EXPECT_NE(table.title.find(": nothing to show, the run was interrupted before it ran"),
              std::string::npos)
        << table.title;
    // The rendered text is the title and a newline: no header, rule or blank line may follow.
    EXPECT_EQ(render_text(table), table.title + "\n");
  }
  // A program whose every run failed points at the failures.
  SuiteRun failed = suite_of({Program::sweep_fixed});
  // Filled by hand as a failed run: it has a step and a failure text but no output, so it adds no
  // samples to the figures.
  RunRecord record;
  record.step = Step{Program::sweep_fixed, 2, 1};
  record.failure = "sweep-fixed: exit status 1";
  add_run(failed, record);
  const auto tables = tables_of(failed);
  // The empty section comes first and refers to the Failed runs table, which therefore has to be
  // there after it.
  ASSERT_EQ(tables.size(), 2u);
  EXPECT_EQ(tables[0].title,
            "Strong scaling: sweep-fixed, one array of 100,000,000 doubles, one pass per t: "
            "nothing to show, its runs failed (see Failed runs)");
  EXPECT_EQ(tables[1].title, "Failed runs");

  // A run an interruption stopped is no failure: no Failed runs table.
  SuiteRun stopped = suite_of({Program::sweep_fixed});
  stopped.interrupted = true;
  // The record still carries a failure text, so that text alone must not put a run in the Failed
  // runs table; the stopped flag marks the difference.
  record.failure = "sweep-fixed: stopped on request";
  record.stopped = true;
  add_run(stopped, record);
  const auto stopped_tables = tables_of(stopped);
  // A run had started here but none ended, so the reason differs from the "before it ran" of a
  // suite without records.
  ASSERT_EQ(stopped_tables.size(), 1u);
  EXPECT_EQ(stopped_tables[0].title,
            "Strong scaling: sweep-fixed, one array of 100,000,000 doubles, one pass per t: "
            "nothing to show, the run was interrupted before a run of it ended");
}

TEST(FigureTables, BarrierWaitsInWholeMicroseconds) {
  SuiteRun suite = suite_of({Program::sync_visibility});
  // Both threads print their wait in seconds with six decimals, so 0.000001, one microsecond, is
  // the smallest step the text can show.
  add_run(suite, clean_run(Program::sync_visibility, 2, 1,
                           "Before - The tid is 0 and the array A[9] is 22 \n"
                           "Before - The tid is 1 and the array A[9] is 22 \n"
                           "Barrier time[0] is 0.000003 seconds\n"
                           "Barrier time[1] is 0.000001 seconds\n"
                           "After - The tid is 0 and the array A[9] is 999 \n"
                           "After - The tid is 1 and the array A[9] is 999 \n"
                           "Execution time is 0.000150 seconds\n"));
  const auto tables = tables_of(suite);
  ASSERT_EQ(tables.size(), 1u);
  // Whole microseconds, and the header says the program prints no finer.
  EXPECT_EQ(tables[0].columns[1].header, "longest wait µs (1 µs steps)");
  EXPECT_EQ(tables[0].columns[3].header, "median wait µs");
  EXPECT_EQ(tables[0].columns[4].header, "whole region µs");
  ASSERT_EQ(tables[0].rows.size(), 1u);
  // The waits are 3 and 1 µs: the longest is 3, the median of the two is their mean, 2, and the
  // region of 0.000150 seconds is 150.
  EXPECT_EQ(tables[0].rows[0][1], "3");
  EXPECT_EQ(tables[0].rows[0][3], "2");
  EXPECT_EQ(tables[0].rows[0][4], "150");
}

TEST(LimitTables, ALatencyProbeAloneIsNoEmptyTable) {
  // Only the pingpong probe has a run and only the latency has a value, so the table has no row to
  // show and the figure must reach the reader through a note.
  LimitProbes probes;
  probes.measured = true;
  probes.runs.resize(1);
  probes.runs[0].probe = Probe::pingpong;
  probes.runs[0].ok = true;
  MachineLimits limits;
  limits.latency_us = 2.5;
  const auto tables = limit_tables(probes, limits, CostModel{});
  ASSERT_EQ(tables.size(), 1u);
  const Table& table = tables[0];
  EXPECT_TRUE(table.rows.empty());
  EXPECT_FALSE(table.show_header);
  // The title has to name the program that ran, and must not name bench-limits, which has no run
  // here.
  EXPECT_NE(table.title.find("(limits-pingpong)"), std::string::npos) << table.title;
  EXPECT_EQ(table.title.find("bench-limits"), std::string::npos) << table.title;
  const std::string notes = all_notes(table);
  EXPECT_NE(notes.find("2.50 µs one way"), std::string::npos) << notes;
  // A run of dashes would be the rule under a header, the sign that an empty table was drawn after
  // all.
  EXPECT_EQ(render_text(table).find("---"), std::string::npos) << render_text(table);
}

TEST(ResultsJson, OneNamePerMeaning) {
  SuiteRun suite = suite_of({Program::omp_sum});
  add_run(suite, clean_run(Program::omp_sum, 2, 1,
                           "Parallel sum: 50001084.285745, Time: 0.050000 seconds\n"));
  // The second repetition at the same team size joins the first: the two runs give one statistics
  // entry with a count of 2, not two entries.
  add_run(suite, clean_run(Program::omp_sum, 2, 2,
                           "Parallel sum: 50001084.285745, Time: 0.052000 seconds\n"));
  // The plan is estimated from the steps the settings ask for, not from the runs filed, so the
  // document shows 10 planned steps beside a count of 2.
  suite.plan = estimate_plan(plan_steps(suite.settings), RunCost{1e-8, 0.0});
  const Figures figures = derive_figures(measurements_from_samples(suite.samples));
  const Json results = results_json(suite, figures, validate_suite(suite), RunState::complete);
  ASSERT_EQ(results["statistics"].size(), 1u);
  const Json& entry = results["statistics"][0];
  // The team size has a name of its own in the outer object, which leaves "count" to mean the
  // number of samples, found only in the nested statistics.
  EXPECT_EQ(entry["threads_or_ranks"], 2);
  EXPECT_FALSE(entry.contains("count"));
  EXPECT_EQ(entry["statistics"]["count"], 2);
  // Five rounds of omp-sum at t = 1 and 2, 10^8 values each.
  EXPECT_EQ(results["plan"]["steps"], 10);
  EXPECT_EQ(results["plan"]["values"], 1'000'000'000);
}

TEST(ResultsJson, DocumentAndJournalLinesCarryTheSchemaVersion) {
  SuiteRun suite = suite_of({Program::omp_sum});
  // The value add_run returns is kept because journal_line needs it together with the record of
  // the same run; another add_run in between would make suite.runs.back() a different run.
  const auto added = add_run(
      suite, clean_run(Program::omp_sum, 2, 1,
                       "Parallel sum: 50001084.285745, Time: 0.050000 seconds\n"));
  const Figures figures = derive_figures(measurements_from_samples(suite.samples));
  Json results = results_json(suite, figures, validate_suite(suite), RunState::complete);
  EXPECT_EQ(results["schema_version"], kSchemaVersion);
  EXPECT_EQ(schema_version_of(results), kSchemaVersion);
  // Parsing accepts one JSON value and nothing but white space after it, so this also shows that
  // the line is a complete document by itself.
  const Json line = Json::parse(journal_line(suite.runs.back(), added));
  EXPECT_EQ(schema_version_of(line), kSchemaVersion);
  EXPECT_EQ(line["program"], "omp-sum");
  ASSERT_EQ(line["samples"].size(), 1u);
  // A document written before the version existed, or with one that is no
  // count, reads as version 0.
  results.erase("schema_version");
  // The member is erased from a document that had it, so its absence is the only difference from
  // the check above.
  EXPECT_EQ(schema_version_of(results), 0);
  EXPECT_EQ(schema_version_of(Json{{"schema_version", "one"}}), 0);
}

// The count is the team or world size, not a number of samples; the notes print it as t/P.
MeasurementKey key(Program program, Quantity quantity, int count) {
  return MeasurementKey{program, quantity, count};
}

TEST(CompareNotes, GroupMeasurementsInOneRunByProgram) {
  const std::vector<MeasurementKey> keys = {
      key(Program::omp_sum, Quantity::time, 2),
      key(Program::sweep_fixed, Quantity::time, 9),
      key(Program::sweep_fixed, Quantity::time, 10),
      key(Program::sweep_fixed, Quantity::time, 11),
      key(Program::sync_visibility, Quantity::barrier_longest, 8),
      key(Program::sync_visibility, Quantity::execution, 8)};
  // Keys are grouped by program, then by quantity, with sizes joined by commas. The number in
  // brackets counts keys: sweep-fixed at 9, 10 and 11 gives (3), and two quantities of
  // sync-visibility at size 8 give (2).
  EXPECT_EQ(only_in_lines(keys, "old"),
            (std::vector<std::string>{
                "only in old: omp-sum time at t/P 2 (1)",
                "only in old: sweep-fixed time at t/P 9,10,11 (3)",
                "only in old: sync-visibility barrier_longest at t/P 8; execution at t/P 8 (2)"}));
  // No keys means no line, rather than a line that counts zero.
  EXPECT_TRUE(only_in_lines({}, "new").empty());
}

TEST(CompareNotes, SayWhatSameMeansAtEachSampleCount) {
  const auto k = key(Program::seq_sum, Quantity::time, 1);
  // Five samples a side is enough for the U test, while three a side falls back to comparing
  // ranges.
  const std::vector<double> five{1.0, 1.1, 1.2, 1.3, 1.4};
  // The first and last rows both set 5 samples against 1, so four rows need only three
  // explanations. The lone 0.033 is far below the other side's median of 1.2, yet it is not
  // tested, because one sample has no spread.
  const std::vector<MeasurementComparison> rows = {
      compare_measurement(k, five, {0.033}), compare_measurement(k, {1.0, 1.1, 1.2}, {1.0, 1.1, 1.2}),
      compare_measurement(k, five, five), compare_measurement(k, five, {2.0})};
  EXPECT_EQ(same_meanings(rows),
            (std::vector<std::string>{
                "\"same\" at 5 against 1 samples: not tested; one sample has no spread, so any "
                "ratio reads \"same\"",
                "\"same\" at 3 against 3 samples: the min-max ranges overlap (too few samples for "
                "the U test)",
                "\"same\" at 5 against 5 samples: Mann-Whitney U p >= 0.05"}));
}

TEST(CompareNotes, NameADifferentQuickOrRepetitionSetting) {
  SettingsRecord full;
  full.repetitions = 5;
  SettingsRecord quick;
  quick.repetitions = 1;
  quick.quick = true;
  // The first argument is the old run and the second the new one. The text leads with --quick for
  // the quick side and uses the singular for one repetition.
  const auto reason = settings_reason(full, quick);
  ASSERT_TRUE(reason);
  EXPECT_NE(reason->find("old 5 repetitions, new --quick, 1 repetition"), std::string::npos)
      << *reason;
  // Equal settings give no reason at all, so the result has to be empty and not merely hold an
  // empty text.
  EXPECT_FALSE(settings_reason(full, full));
  // Files written before "quick" was recorded read as not quick.
  EXPECT_FALSE(Json::object().get<SettingsRecord>().quick);
}

// Each repetition's waits `spread` (relative) longer than the one before.
std::vector<Sample> waits(int repetitions, const std::vector<double>& seconds_by_tid,
                          double spread = 0.0) {
  // The team size is the length of seconds_by_tid, and a thread's position in it is its index. The
  // growth is linear from the first repetition, not compounded: with spread 0.1 a wait of 40 µs
  // becomes 44 and then 48 µs.
  std::vector<Sample> samples;
  for (int rep = 1; rep <= repetitions; ++rep) {
    for (std::size_t tid = 0; tid < seconds_by_tid.size(); ++tid) {
      samples.push_back(Sample{Program::sync_visibility, static_cast<int>(seconds_by_tid.size()),
                               rep, Quantity::barrier_wait, static_cast<int>(tid),
                               seconds_by_tid[tid] * (1.0 + spread * (rep - 1)), "", {}});
    }
  }
  return samples;
}

// Returns a pointer into the given vector, or null when no plot has the name. The vector must
// outlive the pointer, so callers keep the plots in a variable and assert the pointer before using
// it.
const Plot* plot_named(const std::vector<Plot>& plots, const std::string& name) {
  for (const auto& plot : plots) {
    if (plot.name == name) {
      return &plot;
    }
  }
  return nullptr;
}

TEST(BarrierPlot, TheKeyDescribesWhatIsDrawn) {
  const std::vector<double> by_tid{0.000040, 0.000025};
  // One repetition, or several that waited the same, has no spread: its
  // points carry bars of no length, and the key must not promise any.
  struct Case {
    int repetitions;
    double spread;
    bool bars;
  };
  // Repetitions and spread are varied separately: three repetitions without spread must read like
  // a single one, which shows that the key depends on the spread and not on the count.
  for (const Case c : {Case{1, 0.0, false}, Case{3, 0.0, false}, Case{3, 0.1, true}}) {
    const auto plots =
        plan_plots(report_data_of(Figures{}, MachineLimits{}), waits(c.repetitions, by_tid, c.spread));
    const Plot* plot = plot_named(plots, "barrier");
    ASSERT_TRUE(plot);
    // The script draws with yerrorbars in all three cases, so it cannot tell whether the key
    // promises bars; the series texts are searched for that instead.
    EXPECT_NE(plot->script.find("yerrorbars"), std::string::npos) << plot->script;
    bool promises_bars = false;
    for (const auto& series : plot->series) {
      promises_bars = promises_bars || series.find("bars") != std::string::npos;
    }
    EXPECT_EQ(promises_bars, c.bars) << c.repetitions << " repetitions, spread " << c.spread;
  }
}

TEST(BarrierPlot, WaitsAtTheResolutionSitOnALabelledLine) {
  // Thread 1 waited 1 µs, thread 2 under the resolution (printed 0).
  const auto plots = plan_plots(report_data_of(Figures{}, MachineLimits{}), waits(1, {0.000040, 0.000001, 0.0}));
  const Plot* plot = plot_named(plots, "barrier");
  ASSERT_TRUE(plot);
  // A logarithmic axis has no place for zero, so the wait of thread 2 can only be seen if it is
  // moved up onto the resolution line.
  EXPECT_NE(plot->script.find("set logscale y"), std::string::npos);
  EXPECT_NE(plot->script.find("title \"timer resolution (1 µs)\""), std::string::npos) << plot->script;
  // The axis reaches below the line: half of it.
  EXPECT_NE(plot->script.find("set yrange [0.5:"), std::string::npos) << plot->script;
  // The last block of the data holds the points placed on the line, at 1.
  const std::string data = plot->data;
  // The search is for the block's label, and everything from there to the end of the data is taken
  // as the block.
  const auto at = data.find("at or below 1 µs");
  ASSERT_NE(at, std::string::npos) << data;
  const std::string block = data.substr(at);
  // Each row is a thread and its wait in microseconds. Thread 2 printed 0 but stands at 1, level
  // with thread 1.
  EXPECT_NE(block.find("\n1 1\n2 1\n"), std::string::npos) << block;
  // Thread 0 waited 40 µs, well above the resolution, so it must not appear among the points on
  // the line.
  EXPECT_EQ(block.find("\n0 "), std::string::npos) << block;
}

}  // namespace
