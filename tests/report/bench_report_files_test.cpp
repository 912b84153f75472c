// bench-report's run folder as a script finds it: summary.csv and
// results.csv read back by column name, and the version the files carry
// the same as `bench-report --version` prints.

#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "child-process.hpp"
#include "csv_table.hpp"
#include "program_output.hpp"

namespace {

namespace fs = std::filesystem;
using json = nlohmann::json;

ChildResult bench_report(const std::vector<std::string>& arguments) {
  return run_bench_report_at(BENCH_REPORT_PATH, arguments);
}

TEST(BenchReportFiles, SummaryAndSamplesReadBackAndCarryTheVersionItPrints) {
  const ChildResult version = bench_report({"--version"});
  ASSERT_TRUE(version.succeeded()) << describe_end(version);
  ASSERT_TRUE(version.out.starts_with("bench-report ")) << version.out;

  const ScratchDir scratch;
  write_stand_in(scratch.path(), "seq-sum",
                 "echo 'Sequential sum: 50001084.285723, Time: 0.100000 seconds'");
  write_stand_in(scratch.path(), "omp-sum",
                 "if [ \"$OMP_NUM_THREADS\" = 2 ]; then\n"
                 "  echo 'Parallel sum: 50001084.285745, Time: 0.040000 seconds'\n"
                 "else\n"
                 "  echo 'Parallel sum: 50001084.285723, Time: 0.100000 seconds'\n"
                 "fi");
  const fs::path out = scratch.path() / "out";
  const ChildResult run =
      bench_report({"--quiet", "--no-limits", "--bin-dir", scratch.path().string(), "--out",
                    out.string(), "--only", "seq-sum,omp-sum", "--threads", "1,2", "-r", "2"});
  ASSERT_TRUE(run.started) << run.start_error;
  EXPECT_EQ(run.exit_status, 0) << run.out << run.err;
  const fs::path folder = only_run_folder(out);
  ASSERT_FALSE(folder.empty());

  const json results = json::parse(read_text_file(folder / "results.json"));
  // The stored version is the whole printed line, "bench-report " prefix included, without its
  // newline.
  EXPECT_EQ(results["tool_version"].get<std::string>() + "\n", version.out);
  const std::vector<std::string> journal = split_lines(read_text_file(folder / "results.jsonl"));
  // One line per run: seq-sum once and omp-sum at 1 and 2 threads make three settings, times two
  // repetitions.
  ASSERT_EQ(journal.size(), 6u);
  for (const auto& line : journal) {
    EXPECT_EQ(json::parse(line)["tool_version"], results["tool_version"]) << line;
    EXPECT_EQ(json::parse(line)["schema_version"], results["schema_version"]) << line;
  }

  // Three measurements of two repetitions each, the speed-up against seq-sum.
  const CsvTable summary = read_csv(read_text_file(folder / "summary.csv"));
  // Fatal on a mismatch, since rows[2] below would otherwise read past the end.
  ASSERT_EQ(summary.rows.size(), 3u);
  const auto& two = summary.rows[2];
  EXPECT_EQ(two.at("program"), "omp-sum");
  EXPECT_EQ(two.at("measurement"), "time");
  EXPECT_EQ(two.at("threads"), "2");
  EXPECT_EQ(two.at("ranks"), "");
  EXPECT_EQ(two.at("repetitions"), "2");
  EXPECT_EQ(two.at("median"), "0.04");
  // 0.1 s of seq-sum over 0.04 s is 2.5; parsed as a number so that rounding in the last digits
  // does not matter.
  EXPECT_DOUBLE_EQ(std::stod(two.at("speedup")), 2.5);
  EXPECT_EQ(two.at("speedup_baseline"), "seq-sum");
  // --no-limits: no floor and no prediction to set the point against.
  EXPECT_EQ(two.at("ceiling"), "");
  EXPECT_EQ(two.at("prediction"), "");
  EXPECT_EQ(summary.rows[0].at("program"), "seq-sum");
  EXPECT_EQ(summary.rows[0].at("median"), "0.1");

  const CsvTable samples = read_csv(read_text_file(folder / "results.csv"));
  ASSERT_EQ(samples.rows.size(), 6u);
  for (const auto& row : samples.rows) {
    // For both sums the setting is the thread count.
    EXPECT_EQ(row.at("threads"), row.at("setting"));
    EXPECT_EQ(row.at("ranks"), "");
    EXPECT_EQ(row.at("pass"), "");
  }
}

}  // namespace
