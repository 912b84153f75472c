// bench-report compare: measurements rebuilt from saved samples, how a
// difference is judged against the noise, and two fixture runs of which the
// second carries a planted regression.

#include <gtest/gtest.h>

#include <sys/stat.h>

#include <cmath>
#include <cstdio>
#include <functional>
#include <fstream>
#include <regex>

#include <nlohmann/json.hpp>

#include "program_output.hpp"
#include "report/compare/compare.hpp"
#include "report/records/parse_lines.hpp"
#include "report/records/parse_output.hpp"
#include "report/records/settings.hpp"
#include "report/results/schema.hpp"

namespace {

using namespace report;
using json = report::Json;

// The one path from a program's lines to the measurements, for a live run
// and a saved one alike: per run a time per line or pass, the longest and
// the median barrier wait and the total, the longest computation and send.
TEST(MeasurementsFromSamples, AreEachRunsFiguresInTheOrderOfTheRepetitions) {
  const auto outputs = [](int repetition) {
    return std::vector<std::pair<Program, std::string>>{
        {Program::omp_sum, repetition == 1
                               ? "Parallel sum: 50001084.285745, Time: 0.050000 seconds\n"
                               : "Parallel sum: 50001084.285745, Time: 0.060000 seconds\n"},
        {Program::sweep_fixed,
         "Strong Scaling Size: 100000000)\nThreads: 1, Time: 0.096000 seconds, Sum: 50001084.285724\n"
         "Threads: 2, Time: 0.049000 seconds, Sum: 50001084.285745\n"},
        {Program::sync_visibility,
         "Before - The tid is 0 and the array A[9] is 22 \nBefore - The tid is 2 and the array A[9] is 22 \n"
         "Before - The tid is 1 and the array A[9] is 999 \nBarrier time[0] is 0.000009 seconds\n"
         "Barrier time[2] is 0.000001 seconds\nBarrier time[1] is 0.000004 seconds\n"
         "After - The tid is 0 and the array A[9] is 999 \nAfter - The tid is 1 and the array A[9] is 999 \n"
         "After - The tid is 2 and the array A[9] is 999 \nExecution time is 0.000300 seconds\n"},
        {Program::rank_total,
         "Computation Time[0]: 0.000700 seconds\nComputation Time[2]: 0.000900 seconds\n"
         "Communication Time[2]: 0.000020 seconds\nComputation Time[1]: 0.000800 seconds\n"
         "Communication Time[1]: 0.000030 seconds\nTotal Sum: 4499998500000\n"},
    };
  };
  std::vector<Sample> samples;
  // The second repetition's samples first: the order of the repetitions counts.
  for (const int repetition : {2, 1}) {
    for (const auto& [program, text] : outputs(repetition)) {
      const ParsedOutput parsed = parse_program_output(program, text);
      ASSERT_TRUE(parsed.output) << parsed.error;
      const int setting = program == Program::sweep_fixed ? 2 : (program == Program::omp_sum ? 4 : 3);
      const auto added = samples_of(program, setting, repetition, *parsed.output);
      samples.insert(samples.end(), added.begin(), added.end());
    }
  }
  const Measurements expected = {
      {{Program::omp_sum, Quantity::time, 4}, {0.05, 0.06}},
      {{Program::sweep_fixed, Quantity::time, 1}, {0.096, 0.096}},
      {{Program::sweep_fixed, Quantity::time, 2}, {0.049, 0.049}},
      {{Program::sync_visibility, Quantity::barrier_longest, 3}, {0.000009, 0.000009}},
      {{Program::sync_visibility, Quantity::barrier_median, 3}, {0.000004, 0.000004}},
      {{Program::sync_visibility, Quantity::execution, 3}, {0.0003, 0.0003}},
      {{Program::rank_total, Quantity::computation_longest, 3}, {0.0009, 0.0009}},
      {{Program::rank_total, Quantity::communication_longest, 3}, {0.00003, 0.00003}},
  };
  EXPECT_EQ(measurements_from_samples(samples), expected);
}

struct Judged {
  const char* name;
  std::vector<double> old_values, new_values;
  NoiseTest test;
  bool significant;
  const char* verdict;
};

class CompareMeasurement : public ::testing::TestWithParam<Judged> {};

TEST_P(CompareMeasurement, UsesTheTestTheSamplesAllow) {
  const Judged& j = GetParam();
  const auto row = compare_measurement({Program::omp_sum, Quantity::time, 2}, j.old_values, j.new_values);
  EXPECT_EQ(row.test, j.test);
  EXPECT_EQ(row.significant, j.significant);
  EXPECT_EQ(verdict(row), j.verdict);
  EXPECT_EQ(row.p_value.has_value(), j.test == NoiseTest::mann_whitney);
}

INSTANTIATE_TEST_SUITE_P(
    Samples, CompareMeasurement,
    ::testing::Values(
        // 5 against 5 apart: exact U test, p = 2/252.
        Judged{"u_slower", {1.0, 1.1, 1.2, 1.05, 1.15}, {1.5, 1.6, 1.55, 1.7, 1.65},
               NoiseTest::mann_whitney, true, "slower"},
        Judged{"u_faster", {1.5, 1.6, 1.55, 1.7, 1.65}, {1.0, 1.1, 1.2, 1.05, 1.15},
               NoiseTest::mann_whitney, true, "faster"},
        // Medians 1.2 and 1.3, but the samples interleave: U = 11 of 25, p near 0.8.
        Judged{"u_noise", {1.0, 1.2, 1.4, 1.6, 1.1}, {1.05, 1.3, 1.5, 1.25, 1.35},
               NoiseTest::mann_whitney, false, "same"},
        // 3 against 3 cannot reach p < 0.05: the ranges decide.
        Judged{"ranges_apart", {1.0, 1.1, 1.2}, {1.3, 1.4, 1.5}, NoiseTest::ranges, true, "slower"},
        Judged{"ranges_overlap", {1.0, 1.1, 1.35}, {1.3, 1.4, 1.5}, NoiseTest::ranges, false, "same"},
        // One sample a side has no spread to judge by.
        Judged{"single", {1.0}, {2.0}, NoiseTest::too_few, false, "same"}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(IsRegression, NeedsBothTheMarginAndSignificance) {
  const std::vector<double> old_values{1.0, 1.01, 0.99, 1.02, 0.98};
  const auto slower_by_20 = compare_measurement({Program::seq_sum, Quantity::time, 1}, old_values,
                                                {1.2, 1.21, 1.19, 1.22, 1.18});
  ASSERT_DOUBLE_EQ(*slower_by_20.ratio, 1.2);
  EXPECT_TRUE(is_regression(slower_by_20, 10.0));
  EXPECT_FALSE(is_regression(slower_by_20, 25.0));
  // 20 % slower in the median, but within the noise of the old samples.
  const auto noisy = compare_measurement({Program::seq_sum, Quantity::time, 1}, {1.0, 0.5, 1.5, 0.8, 1.3},
                                         {1.2, 0.7, 1.6, 1.0, 1.4});
  EXPECT_FALSE(noisy.significant);
  EXPECT_FALSE(is_regression(noisy, 10.0));
}

TEST(ContextDifferences, NameTheMachineAndBuildFieldsThatDiffer) {
  const json old_context = {{"host", "a"},      {"cores", 15},         {"compiler", "GNU 12.2.0"},
                            {"date", "monday"}, {"build_type", "Release"}, {"pinned", true}};
  json new_context = old_context;
  new_context["date"] = "tuesday";  // not a difference of machine or build
  const auto differences = [](const json& a, const json& b) {
    return context_differences(a.get<Context>(), b.get<Context>());
  };
  EXPECT_TRUE(differences(old_context, new_context).empty());
  new_context["cores"] = 8;
  new_context["compiler"] = "Clang 14.0.6";
  new_context["pinned"] = false;
  EXPECT_EQ(differences(old_context, new_context),
            (std::vector<std::string>{"machine: cores 15 -> 8",
                                      "build: compiler GNU 12.2.0 -> Clang 14.0.6",
                                      "pinning: pinned true -> false"}));
  const json old_settings = {{"threads", {1, 2}}, {"repetitions", 5}, {"sweep_grow_max", 8}};
  json new_settings = old_settings;
  const auto settings_changes = [](const json& a, const json& b) {
    return settings_differences(a.get<SettingsRecord>(), b.get<SettingsRecord>());
  };
  EXPECT_TRUE(settings_changes(old_settings, new_settings).empty());
  new_settings["sweep_grow_max"] = 15;
  new_settings["threads"] = {1, 2, 4};
  EXPECT_EQ(settings_changes(old_settings, new_settings),
            (std::vector<std::string>{"run settings: threads [1,2] -> [1,2,4]",
                                      "run settings: sweep_grow_max 8 -> 15"}));
}

// A list of team sizes with an element past int reads as absent, never as
// the element wrapped round to a small team.
TEST(SettingsRecordReading, TakesAListWithAnElementPastIntAsAbsent) {
  const SettingsRecord wrapped =
      json{{"threads", {1, 4294967298LL}}, {"ranks", {1, 2}}, {"repetitions", 3}}
          .get<SettingsRecord>();
  EXPECT_TRUE(wrapped.threads.empty());
  EXPECT_EQ(wrapped.ranks, (std::vector<int>{1, 2}));
  EXPECT_EQ(wrapped.repetitions, 3);
}

// A results.json of the shape bench-report writes, with the samples the
// comparison reads.
json results_document(const std::string& host, double seq_scale, double omp_scale) {
  json samples = json::array();
  const double seq[] = {0.100, 0.101, 0.099, 0.102, 0.098};
  const double omp[] = {0.050, 0.051, 0.049, 0.052, 0.048};
  for (int rep = 1; rep <= 5; ++rep) {
    samples.push_back({{"program", "seq-sum"}, {"setting", 1}, {"repetition", rep},
                       {"quantity", "time"}, {"index", 1}, {"seconds", seq[rep - 1] * seq_scale},
                       {"value", "50001084.285723"}});
    samples.push_back({{"program", "omp-sum"}, {"setting", 2}, {"repetition", rep},
                       {"quantity", "time"}, {"index", 2}, {"seconds", omp[rep - 1] * omp_scale},
                       {"value", "50001084.285745"}});
  }
  return {{"tool", "bench-report"},
          {"complete", true},
          {"interrupted", false},
          {"state", "complete"},
          {"steps_done", 10},
          {"steps_planned", 10},
          {"validation", {{"passed", true}}},
          {"context", {{"host", host}, {"cores", 15}, {"compiler", "GNU 12.2.0"}}},
          {"samples", samples}};
}

struct CompareRun {
  int status;
  std::string out;
  std::string err;
};

CompareRun compare_files(const std::filesystem::path& old_path, const std::filesystem::path& new_path,
                         std::optional<double> percent) {
  std::FILE* out = std::tmpfile();
  std::FILE* err = std::tmpfile();
  const int status = run_compare(old_path, new_path, percent, out, err);
  const auto text_of = [](std::FILE* file) {
    std::string text;
    std::rewind(file);
    for (int c; (c = std::fgetc(file)) != EOF;) {
      text += static_cast<char>(c);
    }
    std::fclose(file);
    return text;
  };
  return CompareRun{status, text_of(out), text_of(err)};
}

const std::string* line_starting(const std::vector<std::string>& lines, const std::string& prefix) {
  for (const auto& line : lines) {
    if (line.rfind(prefix, 0) == 0) {
      return &line;
    }
  }
  return nullptr;
}

TEST(RunCompare, FlagsThePlantedRegressionAndExitsNonZero) {
  const ScratchDir scratch;
  std::filesystem::create_directories(scratch.path() / "old");
  std::ofstream(scratch.path() / "old" / "results.json") << results_document("a", 1.0, 1.0).dump();
  // omp-sum got 30 % slower on the new run, on another host; seq-sum did not change.
  std::ofstream(scratch.path() / "new.json") << results_document("b", 1.0, 1.3).dump();

  // A folder and a file, as the user may give either.
  const CompareRun flagged = compare_files(scratch.path() / "old", scratch.path() / "new.json", 10.0);
  EXPECT_EQ(flagged.status, 1) << flagged.out << flagged.err;
  EXPECT_EQ(flagged.err, "");
  const auto lines = split_lines(flagged.out);
  ASSERT_TRUE(line_starting(lines, "DIFFERS machine: host a -> b")) << flagged.out;
  const std::string* omp = line_starting(lines, "omp-sum ");
  const std::string* seq = line_starting(lines, "seq-sum ");
  ASSERT_TRUE(omp && seq) << flagged.out;
  EXPECT_TRUE(std::regex_match(*omp, std::regex(R"(omp-sum +time +2 +5 +5 +50\.0 +65\.0 +1\.30 +U exact +0\.0079 +slower REGRESSION)")))
      << *omp;
  EXPECT_TRUE(std::regex_match(*seq, std::regex(R"(seq-sum +time +1 +5 +5 +100 +100 +1\.00 +U normal +1\.0000 +same)")))
      << *seq;
  EXPECT_TRUE(line_starting(lines, "program  quantity  t/P  n old  n new  old median ms"))
      << flagged.out;
  EXPECT_TRUE(line_starting(lines, "1 measurement slower by more than 10%."));

  // Above the margin the regression is not one; without the option nothing fails.
  EXPECT_EQ(compare_files(scratch.path() / "old", scratch.path() / "new.json", 40.0).status, 0);
  const CompareRun plain = compare_files(scratch.path() / "old", scratch.path() / "new.json", std::nullopt);
  EXPECT_EQ(plain.status, 0);
  EXPECT_EQ(plain.out.find("REGRESSION"), std::string::npos);
  EXPECT_NE(plain.out.find("slower"), std::string::npos);

  // The same run against itself: nothing differs.
  const CompareRun same = compare_files(scratch.path() / "old", scratch.path() / "old", 0.0);
  EXPECT_EQ(same.status, 0);
  EXPECT_NE(same.out.find("Same machine, build and pinning."), std::string::npos);
}

TEST(RunCompare, ReadsARunWrittenBeforeTheSchemaVersionBesideOneWithIt) {
  const ScratchDir scratch;
  // results_document is the shape bench-report wrote before "schema_version".
  const Json before = results_document("a", 1.0, 1.0);
  ASSERT_FALSE(before.contains("schema_version"));
  Json now = results_document("a", 1.0, 1.3);
  now["schema_version"] = kSchemaVersion;
  std::ofstream(scratch.path() / "before.json") << before.dump();
  std::ofstream(scratch.path() / "now.json") << now.dump();
  std::string error;
  const auto old_run = load_saved_run(scratch.path() / "before.json", error);
  const auto new_run = load_saved_run(scratch.path() / "now.json", error);
  ASSERT_TRUE(old_run && new_run) << error;
  EXPECT_EQ(old_run->measurements.size(), 2u);
  EXPECT_EQ(new_run->measurements.size(), 2u);
  const CompareRun compared =
      compare_files(scratch.path() / "before.json", scratch.path() / "now.json", 10.0);
  EXPECT_EQ(compared.status, 1) << compared.out << compared.err;
  EXPECT_EQ(compared.err, "");
  EXPECT_NE(compared.out.find("1 measurement slower by more than 10%."), std::string::npos)
      << compared.out;
}

// A full run against a quick one: the notes say why rows read "same" and
// why measurements are missing, and name the settings as the reason.
TEST(RunCompare, AFullRunAgainstAQuickOneExplainsItself) {
  const ScratchDir scratch;
  json full = results_document("a", 1.0, 1.0);
  full["settings"] = {{"repetitions", 5}, {"quick", false}};
  json quick = results_document("a", 1.0, 1.0);
  quick["settings"] = {{"repetitions", 1}, {"quick", true}};
  json one_each = json::array();
  for (const auto& sample : quick["samples"]) {
    if (sample["repetition"] == 1) {
      one_each.push_back(sample);
    }
  }
  for (const int pass : {3, 4}) {
    full["samples"].push_back({{"program", "sweep-fixed"}, {"setting", 4}, {"repetition", 1},
                               {"quantity", "time"}, {"index", pass}, {"seconds", 0.03},
                               {"value", "50001084.285738"}});
  }
  quick["samples"] = one_each;
  std::ofstream(scratch.path() / "full.json") << full.dump();
  std::ofstream(scratch.path() / "quick.json") << quick.dump();
  const CompareRun run = compare_files(scratch.path() / "full.json", scratch.path() / "quick.json",
                                       std::nullopt);
  EXPECT_EQ(run.status, 0) << run.err;
  const auto lines = split_lines(run.out);
  const std::string* note = line_starting(lines, "NOTE the runs differ in --quick or repetitions");
  ASSERT_TRUE(note) << run.out;
  EXPECT_NE(note->find("(old 5 repetitions, new --quick, 1 repetition)"), std::string::npos) << *note;
  EXPECT_TRUE(line_starting(lines, "  \"same\" at 5 against 1 samples: not tested")) << run.out;
  EXPECT_TRUE(line_starting(lines, "  only in old: sweep-fixed time at t/P 3,4 (2)")) << run.out;
}

// The cost model's regimes as results.json carries them: omp-sum at 2
// threads is bound by its chain on one machine and by its reads on another,
// where it takes as long as they do.
TEST(RunCompare, NamesThePointsThatChangedRegime) {
  const ScratchDir scratch;
  Measurements measured;
  measured[{Program::omp_sum, Quantity::time, 2}] = {0.05};
  measured[{Program::seq_sum, Quantity::time, 1}] = {0.1};
  const Figures figures = derive_figures(measured);
  MachineLimits limits;
  limits.ns_per_addition = 1.0;  // chain at 2 threads: 0.05 s
  limits.fork_join_us = {{2, 2.0}};
  limits.gb_per_s = {{2, 40.0}};  // read: 8 x 10^8 B / 40 GB/s = 0.02 s
  json old_run = results_document("a", 1.0, 1.0);
  old_run["model"] = cost_model_json(build_cost_model(figures, limits, {}));
  limits.gb_per_s = {{2, 10.0}};  // read: 0.08 s, which the sum now takes
  measured[{Program::omp_sum, Quantity::time, 2}] = {0.085};
  json new_run = results_document("a", 1.0, 1.0);
  new_run["model"] = cost_model_json(build_cost_model(derive_figures(measured), limits, {}));
  std::ofstream(scratch.path() / "old.json") << old_run.dump();
  std::ofstream(scratch.path() / "new.json") << new_run.dump();

  const CompareRun changed = compare_files(scratch.path() / "old.json", scratch.path() / "new.json",
                                           std::nullopt);
  EXPECT_EQ(changed.status, 0) << changed.err;
  const auto lines = split_lines(changed.out);
  ASSERT_TRUE(line_starting(lines, "Changed regime in the cost model (old -> new):")) << changed.out;
  EXPECT_TRUE(line_starting(lines, "  REGIME omp-sum t=2: addition-bound -> bandwidth-bound"))
      << changed.out;
  // seq-sum is the chain alone in both.
  EXPECT_EQ(changed.out.find("REGIME seq-sum"), std::string::npos) << changed.out;

  const CompareRun same = compare_files(scratch.path() / "old.json", scratch.path() / "old.json",
                                        std::nullopt);
  EXPECT_TRUE(line_starting(split_lines(same.out), "No point changed regime in the cost model."))
      << same.out;
  // Runs written before the model say nothing of regimes.
  std::ofstream(scratch.path() / "plain.json") << results_document("a", 1.0, 1.0).dump();
  const CompareRun plain = compare_files(scratch.path() / "plain.json", scratch.path() / "new.json",
                                         std::nullopt);
  EXPECT_EQ(plain.out.find("regime"), std::string::npos) << plain.out;
}

// Saved runs that cannot be compared, or on which no verdict can rest, one
// file per row: what compare says and its exit status, with and without the
// regression gate. `edit` turns the good fixture into the row's file.
struct SavedRunCase {
  const char* name;
  std::function<std::string()> file_text;  // nullptr: a FIFO, which must not be waited on
  int status_gated;    // with --fail-on-regression 10
  int status_plain;    // without it
  std::string message; // in err (status 2) or out (a warning)
};

std::string edited(const std::function<void(json&)>& edit) {
  json document = results_document("a", 1.0, 1.0);
  edit(document);
  return document.dump();
}

const SavedRunCase kSavedRunCases[] = {
    {"good", [] { return edited([](json&) {}); }, 0, 0, "Same machine, build and pinning."},
    {"interrupted_after_two_steps",
     [] {
       return edited([](json& d) {
         d["complete"] = false;
         d["interrupted"] = true;
         d["state"] = "interrupted";
         d["interrupt_signal"] = 2;
         d["steps_done"] = 2;
       });
     },
     1, 0, "WARNING the new run interrupted by signal 2, 2 of 10 steps done"},
    {"killed_mid_run",
     [] {
       return edited([](json& d) {
         d["complete"] = false;
         d["interrupted"] = true;
         d["state"] = "unfinished";
         d["steps_done"] = 4;
       });
     },
     1, 0, "WARNING the new run unfinished (still running, or killed before its end), 4 of 10"},
    {"did_not_validate",
     [] { return edited([](json& d) { d["validation"]["passed"] = false; }); },
     1, 0, "WARNING the new run did not validate"},
    {"broken_json", [] { return std::string("{\"samples\": [1,\n 2,, 3]}"); }, 2, 2,
     "new.json: not valid JSON: parse error at line 2, column 4"},
    {"not_ours", [] { return std::string("{\"tool\": \"bench-report\"}"); }, 2, 2,
     "new.json: samples: missing"},
    {"negative_time",
     [] { return edited([](json& d) { d["samples"][3]["seconds"] = -0.05; }); }, 2, 2,
     "new.json: samples[3].seconds: -0.05 is not a time (a finite number of seconds, above 0)"},
    {"zero_time",
     [] { return edited([](json& d) { d["samples"][3]["seconds"] = 0; }); }, 2, 2,
     "new.json: samples[3].seconds: 0 is not a time (a finite number of seconds, above 0)"},
    {"setting_past_int",
     [] { return edited([](json& d) { d["samples"][3]["setting"] = 4294967298LL; }); }, 2, 2,
     "new.json: samples[3].setting: 4294967298 is not a team or world size"},
    {"unknown_quantity",
     [] { return edited([](json& d) { d["samples"][3]["quantity"] = "flops"; }); }, 2, 2,
     "new.json: samples[3].quantity: \"flops\" is not a quantity bench-report measures"},
    {"fifo", nullptr, 2, 2, "new.json: not a regular file"},
    // 100,000 nested arrays as the samples: read whole, they would be
    // destroyed and quoted by recursion past the stack.
    {"nested_past_the_stack",
     [] {
       return "{\"tool\": \"bench-report\", \"samples\": " + std::string(100000, '[') +
              std::string(100000, ']') + "}";
     },
     2, 2, "new.json: nested more than 64 levels deep"},
    // A results file's own depth is read as ever.
    {"nested_as_deep_as_allowed",
     [] {
       return edited([](json& d) {
         json deep = json::array();
         for (int level = 0; level < 50; ++level) {
           deep = json::array({deep});
         }
         d["extra"] = deep;
       });
     },
     0, 0, "omp-sum"},
};

class SavedRuns : public ::testing::TestWithParam<SavedRunCase> {};

TEST_P(SavedRuns, AreReadOrRefusedWithTheReason) {
  const SavedRunCase& c = GetParam();
  const ScratchDir scratch;
  const std::filesystem::path old_file = scratch.path() / "old.json";
  const std::filesystem::path new_file = scratch.path() / "new.json";
  std::ofstream(old_file) << results_document("a", 1.0, 1.0).dump();
  if (c.file_text) {
    std::ofstream(new_file) << c.file_text();
  } else {
    ASSERT_EQ(mkfifo(new_file.c_str(), 0600), 0);
  }
  for (const bool gated : {true, false}) {
    const CompareRun run =
        compare_files(old_file, new_file, gated ? std::optional<double>(10.0) : std::nullopt);
    EXPECT_EQ(run.status, gated ? c.status_gated : c.status_plain) << run.out << run.err;
    const std::string& said = run.status == 2 ? run.err : run.out;
    EXPECT_NE(said.find(c.message), std::string::npos) << said;
    if (gated && c.status_gated == 1) {
      EXPECT_NE(run.out.find("No verdict on regressions: the new run"), std::string::npos)
          << run.out;
    }
  }
}

INSTANTIATE_TEST_SUITE_P(Files, SavedRuns, ::testing::ValuesIn(kSavedRunCases),
                         [](const auto& info) { return std::string(info.param.name); });

// The comparison is given only when it reached its reader: a full device or
// a closed stream ends with 2 and says why on err.
TEST(RunCompare, AnUnwritableOutputEndsWithTwo) {
  const ScratchDir scratch;
  const std::filesystem::path file = scratch.path() / "run.json";
  std::ofstream(file) << results_document("a", 1.0, 1.0).dump();
  std::FILE* full = std::fopen("/dev/full", "w");
  ASSERT_NE(full, nullptr);
  std::FILE* err = std::tmpfile();
  EXPECT_EQ(run_compare(file, file, std::nullopt, full, err), 2);
  std::fclose(full);
  std::rewind(err);
  char line[256] = {};
  ASSERT_NE(std::fgets(line, sizeof line, err), nullptr);
  std::fclose(err);
  EXPECT_EQ(std::string(line),
            "bench-report compare: cannot write the comparison: No space left on device\n");
}

TEST(RegressionMargin, IsAFinitePercentage) {
  EXPECT_TRUE(regression_margin_allowed(0.0));
  EXPECT_TRUE(regression_margin_allowed(kLargestRegressionMargin));
  EXPECT_FALSE(regression_margin_allowed(std::nan("")));
  EXPECT_FALSE(regression_margin_allowed(-1.0));
  EXPECT_FALSE(regression_margin_allowed(kLargestRegressionMargin * 2));
}

}  // namespace
