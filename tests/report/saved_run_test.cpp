// Saved runs read back through the results schema: what bench-report
// writes loads, a small edit that makes it something bench-report never
// writes is refused with one line naming the file and the field, and an
// unfinished run is read from its journal when that holds more runs.

#include <fmt/format.h>
#include <gtest/gtest.h>

#include <fstream>
#include <functional>
#include <string>
#include <vector>

#include "fed_run.hpp"
#include "program_output.hpp"
#include "report/analysis/derived.hpp"
#include "report/analysis/validation.hpp"
#include "report/compare/compare.hpp"
#include "report/records/suite_run.hpp"
#include "report/results/saved_run.hpp"
#include "report/results/schema.hpp"
#include "report/results/write_json.hpp"
#include "suite/text.hpp"

namespace {

using namespace report;

constexpr int kRepetitions = 4;

std::string omp_sum_line(double seconds) {
  return fmt::format("Parallel sum: 50001084.285745, Time: {:.6f} seconds\n", seconds);
}

// A run of omp-sum at 2 threads, `kRepetitions` times, as the driver files
// it: the suite, and the journal line of each run as it ended.
struct WrittenRun {
  SuiteRun suite;
  std::vector<std::string> journal;

  WrittenRun() {
    suite.settings.programs = {Program::omp_sum};
    suite.settings.threads = {2};
    suite.settings.repetitions = kRepetitions;
    suite.planned_steps = kRepetitions;
    for (int repetition = 1; repetition <= kRepetitions; ++repetition) {
      const auto added = add_run(suite, fed_run(Program::omp_sum, 2, repetition,
                                                omp_sum_line(0.050 + 0.001 * repetition)));
      journal.push_back(journal_line(suite.runs.back(), added));
    }
  }

  // results.json as the writer gives it in `state`, holding the first
  // `runs` runs (a snapshot holds those done when it was taken).
  Json results(RunState state, std::size_t runs = kRepetitions) const {
    SuiteRun taken = suite;
    taken.runs.resize(runs);
    taken.samples.resize(runs);  // one sample per omp-sum run
    taken.interrupt_signal = 0;
    const Figures figures = derive_figures(measurements_from_samples(taken.samples));
    return results_json(taken, figures, validate_suite(taken), state);
  }
};

std::filesystem::path write_file(const std::filesystem::path& file, const std::string& text) {
  std::ofstream(file) << text;
  return file;
}

// ---- What the writer writes reads back ---------------------------------------

TEST(SavedRunSchema, ReadsWhatTheWriterWritesAndAVersionLessFileAlike) {
  const WrittenRun written;
  const Json now = written.results(RunState::complete);
  ASSERT_EQ(results_fault(now), "");
  // The shape written before "schema_version", "tool_version" and "state".
  Json before = now;
  for (const char* key : {"schema_version", "tool_version", "state"}) {
    before.erase(key);
  }
  const ScratchDir scratch;
  std::string error;
  const auto read_now = load_saved_run(write_file(scratch.path() / "now.json", now.dump(2)), error);
  ASSERT_TRUE(read_now) << error;
  const auto read_before =
      load_saved_run(write_file(scratch.path() / "before.json", before.dump()), error);
  ASSERT_TRUE(read_before) << error;
  const Measurements expected = {
      {{Program::omp_sum, Quantity::time, 2}, {0.051, 0.052, 0.053, 0.054}}};
  EXPECT_EQ(read_now->measurements, expected);
  EXPECT_EQ(read_before->measurements, expected);
  EXPECT_TRUE(read_now->status.complete);
  EXPECT_EQ(status_fault(read_before->status), "");
  EXPECT_FALSE(read_now->journal);
}

// ---- Documents bench-report never writes ------------------------------------

// Each a small edit of the writer's complete results.json; `reason` is what
// the one line says after "<file>: ".
struct BadDocument {
  const char* name;
  std::function<void(Json&)> edit;
  std::string reason;
};

const BadDocument kBadDocuments[] = {
    {"state_a_number", [](Json& d) { d["state"] = 5; },
     "state: 5 is not one of complete, interrupted, unfinished"},
    {"state_beside_complete", [](Json& d) { d["state"] = "interrupted"; },
     "state: \"interrupted\" contradicts \"complete\": true"},
    {"state_beside_interrupted",
     [](Json& d) {
       d["complete"] = false;
       d["state"] = "complete";
     },
     "state: \"complete\" contradicts \"complete\": false"},
    {"complete_and_interrupted",
     [](Json& d) {
       d.erase("state");
       d["interrupted"] = true;
     },
     "interrupted: true contradicts \"complete\": true"},
    {"complete_a_word", [](Json& d) { d["complete"] = "yes"; },
     "complete: \"yes\" is not true or false"},
    {"another_tool", [](Json& d) { d["tool"] = "other"; }, "tool: \"other\" is not bench-report"},
    {"no_tool", [](Json& d) { d.erase("tool"); }, "tool: missing (bench-report writes \"tool\": \"bench-report\")"},
    {"schema_version_a_string", [](Json& d) { d["schema_version"] = "2"; },
     "schema_version: \"2\" is not a schema version (a whole number from 0)"},
    {"more_steps_done_than_planned", [](Json& d) { d["steps_done"] = 9; },
     "steps_done: 9 is more than \"steps_planned\": 4"},
    {"negative_signal", [](Json& d) { d["interrupt_signal"] = -2; },
     "interrupt_signal: -2 is not a signal number (a whole number from 0)"},
    {"negative_setting", [](Json& d) { d["samples"][1]["setting"] = -2; },
     "samples[1].setting: -2 is not a team or world size (a whole number from 1)"},
    {"negative_repetition", [](Json& d) { d["samples"][2]["repetition"] = -1; },
     "samples[2].repetition: -1 is not a repetition (a whole number from 1)"},
    {"fractional_index", [](Json& d) { d["samples"][0]["index"] = 2.5; },
     "samples[0].index: 2.5 is not a pass, thread or rank (a whole number from 0)"},
    {"seconds_as_text", [](Json& d) { d["samples"][3]["seconds"] = "0.05"; },
     "samples[3].seconds: \"0.05\" is not a time (a finite number of seconds, above 0)"},
    {"no_program", [](Json& d) { d["samples"][0].erase("program"); }, "samples[0].program: missing"},
    {"sample_not_an_object", [](Json& d) { d["samples"][1] = 7; },
     "samples[1]: 7 is not a sample (an object)"},
    // n = 16 for 4 repetitions: each run counted four times.
    {"every_sample_four_times",
     [](Json& d) {
       const Json once = d["samples"];
       for (int copy = 1; copy < 4; ++copy) {
         d["samples"].insert(d["samples"].end(), once.begin(), once.end());
       }
     },
     "samples[4]: repeats samples[0] (omp-sum at 2, repetition 1, time of 2)"},
    {"negative_repetitions_setting", [](Json& d) { d["settings"]["repetitions"] = -3; },
     "settings.repetitions: -3 is not a count of repetitions (a whole number from 1)"},
    {"team_of_none", [](Json& d) { d["settings"]["threads"] = {2, 0}; },
     "settings.threads[1]: 0 is not a team size (a whole number from 1)"},
    {"settings_a_list", [](Json& d) { d["settings"] = Json::array({1}); },
     "settings: [1] is not an object"},
    {"validation_a_word", [](Json& d) { d["validation"]["passed"] = "yes"; },
     "validation.passed: \"yes\" is not true or false"},
    {"samples_not_a_list", [](Json& d) { d["samples"] = "none"; },
     "samples: \"none\" is not a list"},
    // A long value is cut, so the line stays one a terminal shows.
    {"long_program_name",
     [](Json& d) { d["samples"][0]["program"] = std::string(500, 'x'); },
     "samples[0].program: \"" + std::string(suite::kShownCharacters - 1, 'x') +
         "... is not a program of the suite"},
};

class BadDocuments : public ::testing::TestWithParam<BadDocument> {};

TEST_P(BadDocuments, AreRefusedWithOneLineNamingTheFileAndTheField) {
  const BadDocument& c = GetParam();
  Json document = WrittenRun().results(RunState::complete);
  c.edit(document);
  const ScratchDir scratch;
  const std::filesystem::path file = write_file(scratch.path() / "edited.json", document.dump(2));
  std::string error;
  EXPECT_FALSE(load_saved_run(file, error));
  EXPECT_EQ(error, suite::cut_path(file.string()) + ": " + c.reason);
  EXPECT_EQ(error.find('\n'), std::string::npos) << error;
}

INSTANTIATE_TEST_SUITE_P(Edits, BadDocuments, ::testing::ValuesIn(kBadDocuments),
                         [](const auto& info) { return std::string(info.param.name); });

// ---- What only the text shows ------------------------------------------------

// A parsed document keeps one of two equal keys and has no room for a
// number past a double: these are edits of the text, put where the
// placeholder string stood.
struct BadText {
  const char* name;
  std::function<void(Json&)> mark;  // puts "@@" where the text goes
  std::string text;
  std::string reason;
};

const BadText kBadTexts[] = {
    {"setting_given_twice", [](Json& d) { d["samples"][2]["setting"] = "@@"; },
     "2, \"setting\": 3", "samples[2].setting: given twice in one object (a reader keeps only the "
                          "last)"},
    {"tool_given_twice", [](Json& d) { d["elapsed_seconds"] = "@@"; },
     "1.0, \"tool\": \"bench-report\"", "tool: given twice in one object"},
    // A key's newline is shown as its escape: the message stays one line.
    {"key_with_a_newline_twice", [](Json& d) { d["elapsed_seconds"] = "@@"; },
     "1.0, \"a\\nb\": 1, \"a\\nb\": 2", "a\\nb: given twice in one object"},
    {"seconds_past_a_double", [](Json& d) { d["samples"][1]["seconds"] = "@@"; }, "1e999",
     "samples[1].seconds: 1e999 is not a finite number"},
    {"elapsed_below_a_double", [](Json& d) { d["elapsed_seconds"] = "@@"; }, "-1e999",
     "elapsed_seconds: -1e999 is not a finite number"},
    {"deep_in_the_context", [](Json& d) { d["context"]["load_at_start"] = "@@"; },
     "{\"one_minute\": 1e400}", "context.load_at_start.one_minute: 1e400 is not a finite number"},
};

class BadTexts : public ::testing::TestWithParam<BadText> {};

TEST_P(BadTexts, AreRefusedWithTheFieldWhereTheyStand) {
  const BadText& c = GetParam();
  Json document = WrittenRun().results(RunState::complete);
  c.mark(document);
  std::string text = document.dump();
  const auto mark = text.find("\"@@\"");
  ASSERT_NE(mark, std::string::npos);
  text.replace(mark, 4, c.text);
  const ScratchDir scratch;
  const std::filesystem::path file = write_file(scratch.path() / "edited.json", text);
  std::string error;
  EXPECT_FALSE(load_saved_run(file, error));
  EXPECT_TRUE(error.starts_with(suite::cut_path(file.string()) + ": " + c.reason)) << error;
  EXPECT_EQ(error.find('\n'), std::string::npos) << error;
}

INSTANTIATE_TEST_SUITE_P(Edits, BadTexts, ::testing::ValuesIn(kBadTexts),
                         [](const auto& info) { return std::string(info.param.name); });

// compare passes the reason on as its one line and ends with 2; a path
// longer than a message shows is cut at its start, keeping the file's name.
TEST(SavedRunSchema, CompareSaysTheReasonWithTheFileCut) {
  const ScratchDir scratch;
  const std::filesystem::path deep =
      scratch.path() / std::string(80, 'd') / "runs" / "bench-run-2026";
  std::filesystem::create_directories(deep);
  std::string text = WrittenRun().results(RunState::complete).dump();
  const auto seconds = text.find("\"seconds\":");
  ASSERT_NE(seconds, std::string::npos);
  text.insert(seconds, "\"seconds\":1e999,");
  write_file(deep / "results.json", text);
  std::FILE* out = std::tmpfile();
  std::FILE* err = std::tmpfile();
  EXPECT_EQ(run_compare(deep, deep, std::nullopt, out, err), 2);
  std::rewind(err);
  char line[512] = {};
  ASSERT_NE(std::fgets(line, sizeof line, err), nullptr);
  std::fclose(out);
  std::fclose(err);
  const std::string expected_path = suite::cut_path((deep / "results.json").string());
  ASSERT_TRUE(expected_path.starts_with("...")) << expected_path;
  EXPECT_EQ(std::string(line), "bench-report compare: " + expected_path +
                                   ": samples[0].seconds: 1e999 is not a finite number\n");
}

// ---- An unfinished run and its journal ---------------------------------------

// A run folder whose results.json is a snapshot of `snapshot_runs` runs in
// `state`, beside a journal of the first `journal_lines` lines (and, when
// `cut_short`, the start of one more: the writer was killed mid-line).
struct JournalCase {
  const char* name;
  RunState state;
  std::size_t snapshot_runs;
  std::size_t journal_lines;
  bool cut_short;
  std::size_t values_read;  // of omp-sum at 2 threads
  bool journal_read;
};

class UnfinishedRuns : public ::testing::TestWithParam<JournalCase> {};

TEST_P(UnfinishedRuns, AreReadFromTheJournalWhenItHoldsMore) {
  const JournalCase& c = GetParam();
  const WrittenRun written;
  const ScratchDir scratch;
  const std::filesystem::path folder = scratch.path() / "run";
  std::filesystem::create_directories(folder);
  write_file(folder / "results.json", written.results(c.state, c.snapshot_runs).dump(2));
  std::string journal;
  for (std::size_t i = 0; i < c.journal_lines; ++i) {
    journal += written.journal[i];
  }
  if (c.cut_short) {
    journal += written.journal.back().substr(0, 40);
  }
  write_file(folder / kJournalName, journal);

  std::string error;
  const auto run = load_saved_run(folder, error);
  ASSERT_TRUE(run) << error;
  const auto values = run->measurements.find({Program::omp_sum, Quantity::time, 2});
  ASSERT_NE(values, run->measurements.end());
  EXPECT_EQ(values->second.size(), c.values_read);
  ASSERT_EQ(run->journal.has_value(), c.journal_read);
  if (!c.journal_read) {
    return;
  }
  EXPECT_EQ(run->journal->snapshot_runs, c.snapshot_runs);
  EXPECT_EQ(run->journal->journal_runs, c.journal_lines);
  EXPECT_EQ(run->status.steps_done, c.journal_lines);

  // compare says so, and counts the journal's runs.
  std::FILE* out = std::tmpfile();
  std::FILE* err = std::tmpfile();
  ASSERT_EQ(run_compare(folder, folder, std::nullopt, out, err), 0);
  std::rewind(out);
  std::string text;
  for (int ch; (ch = std::fgetc(out)) != EOF;) {
    text += static_cast<char>(ch);
  }
  std::fclose(out);
  std::fclose(err);
  EXPECT_NE(text.find(fmt::format("NOTE the new run is read from its journal results.jsonl, "
                                  "which holds {} runs; its results.json, a snapshot, holds {}\n",
                                  c.journal_lines, c.snapshot_runs)),
            std::string::npos)
      << text;
  EXPECT_NE(text.find(fmt::format("{} of {} steps done", c.journal_lines, kRepetitions)),
            std::string::npos)
      << text;
}

INSTANTIATE_TEST_SUITE_P(
    Folders, UnfinishedRuns,
    ::testing::Values(
        // Killed after four runs; the last snapshot was taken after one.
        JournalCase{"killed_after_the_snapshot", RunState::unfinished, 1, 4, false, 4, true},
        JournalCase{"interrupted", RunState::interrupted, 2, 3, false, 3, true},
        // The line being written when it was killed is left out.
        JournalCase{"last_line_cut_short", RunState::unfinished, 1, 3, true, 3, true},
        // The snapshot is as new as the journal: nothing more to read.
        JournalCase{"snapshot_up_to_date", RunState::unfinished, 3, 3, false, 3, false},
        // A complete run's results.json holds every run; the journal is
        // not read.
        JournalCase{"complete", RunState::complete, 2, 4, false, 2, false}),
    [](const auto& info) { return std::string(info.param.name); });

// A journal line in the middle that is not one bench-report writes is
// refused, with the journal's name and the line.
TEST(UnfinishedRuns, RefuseAJournalLineAtFault) {
  const WrittenRun written;
  const ScratchDir scratch;
  write_file(scratch.path() / "results.json", written.results(RunState::unfinished, 1).dump());
  const auto journal_with = [&](std::size_t line, const std::string& text) {
    std::string journal;
    for (std::size_t i = 0; i < written.journal.size(); ++i) {
      journal += i == line ? text : written.journal[i];
    }
    write_file(scratch.path() / kJournalName, journal);
    std::string error;
    EXPECT_FALSE(load_saved_run(scratch.path(), error));
    return error;
  };
  Json negative = Json::parse(written.journal[2]);
  negative["samples"][0]["seconds"] = -1.0;
  const std::string journal_path = suite::cut_path((scratch.path() / kJournalName).string());
  EXPECT_EQ(journal_with(2, negative.dump() + "\n"),
            journal_path + ": line 3, samples[0].seconds: -1.0 is not a time (a finite number of "
                           "seconds, above 0)");
  // The same run twice counts it twice.
  EXPECT_EQ(journal_with(1, written.journal[0]),
            journal_path + ": line 2, samples[0]: repeats line 1, samples[0] (omp-sum at 2, "
                           "repetition 1, time of 2)");
  EXPECT_EQ(journal_with(1, "{\"program\": \"omp-sum\"}\n"), journal_path + ": line 2, setting: missing");
}

}  // namespace
