// bench-report as a user runs it, for what it adds beside the suite: the
// machine-limit probes (stand-ins printing fixture documents), the plots with
// and without gnuplot on PATH, and `compare` of two saved runs.

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <regex>
#include <sstream>

#include <nlohmann/json.hpp>

#include "child-process.hpp"
#include "program_output.hpp"

namespace {

namespace fs = std::filesystem;
using json = nlohmann::json;


// seq-sum and omp-sum whose times make round figures against the limits:
// 0.1 s at one thread, 0.04 s at two.
void sum_stand_ins(const fs::path& folder) {
  write_stand_in(folder, "seq-sum", "echo 'Sequential sum: 50001084.285723, Time: 0.100000 seconds'");
  write_stand_in(folder, "omp-sum",
           "if [ \"$OMP_NUM_THREADS\" = 2 ]; then\n"
           "  echo 'Parallel sum: 50001084.285745, Time: 0.040000 seconds'\n"
           "else\n"
           "  echo 'Parallel sum: 50001084.285723, Time: 0.100000 seconds'\n"
           "fi");
}

// bench-limits standing in with a fixture document; it notes its arguments.
const char* const kLimitsStandIn =
    "echo \"$@\" > \"$(dirname \"$0\")/limits-arguments\"\n"
    "echo '{\"kind\": \"machine-limits\", \"quick\": false,'\n"
    "echo ' \"chain\": {\"additions\": 100000000, \"ns_per_addition\": 0.5},'\n"
    "echo ' \"bandwidth\": [{\"threads\": 1, \"gb_per_s\": 16.0}, {\"threads\": 2, \"gb_per_s\": 32.0}],'\n"
    "echo ' \"fork_join\": [{\"threads\": 1, \"overhead_us\": 1.0}, {\"threads\": 2, \"overhead_us\": 2.0}],'\n"
    "echo ' \"barrier\": [{\"threads\": 1, \"overhead_us\": 0.5}, {\"threads\": 2, \"overhead_us\": 0.8}]}'";

// limits-team-start standing in with a fixture document: a fresh process's
// first region of 1 and 2 threads, 2 and 150 us; it notes its arguments.
const char* const kTeamStartStandIn =
    "echo \"$@\" > \"$(dirname \"$0\")/team-start-arguments\"\n"
    "echo '{\"kind\": \"team-start\", \"repetitions\": 5, \"teams\": ['\n"
    "echo ' {\"threads\": 1, \"requested_threads\": 1, \"first_best_us\": 2.0},'\n"
    "echo ' {\"threads\": 2, \"requested_threads\": 2, \"first_best_us\": 150.0}]}'";

// The probe runs of results.json by the probe's name.
std::size_t runs_of(const json& probes, std::string_view name) {
  return static_cast<std::size_t>(std::count_if(
      probes.begin(), probes.end(), [name](const json& run) { return run["probe"] == name; }));
}

ChildResult bench_report(const std::vector<std::string>& arguments,
                         const std::map<std::string, std::string>& environment = {}) {
  ChildRequest request;
  request.argv = {BENCH_REPORT_PATH};
  request.argv.insert(request.argv.end(), arguments.begin(), arguments.end());
  request.set_env = environment;
  request.timeout = std::chrono::minutes(3);
  return run_child(request);
}

bool has_line(const std::string& text, const std::string& line) {
  for (const auto& l : split_lines(text)) {
    if (l == line) {
      return true;
    }
  }
  return false;
}

TEST(BenchReportLimits, SetsTheSumsBesideTheProbesFiguresAndSkipsPlotsWithoutGnuplot) {
  const ScratchDir scratch;
  const fs::path bin = scratch.path() / "bin";
  const fs::path empty_path = scratch.path() / "no-gnuplot";
  fs::create_directories(bin);
  fs::create_directories(empty_path);
  sum_stand_ins(bin);
  write_stand_in(bin, "bench-limits", kLimitsStandIn);
  write_stand_in(bin, "limits-team-start", kTeamStartStandIn);
  const fs::path out = scratch.path() / "out";

  // dirname is not a shell built-in: give the stand-in a PATH with only it.
  fs::create_symlink("/usr/bin/dirname", empty_path / "dirname");
  const ChildResult run = bench_report(
      {"--quiet", "--bin-dir", bin.string(), "--out", out.string(), "--only", "seq-sum,omp-sum",
       "--threads", "1,2", "-r", "1"},
      {{"PATH", empty_path.string()}});
  ASSERT_TRUE(run.started) << run.start_error;
  EXPECT_EQ(run.exit_status, 0) << run.out << run.err;
  EXPECT_EQ(run.err, "");
  EXPECT_EQ(read_text_file(bin / "limits-arguments"), "--threads 1,2\n");
  EXPECT_EQ(read_text_file(bin / "team-start-arguments"), "--threads 1,2 --repetitions 5\n");
  EXPECT_NE(run.out.find("Plots skipped: gnuplot was not found on PATH"), std::string::npos)
      << run.out;

  const fs::path folder = only_run_folder(out);
  ASSERT_FALSE(folder.empty());
  const std::string markdown = read_text_file(folder / "report.md");
  // Floors from the fixture: 10^8 additions at 0.5 ns; 8 x 10^8 bytes at 16 and 32 GB/s.
  // Times of 25 to 100 ms print in ms to three significant figures; the
  // overheads in µs in their own columns.
  for (const char* line : {
           "| t | median ms | floor ms | share of the floor | share of its rounds' "
           "ceiling | predicted ms | measured / predicted | regime | chain ms |",
           "| 1 | 100 | 50.0 | 50.0 % | 50.0 % | 50.0 | 2.00 | addition-bound | 50.0 |",
           "| t | median ms | floor ms | share of the floor | share of its rounds' "
           "ceiling | predicted ms | measured / predicted | regime | chain ms | read ms | "
           "fork/join µs | combine µs | team start µs |",
           // omp-sum at 1: 50 ms of chain and of read, 1 us of fork/join, 2 - 1 us
           // of team start; at 2: 25 ms each, 2 us and 150 - 2 = 148 us.
           "| 1 | 100 | 50.0 | 50.0 % | 50.0 % | 50.0 | 2.00 | addition-bound | 50.0 | 50.0 | "
           "1.00 | 0.001 | 1.00 |",
           "| 2 | 40.0 | 25.0 | 62.5 % | 62.5 % | 25.1 | 1.59 | addition-bound | 25.0 | 25.0 | "
           "2.00 | 0.001 | 148 |",
           // The first region beside the warm fork/join.
           "| 2 | 32.0 | 25.0 | 2.00 | 0.800 | 150 |",
           "| read bandwidth t=2 | GB/s | 32.0 | 32.0 | 0 % |  |",
           "- no figure moved more than 3 % between before and after; the best of both is used",
       }) {
    EXPECT_TRUE(has_line(markdown, line)) << line << "\n" << markdown;
  }
  EXPECT_NE(markdown.find("not results of the suite"), std::string::npos);
  EXPECT_NE(markdown.find("Plots skipped: gnuplot was not found on PATH"), std::string::npos);
  // The data and scripts are there to draw later; the images are not.
  EXPECT_GT(fs::file_size(folder / "speedup.gp"), 0u);
  EXPECT_GT(fs::file_size(folder / "speedup.dat"), 0u);
  EXPECT_FALSE(fs::exists(folder / "speedup.svg"));

  const json results = json::parse(read_text_file(folder / "results.json"));
  const json& limits = results["limits"];
  EXPECT_EQ(limits["kind"], "machine-limits");
  EXPECT_NE(limits["note"].get<std::string>().find("not results of the suite"), std::string::npos);
  // Both probes before and after the suite, and a canary before its one
  // round; the same figures every time, so nothing moved.
  ASSERT_EQ(limits["probes"].size(), 5u);
  const std::pair<const char*, const char*> runs[] = {{"bench-limits", "before"},
                                                      {"limits-team-start", "before"},
                                                      {"bench-limits", "canary"},
                                                      {"bench-limits", "after"},
                                                      {"limits-team-start", "after"}};
  for (std::size_t i = 0; i < 5; ++i) {
    EXPECT_EQ(limits["probes"][i]["probe"], runs[i].first) << i;
    EXPECT_EQ(limits["probes"][i]["phase"], runs[i].second) << i;
    EXPECT_TRUE(limits["probes"][i]["ok"]) << i;
  }
  EXPECT_EQ(limits["probes"][2]["round"], 1);
  EXPECT_EQ(limits["probes"][2]["argv"].back(), "--canary");
  ASSERT_EQ(results["model"]["round_ceilings"].size(), 1u);
  EXPECT_EQ(results["model"]["round_ceilings"][0]["ns_per_addition"], 0.5);
  EXPECT_EQ(results["model"]["sums"][0]["against"], "own rounds' ceilings");
  EXPECT_FALSE(limits["figures"]["rechecked"]);
  // One movement per figure measured in both phases: the chain, and each
  // team's bandwidth, barrier, fork-join and first region; no latency
  // without pingpong.
  std::vector<std::string> moved;
  for (const auto& movement : limits["figures"]["movements"]) {
    moved.push_back(movement["figure"].get<std::string>());
  }
  EXPECT_EQ(moved, (std::vector<std::string>{"ns_per_addition", "gb_per_s t=1", "gb_per_s t=2",
                                             "barrier_us t=1", "barrier_us t=2", "fork_join_us t=1",
                                             "fork_join_us t=2", "team_start_us t=1",
                                             "team_start_us t=2"}));
  for (const auto& movement : limits["figures"]["movements"]) {
    EXPECT_EQ(movement["change"], 0.0) << movement;
    EXPECT_FALSE(movement["unstable"]) << movement;
  }
  EXPECT_EQ(limits["probes"][0]["document"]["chain"]["ns_per_addition"], 0.5);
  EXPECT_EQ(limits["against_limits"]["sums"][2]["fraction_of_limit"], 0.625);
  EXPECT_EQ(limits["figures"]["team_start_us"][1]["first_region_us"], 150.0);
  const json& omp_two = results["model"]["sums"][2];
  ASSERT_EQ(omp_two["program"], "omp-sum");
  EXPECT_DOUBLE_EQ(omp_two["terms"]["team_start_seconds"].get<double>(), 148e-6);
  // The suite's own results do not count the probes among their runs.
  EXPECT_EQ(results["runs"].size(), 3u);
}

TEST(BenchReportLimits, AFailedProbeIsRecordedAndTheRunGoesOnWithPlots) {
  const char* path = std::getenv("PATH");
  ChildRequest which;
  which.argv = {"sh", "-c", "command -v gnuplot"};
  if (!run_child(which).succeeded()) {
    GTEST_SKIP() << "gnuplot is not installed (Debian: gnuplot-nox)";
  }
  const ScratchDir scratch;
  sum_stand_ins(scratch.path());
  write_stand_in(scratch.path(), "bench-limits",
           "echo 'bench-limits: cannot allocate 800000000 bytes for the bandwidth array' >&2\nexit 1");
  const fs::path out = scratch.path() / "out";
  const ChildResult run = bench_report({"--quiet", "--bin-dir", scratch.path().string(), "--out",
                                        out.string(), "--only", "seq-sum,omp-sum", "--threads",
                                        "1,2", "-r", "2"},
                                       {{"PATH", path ? path : ""}});
  ASSERT_TRUE(run.started) << run.start_error;
  EXPECT_EQ(run.exit_status, 0) << run.out << run.err;
  // Two rounds: the rounds plot beside the three of the sums.
  EXPECT_NE(run.out.find("Plots: 4 of 4 drawn"), std::string::npos) << run.out;

  const fs::path folder = only_run_folder(out);
  ASSERT_FALSE(folder.empty());
  const json results = json::parse(read_text_file(folder / "results.json"));
  const json& probe = results["limits"]["probes"][0];
  EXPECT_FALSE(probe["ok"]);
  EXPECT_EQ(probe["failure"], "bench-limits: exit status 1");
  EXPECT_EQ(probe["stderr"], "bench-limits: cannot allocate 800000000 bytes for the bandwidth array\n");
  EXPECT_TRUE(results["validation"]["passed"]);
  EXPECT_EQ(results["samples"].size(), 6u);

  const std::string markdown = read_text_file(folder / "report.md");
  EXPECT_NE(markdown.find("FAILED bench-limits: exit status 1 (bench-limits: cannot allocate"),
            std::string::npos)
      << markdown;
  // Without figures there is no floor to set a sum beside.
  EXPECT_TRUE(has_line(markdown, "| 1 | 100 | - | - | - | - | no prediction: bench-limits "
                                 "gave no ns per addition of the chain | - |"))
      << markdown;
  for (const char* name : {"speedup", "efficiency", "bandwidth", "rounds"}) {
    for (const char* ext : {".svg", ".png", ".gp", ".dat"}) {
      const fs::path file = folder / (std::string(name) + ext);
      ASSERT_TRUE(fs::exists(file)) << file;
      EXPECT_GT(fs::file_size(file), 0u) << file;
    }
    EXPECT_NE(markdown.find(std::string("(") + name + ".svg)"), std::string::npos) << name;
  }
}

TEST(BenchReportLimits, NoLimitsRunsNoProbe) {
  const ScratchDir scratch;
  sum_stand_ins(scratch.path());
  write_stand_in(scratch.path(), "bench-limits", "echo ran > \"$0.ran\"\nexit 1");
  const fs::path out = scratch.path() / "out";
  const ChildResult run =
      bench_report({"--quiet", "--no-limits", "--bin-dir", scratch.path().string(), "--out",
                    out.string(), "--only", "seq-sum", "-r", "1"});
  ASSERT_TRUE(run.started) << run.start_error;
  EXPECT_EQ(run.exit_status, 0) << run.out << run.err;
  EXPECT_FALSE(fs::exists(scratch.path() / "bench-limits.ran"));
  const fs::path folder = only_run_folder(out);
  ASSERT_FALSE(folder.empty());
  const json results = json::parse(read_text_file(folder / "results.json"));
  EXPECT_FALSE(results["limits"]["measured"]);
  EXPECT_TRUE(results["limits"]["probes"].empty());
  EXPECT_NE(read_text_file(folder / "report.md").find("Machine limits: not measured (--no-limits)"),
            std::string::npos);
}

// bench-limits whose figures change from one run to the next: the run
// counts itself in <stand-in>.count and prints the n-th figures (the last
// ones from then on). Only shell built-ins, so any PATH does.
std::string phased_limits_stand_in(const std::vector<double>& ns_per_addition,
                                   const std::vector<double>& one_thread_gb_per_s) {
  // A canary (--canary) prints the figures of the phase before it and is
  // not counted.
  std::string script =
      "n=0\n[ -f \"$0.count\" ] && read n < \"$0.count\"\n"
      "case \"$*\" in *--canary*) ;; *) n=$((n+1)); echo $n > \"$0.count\";; esac\n"
      "case $n in\n";
  for (std::size_t i = 0; i < ns_per_addition.size(); ++i) {
    const bool last = i + 1 == ns_per_addition.size();
    script += (last ? std::string("*") : std::to_string(i + 1)) + ") NS=" +
              std::to_string(ns_per_addition[i]) + "; GB=" + std::to_string(one_thread_gb_per_s[i]) +
              ";;\n";
  }
  script +=
      "esac\n"
      // The chain's repetitions lie 5 % apart at the median: its own spread.
      "echo '{\"kind\": \"machine-limits\", \"quick\": false,'\n"
      "echo \" \\\"chain\\\": {\\\"additions\\\": 100000000, \\\"ns_per_addition\\\": $NS,"
      " \\\"best_seconds\\\": 1.0, \\\"samples_seconds\\\": [1.0, 1.05, 1.1]},\"\n"
      "echo \" \\\"bandwidth\\\": [{\\\"threads\\\": 1, \\\"gb_per_s\\\": $GB},"
      " {\\\"threads\\\": 2, \\\"gb_per_s\\\": 32.0}],\"\n"
      "echo ' \"fork_join\": [{\"threads\": 1, \"overhead_us\": 1.0}, {\"threads\": 2, \"overhead_us\": 2.0}],'\n"
      "echo ' \"barrier\": [{\"threads\": 1, \"overhead_us\": 0.5}, {\"threads\": 2, \"overhead_us\": 0.8}]}'";
  return script;
}

struct FloorCase {
  const char* name;
  std::vector<double> ns_per_addition;  // before, after, recheck
  std::vector<double> gb_per_s;         // one thread, the same phases
  int probe_runs;                       // bench-limits runs in all
  std::vector<std::string> lines;       // in report.md
  bool seq_beats, seq_not_reliable, omp_one_unstable;
};

class FloorsAgainstTheRun : public ::testing::TestWithParam<FloorCase> {};

// seq-sum takes 0.1 s, omp-sum 0.1 s at one thread: a chain floor of
// 10^8 x ns s and a read floor of 0.8 / GB s.
TEST_P(FloorsAgainstTheRun, AreTheBestOfBothPhasesAndRecheckedWhenBeaten) {
  const FloorCase& c = GetParam();
  const ScratchDir scratch;
  const fs::path bin = scratch.path() / "bin";
  fs::create_directories(bin);
  sum_stand_ins(bin);
  write_stand_in(bin, "bench-limits", phased_limits_stand_in(c.ns_per_addition, c.gb_per_s));
  // Only shell built-ins: the PATH below has nothing.
  write_stand_in(bin, "limits-team-start",
                 "echo '{\"kind\": \"team-start\", \"teams\": [{\"threads\": 1, "
                 "\"first_best_us\": 2.0}]}'");
  const fs::path out = scratch.path() / "out";
  const ChildResult run =
      bench_report({"--quiet", "--bin-dir", bin.string(), "--out", out.string(), "--only",
                    "seq-sum,omp-sum", "--threads", "1,2", "-r", "1"},
                   {{"PATH", (scratch.path() / "none").string()}});
  ASSERT_TRUE(run.started) << run.start_error;
  EXPECT_EQ(run.exit_status, 0) << run.out << run.err;
  EXPECT_EQ(read_text_file(bin / "bench-limits.count"), std::to_string(c.probe_runs) + "\n");

  const fs::path folder = only_run_folder(out);
  ASSERT_FALSE(folder.empty());
  const std::string markdown = read_text_file(folder / "report.md");
  for (const auto& line : c.lines) {
    EXPECT_TRUE(has_line(markdown, line)) << line << "\n" << markdown;
  }
  // A sum faster than its floor never reads as more than 100 % of it: the
  // share of the floor, the fourth cell of a family's row.
  const std::regex family_row(R"(^\| [0-9]+ \| [^|]+ \| [^|]+ \| ([^|]+) \| [^|]+ \| [^|]+ \| [0-9.]+ \| (addition|bandwidth|overhead)-bound)");
  const std::regex above_limit(R"(^([1-9][0-9][0-9]|[0-9]{4,})\.[0-9] %$)");
  int shares = 0;
  for (const auto& line : split_lines(markdown)) {
    std::smatch share;
    if (std::regex_search(line, share, family_row)) {
      ++shares;
      EXPECT_FALSE(std::regex_match(share[1].str(), above_limit)) << line;
    }
  }
  EXPECT_EQ(shares, 3);  // seq-sum at 1, omp-sum at 1 and 2

  const json results = json::parse(read_text_file(folder / "results.json"));
  const json& limits = results["limits"];
  // The recheck measures bench-limits' floors alone; one canary before the
  // one round.
  EXPECT_EQ(runs_of(limits["probes"], "bench-limits"), static_cast<std::size_t>(c.probe_runs) + 1);
  EXPECT_EQ(runs_of(limits["probes"], "limits-team-start"), 2u);
  EXPECT_EQ(limits["probes"].size(), static_cast<std::size_t>(c.probe_runs) + 3);
  EXPECT_EQ(limits["figures"]["rechecked"], c.probe_runs == 3);
  const json& seq = limits["against_limits"]["sums"][0];
  ASSERT_EQ(seq["program"], "seq-sum");
  EXPECT_EQ(seq["beats_floor"], c.seq_beats);
  EXPECT_EQ(seq["floor_not_reliable"], c.seq_not_reliable);
  EXPECT_TRUE(seq["fraction_of_limit"].is_number());  // the number is kept
  const json& omp_one = limits["against_limits"]["sums"][1];
  ASSERT_EQ(omp_one["threads"], 1);
  EXPECT_EQ(omp_one["floor_unstable"], c.omp_one_unstable);
}

INSTANTIATE_TEST_SUITE_P(
    Phases, FloorsAgainstTheRun,
    ::testing::Values(
        // 16 GB/s before, 20 after: moved 25 %, unstable; the floor is the
        // best, 0.8 / 20 = 0.04 s. The chain stayed at 0.5 ns.
        FloorCase{"moved",
                  {0.5, 0.5},
                  {16.0, 20.0},
                  2,
                  // The canary before the round read 16 GB/s: 50.0 % of its rounds' ceiling.
                  {"| 1 | 100 | 50.0 | 50.0 % | 50.0 % | 50.0 | 2.00 | addition-bound | 50.0 |",
                   "| 1 | 100 | 40.0 | 40.0 % | 50.0 % | 50.0 | 2.00 | addition-bound | 50.0 "
                   "| 50.0 | 1.00 | 0.001 | 1.00 |  |",
                   "| read bandwidth t=1 | GB/s | 16.0 | 20.0 | 25.0 % | unstable |",
                   "| read bandwidth t=2 | GB/s | 32.0 | 32.0 | 0 % |  |",
                   "- 1 of 8 figures moved more than 3 % between before and after, 1 of them more "
                   "than 20 % (unstable); the best of both is used"},
                  false,
                  false,
                  true},
        // A chain floor of 0.2 s under a sum of 0.1 s, before, after and on
        // the recheck: the floor is not reliable, with both numbers.
        FloorCase{"beaten",
                  {2.0, 2.0, 2.0},
                  {16.0, 16.0, 16.0},
                  3,
                  {"| 1 | 100 | 200 | floor not reliable | 200.0 % | 200 | 0.500 | "
                   "addition-bound (below every term) | 200 |",
                   // The floor a sum beat is flagged where it moved.
                   "| addition chain | ns per addition | 2.00 | 2.00 | 0 % | a sum beat it |"},
                  true,
                  true,
                  false},
        // Beaten before and after, but the recheck finds the machine's real
        // floor: 0.05 s, and nothing is in doubt.
        FloorCase{"rechecked",
                  {2.0, 2.0, 0.5},
                  {16.0, 16.0, 16.0},
                  3,
                  // The canary, taken after the probes before, still read 2 ns.
                  {"| 1 | 100 | 50.0 | 50.0 % | 200.0 % | 200 | 0.500 | addition-bound "
                   "(below every term) | 200 |"},
                  false,
                  false,
                  false},
        // 1.02 ns: a floor of 0.102 s beats the sum by 2 %, inside the floor's
        // own spread of 5 %: no recheck, and the figure stands.
        FloorCase{"within_spread",
                  {1.02, 1.02},
                  {16.0, 16.0},
                  2,
                  {"| 1 | 100 | 102 | ≈ 100 % (within the floor's spread) | 102.0 % | 102 "
                   "| 0.980 | addition-bound | 102 |"},
                  false,
                  false,
                  false}),
    [](const auto& info) { return std::string(info.param.name); });

// -r auto with stand-ins: seq-sum prints the same time every run, so its
// median has an interval of no width as soon as there are six runs; omp-sum
// alternates 0.1 and 0.2 s, which no number of runs narrows, until the most
// runs allowed.
TEST(BenchReportAuto, RepeatsEachMeasurementUntilItsTargetOrItsBudget) {
  const ScratchDir scratch;
  write_stand_in(scratch.path(), "seq-sum",
                 "echo 'Sequential sum: 50001084.285723, Time: 0.100000 seconds'");
  write_stand_in(scratch.path(), "omp-sum",
                 "n=0\n[ -f \"$0.count\" ] && read n < \"$0.count\"\nn=$((n+1))\n"
                 "echo $n > \"$0.count\"\n"
                 "if [ $((n % 2)) = 0 ]; then T=0.200000; else T=0.100000; fi\n"
                 "echo \"Parallel sum: 50001084.285723, Time: $T seconds\"");
  const fs::path out = scratch.path() / "out";
  const ChildResult run = bench_report(
      {"--quiet", "--no-limits", "--bin-dir", scratch.path().string(), "--out", out.string(),
       "--only", "seq-sum,omp-sum", "--threads", "1", "-r", "auto", "--max-repetitions", "9",
       // The rows are matched whole: a busy test machine must not mark them.
       "--disturbed-threshold", "100000"});
  ASSERT_TRUE(run.started) << run.start_error;
  EXPECT_EQ(run.exit_status, 0) << run.out << run.err;
  EXPECT_EQ(read_text_file(scratch.path() / "omp-sum.count"), "9\n");

  const fs::path folder = only_run_folder(out);
  ASSERT_FALSE(folder.empty());
  const std::string markdown = read_text_file(folder / "report.md");
  // How many runs each measurement took, beside its interval.
  EXPECT_TRUE(has_line(markdown, "| seq-sum | 1 | 100 | 100–100 (6) | 0.0 % | 1.00 | - | - | - | "
                                 "8.0 (8.0–8.0) |  |"))
      << markdown;
  EXPECT_NE(markdown.find("| omp-sum | 1 | 100 | 100–200 (9) |"), std::string::npos)
      << markdown;
  EXPECT_NE(markdown.find("repetitions auto: from 5 until the median's 95 % interval is within "
                          "+-2 % or 9 repetitions or 60 s per measurement"),
            std::string::npos)
      << markdown;

  const json results = json::parse(read_text_file(folder / "results.json"));
  EXPECT_EQ(results["auto_repetitions"]["max_repetitions"], 9);
  EXPECT_EQ(results["runs"].size(), 15u);
  EXPECT_EQ(results["steps_planned"], 15);
  EXPECT_EQ(results["derived"]["omp_sum"][0]["repetitions"], 9);
}

// --target-width is a percentage of the median and --repetition-budget
// whole seconds; the rule keeps the width as a fraction (2.5 % is 0.025)
// and the budget in seconds, and the report prints both back as given.
struct AutoRule {
  const char* name;
  std::string target_percent;
  std::string budget_seconds;
  double target_fraction;
  int budget;
  std::string rule_text;  // the part of the report's settings line
};

class BenchReportAutoRule : public ::testing::TestWithParam<AutoRule> {};

TEST_P(BenchReportAutoRule, TakesTheWidthInPercentAndTheBudgetInSeconds) {
  const AutoRule& c = GetParam();
  const ScratchDir scratch;
  write_stand_in(scratch.path(), "seq-sum",
                 "echo 'Sequential sum: 50001084.285723, Time: 0.100000 seconds'");
  const fs::path out = scratch.path() / "out";
  // Five runs at most, the fewest the rule starts from: no interval yet,
  // so each case ends at five whatever its width.
  const ChildResult run = bench_report(
      {"--quiet", "--no-limits", "--bin-dir", scratch.path().string(), "--out", out.string(),
       "--only", "seq-sum", "-r", "auto", "--max-repetitions", "5", "--target-width",
       c.target_percent, "--repetition-budget", c.budget_seconds, "--disturbed-threshold",
       "100000"});
  ASSERT_TRUE(run.started) << run.start_error;
  EXPECT_EQ(run.exit_status, 0) << run.out << run.err;
  const fs::path folder = only_run_folder(out);
  ASSERT_FALSE(folder.empty());
  const json results = json::parse(read_text_file(folder / "results.json"));
  const json& rule = results["auto_repetitions"];
  ASSERT_TRUE(rule.is_object()) << results.dump(2).substr(0, 2000);
  EXPECT_DOUBLE_EQ(rule["target_relative_half_width"].get<double>(), c.target_fraction);
  EXPECT_EQ(rule["budget_seconds"], c.budget);
  EXPECT_EQ(rule["max_repetitions"], 5);
  EXPECT_EQ(results["runs"].size(), 5u);
  const std::string markdown = read_text_file(folder / "report.md");
  EXPECT_NE(markdown.find("repetitions auto: from 5 until the median's 95 % interval is within " +
                          c.rule_text),
            std::string::npos)
      << markdown;
}

INSTANTIATE_TEST_SUITE_P(
    Options, BenchReportAutoRule,
    ::testing::Values(
        AutoRule{"two_and_a_half_percent", "2.5", "7", 0.025, 7,
                 "+-2.5 % or 5 repetitions or 7 s per measurement"},
        // The narrowest width allowed: 0.01 % is 10^-4.
        AutoRule{"narrowest", "0.01", "1", 0.0001, 1,
                 "+-0.01 % or 5 repetitions or 1 s per measurement"},
        // The widest: 100 % of the median.
        AutoRule{"widest", "100", "3600", 1.0, 3600,
                 "+-100 % or 5 repetitions or 3600 s per measurement"}),
    [](const auto& info) { return std::string(info.param.name); });

json saved_run(double omp_scale) {
  json samples = json::array();
  const double omp[] = {0.050, 0.051, 0.049, 0.052, 0.048};
  for (int rep = 1; rep <= 5; ++rep) {
    samples.push_back({{"program", "omp-sum"}, {"setting", 4}, {"repetition", rep},
                       {"quantity", "time"}, {"index", 4}, {"seconds", omp[rep - 1] * omp_scale},
                       {"value", "50001084.285745"}});
  }
  return {{"tool", "bench-report"}, {"complete", true}, {"validation", {{"passed", true}}},
          {"context", {{"host", "h"}}}, {"samples", samples}};
}

TEST(BenchReportCompare, ExitsNonZeroOnAPlantedRegression) {
  const ScratchDir scratch;
  const fs::path old_file = scratch.path() / "old.json";
  const fs::path new_file = scratch.path() / "new.json";
  std::ofstream(old_file) << saved_run(1.0).dump();
  std::ofstream(new_file) << saved_run(1.25).dump();

  struct Case {
    std::vector<std::string> extra;
    int status;
    bool flagged;
  };
  const Case cases[] = {
      {{}, 0, false},
      {{"--fail-on-regression", "10"}, 1, true},
      {{"--fail-on-regression", "30"}, 0, false},
  };
  for (const auto& c : cases) {
    std::vector<std::string> arguments{"compare", old_file.string(), new_file.string()};
    arguments.insert(arguments.end(), c.extra.begin(), c.extra.end());
    const ChildResult run = bench_report(arguments);
    ASSERT_TRUE(run.started) << run.start_error;
    EXPECT_EQ(run.exit_status, c.status) << run.out << run.err;
    EXPECT_EQ(run.err, "");
    bool row_found = false;
    for (const auto& line : split_lines(run.out)) {
      if (std::regex_match(line, std::regex(R"(omp-sum +time +4 +5 +5 +50\.0 +62\.5 +1\.25 +U exact +0\.0079 +slower( REGRESSION)?)"))) {
        row_found = true;
        EXPECT_EQ(line.find("REGRESSION") != std::string::npos, c.flagged) << line;
      }
    }
    EXPECT_TRUE(row_found) << run.out;
  }
  // A negative margin is not accepted.
  const ChildResult bad =
      bench_report({"compare", old_file.string(), new_file.string(), "--fail-on-regression", "-5"});
  EXPECT_GT(bad.exit_status, 100);
}

// Runs compare cannot read, on either side: nothing at the path given, or a
// folder (where a run's results.json would be) without one. Each ends with
// 2 and one line naming the file it looked for; nothing on standard output.
struct UnreadableRun {
  const char* name;
  bool old_side;  // else the new run is the unreadable one
  bool folder;    // an empty folder, else a path with nothing at it
};

class BenchReportCompareUnreadable : public ::testing::TestWithParam<UnreadableRun> {};

TEST_P(BenchReportCompareUnreadable, EndsWithTwoAndNamesTheFile) {
  const UnreadableRun& c = GetParam();
  const ScratchDir scratch;
  const fs::path good = scratch.path() / "good.json";
  std::ofstream(good) << saved_run(1.0).dump();
  const fs::path bad = scratch.path() / (c.folder ? "empty-run" : "no-such-run");
  if (c.folder) {
    fs::create_directories(bad);
  }
  const ChildResult run = bench_report({"compare", (c.old_side ? bad : good).string(),
                                        (c.old_side ? good : bad).string()});
  ASSERT_TRUE(run.started) << run.start_error;
  EXPECT_TRUE(run.exited) << describe_end(run);
  EXPECT_EQ(run.exit_status, 2) << run.out << run.err;
  EXPECT_EQ(run.out, "");
  const fs::path looked_for = c.folder ? bad / "results.json" : bad;
  EXPECT_EQ(run.err, "bench-report compare: cannot read " + looked_for.string() +
                         ": No such file or directory\n");
}

INSTANTIATE_TEST_SUITE_P(
    Paths, BenchReportCompareUnreadable,
    ::testing::Values(UnreadableRun{"missing_new", false, false},
                      UnreadableRun{"missing_old", true, false},
                      UnreadableRun{"folder_without_results_new", false, true},
                      UnreadableRun{"folder_without_results_old", true, true}),
    [](const auto& info) { return std::string(info.param.name); });

}  // namespace
