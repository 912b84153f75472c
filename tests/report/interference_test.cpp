// What else the machine did beside a run, from stand-in /proc text: the
// readings, the disturbed rule, the medians without disturbed runs, the
// verdict in words and the exit status --require-quiet gives.

#include <fmt/format.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <cctype>
#include <cstdio>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "csv_table.hpp"
#include "program_output.hpp"
#include "report/analysis/timing.hpp"
#include "report/analysis/validation.hpp"
#include "report/machine/affinity.hpp"
#include "report/machine/interference.hpp"
#include "report/records/settings.hpp"
#include "report/records/suite_run.hpp"
#include "report/render/report_tables.hpp"
#include "report/results/schema.hpp"
#include "report/run/driver.hpp"

namespace {

using namespace report;

// /proc/stat as a kernel prints it, with four CPUs: the "cpu" line's
// counters, per-CPU lines and a few of the other lines. No steal: an old
// kernel's seven counters.
struct Counters {
  std::uint64_t user = 0, nice = 0, system = 0, idle = 0, iowait = 0, irq = 0, softirq = 0;
  std::optional<std::uint64_t> steal = 0;
};

std::string stat_text(const Counters& c) {
  std::string counters = fmt::format("{} {} {} {} {} {} {}", c.user, c.nice, c.system, c.idle,
                                     c.iowait, c.irq, c.softirq);
  if (c.steal) {
    counters += fmt::format(" {} 0 0", *c.steal);
  }
  std::string text = "cpu  " + counters + "\n";
  for (int cpu = 0; cpu < 4; ++cpu) {
    text += fmt::format("cpu{} 1 2 3 4 5 6 7 8 0 0\n", cpu);
  }
  return text + "intr 1234 0 0\nctxt 98765\nbtime 1700000000\nprocesses 4321\n";
}

constexpr double kTicks = 100.0;  // USER_HZ of every Linux
// Four CPU lines and eight counters at 100 ticks a second.
constexpr double kResolution = 0.12;
constexpr char kLoad[] = "0.52 0.58 0.59 2/1234 5678\n";

struct ReadingCase {
  const char* name;
  std::string before;
  std::string after;
  double child_cpu_seconds;
  std::optional<double> others_cpu_seconds;  // nothing: not known
  std::optional<double> steal_seconds;
  bool went_backwards;
  bool disturbed;
};

std::ostream& operator<<(std::ostream& out, const ReadingCase& c) { return out << c.name; }

class Reading : public ::testing::TestWithParam<ReadingCase> {};

// Runs of 2 s of wall time against a threshold of half a core: disturbed
// above 1 s of others' CPU plus the resolution.
TEST_P(Reading, GivesOthersCpuStealAndTheRule) {
  const ReadingCase& c = GetParam();
  const ChildCpu child{2.0, c.child_cpu_seconds, 17};
  const Interference reading = interference_between(
      snapshot_of(c.before, kLoad), snapshot_of(c.after, "1.50 0.80 0.61 9/1240 5690\n"), child,
      kTicks, kDisturbedThresholdCores);
  // Ticks become seconds through a division: within rounding of a double.
  ASSERT_EQ(reading.others_cpu_seconds.has_value(), c.others_cpu_seconds.has_value());
  if (c.others_cpu_seconds) {
    EXPECT_NEAR(*reading.others_cpu_seconds, *c.others_cpu_seconds, 1e-9);
    ASSERT_TRUE(reading.others_cores);
    EXPECT_NEAR(*reading.others_cores, *c.others_cpu_seconds / 2.0, 1e-9);
    EXPECT_NEAR(reading.resolution_seconds, kResolution, 1e-12);
  }
  ASSERT_EQ(reading.steal_seconds.has_value(), c.steal_seconds.has_value());
  if (c.steal_seconds) {
    EXPECT_NEAR(*reading.steal_seconds, *c.steal_seconds, 1e-9);
    EXPECT_NEAR(reading.steal_cores.value_or(-1.0), *c.steal_seconds / 2.0, 1e-9);
  }
  EXPECT_EQ(reading.counters_went_backwards, c.went_backwards);
  EXPECT_EQ(reading.disturbed, c.disturbed);
  // The load and the child's own count are there whatever the counters did.
  EXPECT_EQ(reading.load_before, 0.52);
  EXPECT_EQ(reading.load_after, 1.50);
  EXPECT_EQ(reading.involuntary_context_switches, 17);
  EXPECT_EQ(reading.wall_seconds, 2.0);
}

const Counters kStart{100000, 200, 30000, 9000000, 4000, 100, 900, 50};

Counters plus(Counters c, std::uint64_t user, std::uint64_t system, std::uint64_t steal = 0) {
  c.user += user;
  c.system += system;
  c.idle += 500;
  if (c.steal) {
    *c.steal += steal;
  }
  return c;
}

Counters with_steal(Counters c, std::optional<std::uint64_t> steal) {
  c.steal = steal;
  return c;
}

INSTANTIATE_TEST_SUITE_P(
    ProcStat, Reading,
    ::testing::Values(
        // The child's 1.9 s and 0.1 s of this driver and the kernel.
        ReadingCase{"quiet", stat_text(kStart), stat_text(plus(kStart, 180, 20)), 1.9, 0.1, 0.0,
                    false, false},
        // Twelve CPU-seconds beside a child of two: six cores busy.
        ReadingCase{"busy", stat_text(kStart), stat_text(plus(kStart, 1200, 200)), 2.0, 12.0,
                    0.0, false, true},
        // Truncated ticks can show less than the child's own time: never
        // below zero.
        ReadingCase{"child above the counters", stat_text(kStart),
                    stat_text(plus(kStart, 150, 40)), 2.0, 0.0, 0.0, false, false},
        // A hypervisor that gave a core to other guests for the whole run.
        ReadingCase{"steal", stat_text(kStart), stat_text(plus(kStart, 200, 0, 200)), 2.0, 0.0,
                    2.0, false, true},
        // The threshold's 1 s and the resolution's 0.12 s: 1.1 s is within
        // what rounding can show, 1.2 s is not.
        ReadingCase{"within the resolution", stat_text(kStart), stat_text(plus(kStart, 110, 0)),
                    0.0, 1.1, 0.0, false, false},
        ReadingCase{"beyond the resolution", stat_text(kStart), stat_text(plus(kStart, 120, 0)),
                    0.0, 1.2, 0.0, false, true},
        // A 32-bit counter that wrapped, a CPU taken offline: the totals
        // went backwards and tell nothing.
        ReadingCase{"wrapped",
                    stat_text(Counters{4294967290u, 0, 100, 1000, 0, 0, 0, 0}),
                    stat_text(Counters{5, 0, 120, 1200, 0, 0, 0, 0}), 1.0, std::nullopt,
                    std::nullopt, true, false},
        ReadingCase{"system went backwards", stat_text(kStart),
                    stat_text(Counters{kStart.user + 300, kStart.nice, kStart.system - 1,
                                       kStart.idle, kStart.iowait, kStart.irq, kStart.softirq,
                                       kStart.steal}),
                    1.0, std::nullopt, std::nullopt, true, false},
        ReadingCase{"steal went backwards", stat_text(kStart),
                    stat_text(with_steal(plus(kStart, 100, 0), 10)), 1.0, std::nullopt,
                    std::nullopt, true, false},
        // Idle and iowait may go backwards on a tickless kernel; neither is
        // busy time, so the reading stands.
        ReadingCase{"idle and iowait went backwards", stat_text(kStart),
                    stat_text(Counters{kStart.user + 300, kStart.nice, kStart.system, 10, 0,
                                       kStart.irq, kStart.softirq, kStart.steal}),
                    1.0, 2.0, 0.0, false, true},
        // Before 2.6.11 there is no steal column.
        ReadingCase{"no steal column", stat_text(with_steal(kStart, std::nullopt)),
                    stat_text(with_steal(plus(kStart, 900, 100), std::nullopt)), 2.0, 8.0,
                    std::nullopt, false, true},
        ReadingCase{"unreadable", "", stat_text(kStart), 1.0, std::nullopt, std::nullopt, false,
                    false},
        ReadingCase{"too few counters", "cpu  1 2 3 4 5 6\ncpu0 1 2 3 4 5 6\n", stat_text(kStart),
                    1.0, std::nullopt, std::nullopt, false, false}),
    [](const auto& info) {
      std::string name = info.param.name;
      for (char& c : name) {
        c = std::isalnum(static_cast<unsigned char>(c)) ? c : '_';
      }
      return name;
    });

TEST(ProcStat, CountsTheCpuLinesAndReadsOnlyTheTotalsLine) {
  const auto times = parse_proc_stat(stat_text(kStart));
  ASSERT_TRUE(times);
  EXPECT_EQ(times->cpu_lines, 4);
  EXPECT_EQ(times->user, kStart.user);
  EXPECT_EQ(times->softirq, kStart.softirq);
  EXPECT_EQ(times->steal, kStart.steal);
  EXPECT_EQ(times->busy(), 100000u + 200 + 30000 + 100 + 900);
  EXPECT_FALSE(parse_proc_stat("cpu  1 2 3 x 5 6 7 8\n"));
  EXPECT_FALSE(parse_proc_stat("intr 1 2 3\nctxt 4\n"));
}

TEST(LoadAverage, ReadsTheFiveFieldsOrNothing) {
  const auto load = parse_loadavg(kLoad);
  ASSERT_TRUE(load);
  EXPECT_EQ(load->one_minute, 0.52);
  EXPECT_EQ(load->five_minutes, 0.58);
  EXPECT_EQ(load->fifteen_minutes, 0.59);
  EXPECT_EQ(load->runnable, 2);
  EXPECT_EQ(load->tasks, 1234);
  EXPECT_EQ(load_text(*load), "0.52 0.58 0.59 (1, 5, 15 min; 2 of 1234 tasks runnable)");
  for (const char* broken : {"", "0.52 0.58\n", "0.52 0.58 0.59 21234 5678\n",
                             "a 0.58 0.59 2/1234 5678\n", "0.52 0.58 0.59 2/x 5678\n"}) {
    EXPECT_FALSE(parse_loadavg(broken)) << broken;
  }
}

TEST(CpuList, JoinsConsecutiveCpusIntoRanges) {
  const struct {
    std::vector<int> cpus;
    const char* text;
  } cases[] = {{{}, ""},
               {{3}, "3"},
               {{0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14}, "0-14"},
               {{0, 1, 2, 3, 8, 10, 11}, "0-3,8,10-11"},
               {{1, 3, 5}, "1,3,5"}};
  for (const auto& c : cases) {
    EXPECT_EQ(cpu_list_text(c.cpus), c.text);
  }
  // This process's CPUs, in the kernel's own list of them: the
  // Cpus_allowed_list of /proc/self/status is written in the same ranges.
  const std::vector<int> mine = allowed_cpus();
  ASSERT_FALSE(mine.empty());
  std::string kernel_list;
  for (const auto& line : split_lines(read_text_file("/proc/self/status"))) {
    if (line.rfind("Cpus_allowed_list:", 0) == 0) {
      kernel_list = line.substr(line.find_first_not_of(" \t", sizeof "Cpus_allowed_list:" - 1));
    }
  }
  ASSERT_FALSE(kernel_list.empty());
  EXPECT_EQ(cpu_list_text(mine), kernel_list);
}

Interference reading_of(double others_seconds, double wall_seconds, bool disturbed,
                        std::optional<double> steal_seconds = 0.0) {
  Interference reading;
  reading.wall_seconds = wall_seconds;
  reading.others_cpu_seconds = others_seconds;
  reading.steal_seconds = steal_seconds;
  reading.disturbed = disturbed;
  return reading;
}

suite::Statistics with_cv(double cv) {
  suite::Statistics stats;
  stats.count = 3;
  stats.cv = cv;
  stats.noisy = cv > suite::kNoisyCoefficientOfVariation;
  return stats;
}

struct VerdictCase {
  const char* name;
  std::vector<Interference> readings;
  std::map<MeasurementKey, suite::Statistics> statistics;
  double threshold_cores;
  TimingKind kind;
  std::string text;
};

std::ostream& operator<<(std::ostream& out, const VerdictCase& c) { return out << c.name; }

class Verdict : public ::testing::TestWithParam<VerdictCase> {};

TEST_P(Verdict, SaysInPlainWordsWhatRanBeside) {
  const VerdictCase& c = GetParam();
  const TimingVerdict verdict = timing_verdict(c.readings, c.statistics, c.threshold_cores);
  EXPECT_EQ(verdict.kind, c.kind);
  EXPECT_EQ(verdict.text, c.text);
}

const MeasurementKey kOmp1{Program::omp_sum, Quantity::time, 1};
const MeasurementKey kOmp2{Program::omp_sum, Quantity::time, 2};
const MeasurementKey kSeq{Program::seq_sum, Quantity::time, 1};

INSTANTIATE_TEST_SUITE_P(
    Texts, Verdict,
    ::testing::Values(
        VerdictCase{"clean",
                    {reading_of(0.1, 1.0, false), reading_of(0.1, 1.0, false)},
                    {{kSeq, suite::Statistics{}}},
                    0.5,
                    TimingKind::clean,
                    "Timing: clean — other processes used 0.1 cores on average during the "
                    "measurements; 0 of 2 runs disturbed (more than 0.5 core beside them)"},
        // The mean weighs each run by its wall time: 12.4 s over 4 s.
        VerdictCase{"disturbed, plural",
                    {reading_of(10.0, 2.0, true), reading_of(2.0, 1.0, true),
                     reading_of(0.4, 1.0, false)},
                    {{kSeq, suite::Statistics{}}, {kOmp1, with_cv(0.02)}, {kOmp2, with_cv(0.3)}},
                    0.5,
                    TimingKind::disturbed,
                    "Timing: disturbed — other processes used 3.1 cores on average during the "
                    "measurements; 2 of 3 runs disturbed (more than 0.5 core beside them); 1 of "
                    "2 measurements noisy (CV > 5 %); the figures above are upper bounds; re-run "
                    "on a quiet machine"},
        VerdictCase{"disturbed, singular",
                    {reading_of(3.0, 2.0, true)},
                    {{kOmp2, with_cv(0.3)}},
                    2.0,
                    TimingKind::disturbed,
                    "Timing: disturbed — other processes used 1.5 cores on average during the "
                    "measurements; 1 of 1 run disturbed (more than 2 cores beside them); 1 of 1 "
                    "measurement noisy (CV > 5 %); the figures above are upper bounds; re-run on "
                    "a quiet machine"},
        // Steal is named when a tenth of a core or more, and runs without a
        // reading are left out of the counts.
        VerdictCase{"steal",
                    {reading_of(0.0, 2.0, true, 1.0), Interference{}},
                    {},
                    0.5,
                    TimingKind::disturbed,
                    "Timing: disturbed — other processes used 0.0 cores on average during the "
                    "measurements; the hypervisor gave 0.5 cores to other guests (steal); 1 of 1 "
                    "run disturbed (more than 0.5 core beside them); the figures above are upper "
                    "bounds; re-run on a quiet machine"},
        VerdictCase{"unknown",
                    {Interference{}, Interference{}},
                    {{kOmp2, with_cv(0.3)}},
                    0.5,
                    TimingKind::unknown,
                    "Timing: unknown — the machine's CPU counters (/proc/stat) could not be "
                    "read, so what else ran beside the measurements is not known"}),
    [](const auto& info) {
      std::string name = info.param.name;
      for (char& c : name) {
        c = std::isalnum(static_cast<unsigned char>(c)) ? c : '_';
      }
      return name;
    });

TEST(ExitStatus, StaysAboutValidationUnlessQuietIsRequired) {
  const struct {
    RunOutcome outcome;
    int status;
  } cases[] = {
      // 3 for a run that was required quiet and was not: the status scripts
      // test for, apart from validation's 1 and CLI11's codes above 100.
      {RunOutcome{0, true, true, TimingKind::clean, false}, 0},
      {RunOutcome{0, true, true, TimingKind::disturbed, false}, 0},
      {RunOutcome{0, true, true, TimingKind::clean, true}, 0},
      {RunOutcome{0, true, true, TimingKind::disturbed, true}, 3},
      // Quiet that cannot be shown is not quiet.
      {RunOutcome{0, true, true, TimingKind::unknown, true}, 3},
      // Rounds that drifted are no quiet machine either.
      {RunOutcome{0, true, true, TimingKind::unsteady, false}, 0},
      {RunOutcome{0, true, true, TimingKind::unsteady, true}, 3},
      {RunOutcome{0, false, true, TimingKind::disturbed, true}, 1},
      {RunOutcome{0, true, false, TimingKind::disturbed, true}, 1},
      {RunOutcome{15, true, true, TimingKind::disturbed, true}, 128 + 15},
      // A report that reached no reader: 2, above a quiet machine's 3 and
      // below a failed validation's 1 and an interruption.
      {RunOutcome{0, true, true, TimingKind::clean, false, false}, 2},
      {RunOutcome{0, true, true, TimingKind::disturbed, true, false}, 2},
      {RunOutcome{0, false, true, TimingKind::clean, false, false}, 1},
      {RunOutcome{15, true, true, TimingKind::clean, false, false}, 128 + 15},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(exit_status(c.outcome), c.status)
        << "validated " << c.outcome.validated << " written " << c.outcome.written << " timing "
        << timing_kind_name(c.outcome.timing) << " require " << c.outcome.require_quiet
        << " printed " << c.outcome.printed;
  }
}

// seq-sum's runs with their readings: one time per run.
Sample seq_sample(int repetition, double seconds, bool disturbed) {
  return Sample{Program::seq_sum, 1, repetition, Quantity::time, 1, seconds, "50001084.285723",
                reading_of(disturbed ? 4.0 : 0.0, 1.0, disturbed)};
}

TEST(Undisturbed, DropsDisturbedRunsWholeAndCountsThem) {
  // Two threads' barrier waits per run; the second run was disturbed and
  // had the longest waits.
  std::vector<Sample> samples;
  for (int rep = 1; rep <= 3; ++rep) {
    const bool disturbed = rep == 2;
    const Interference reading = reading_of(disturbed ? 5.0 : 0.0, 1.0, disturbed);
    for (int tid = 0; tid < 2; ++tid) {
      samples.push_back(Sample{Program::sync_visibility, 2, rep, Quantity::barrier_wait, tid,
                               0.001 * rep * (tid + 1), "", reading});
    }
    samples.push_back(
        Sample{Program::sync_visibility, 2, rep, Quantity::execution, 2, 0.01 * rep, "", reading});
  }
  const Measurements quiet = measurements_from_samples(undisturbed_samples(samples));
  EXPECT_EQ(quiet.at(MeasurementKey{Program::sync_visibility, Quantity::barrier_longest, 2}),
            (std::vector<double>{0.002, 0.006}));
  EXPECT_EQ(quiet.at(MeasurementKey{Program::sync_visibility, Quantity::execution, 2}),
            (std::vector<double>{0.01, 0.03}));
  const auto counts = disturbed_counts(samples);
  EXPECT_EQ(counts.size(), 3u);
  for (const auto& [key, count] : counts) {
    EXPECT_EQ(count, 1u) << quantity_name(key.quantity);
  }
}

const Table* table_titled(const std::vector<Table>& tables, std::string_view title) {
  for (const auto& table : tables) {
    if (table.title == title) {
      return &table;
    }
  }
  return nullptr;
}

TEST(FigureTables, MarkARowOnlyWhereDisturbedRunsMoveItsMedian) {
  SuiteRun moved;
  moved.settings.programs = {Program::seq_sum};
  // 1.0, 1.2 and a disturbed 3.0: the median moves from 1.2 to 1.1.
  moved.samples = {seq_sample(1, 1.0, false), seq_sample(2, 1.2, false),
                   seq_sample(3, 3.0, true)};
  const auto tables =
      figure_tables(moved, derive_figures(measurements_from_samples(moved.samples)));
  ASSERT_FALSE(tables.empty());
  // The flag in its own column, never glued to a number, and counted.
  EXPECT_EQ(tables.front().rows.front().front(), "seq-sum");
  EXPECT_EQ(tables.front().columns.back().header, "flags");
  EXPECT_NE(tables.front().rows.front().back().find("disturbed"), std::string::npos)
      << tables.front().rows.front().back();
  ASSERT_EQ(tables.front().notes.size(), 1u);
  EXPECT_EQ(tables.front().notes.front(),
            "seq-sum: 1 of 1 rows flagged (1 disturbed; see \"Words and formulas\")");
  const Table* both = table_titled(tables, "Medians with and without disturbed samples");
  ASSERT_TRUE(both);
  EXPECT_EQ(both->rows, (std::vector<std::vector<std::string>>{
                            {"seq-sum", "time", "1", "1 of 3", "1.20 s", "1.10 s"}}));

  // 1, 2, a disturbed 2 and 3: the median stays 2, so nothing is marked.
  SuiteRun unmoved;
  unmoved.settings.programs = {Program::seq_sum};
  unmoved.samples = {seq_sample(1, 1.0, false), seq_sample(2, 2.0, false),
                     seq_sample(3, 2.0, true), seq_sample(4, 3.0, false)};
  const auto plain =
      figure_tables(unmoved, derive_figures(measurements_from_samples(unmoved.samples)));
  EXPECT_EQ(plain.front().rows.front().back().find("disturbed"), std::string::npos);
  EXPECT_FALSE(table_titled(plain, "Medians with and without disturbed samples"));
}

// A move within the noise is counted, not listed; a measurement with no
// undisturbed run is named in a line, not a row of dashes.
TEST(FigureTables, ListOnlyTheMovesOfDisturbedRunsThatMatter) {
  SuiteRun suite;
  suite.settings.programs = {Program::seq_sum};
  // 1.00, 1.02 and a disturbed 1.03: the median moves from 1.02 to 1.01, 1 %.
  suite.samples = {seq_sample(1, 1.00, false), seq_sample(2, 1.02, false),
                   seq_sample(3, 1.03, true)};
  for (const int repetition : {1, 2}) {
    Sample omp{Program::omp_sum, 4, repetition, Quantity::time, 4, 0.3, "50001084.285745",
               reading_of(4.0, 1.0, true)};
    suite.samples.push_back(omp);
  }
  suite.settings.programs.push_back(Program::omp_sum);
  const auto tables =
      figure_tables(suite, derive_figures(measurements_from_samples(suite.samples)));
  const Table* both = table_titled(tables, "Medians with and without disturbed samples");
  ASSERT_TRUE(both);
  EXPECT_TRUE(both->rows.empty());
  EXPECT_EQ(both->notes, (std::vector<std::string>{
                             "omp-sum time: every run disturbed at 4, so no median without them",
                             "1 more moved by less than 5 %, within the noise of their runs"}));
}

TEST(SampleJson, KeepsTheReadingThroughAWriteAndARead) {
  const Sample written = seq_sample(2, 1.25, true);
  Json json = written;
  const Sample read = json.get<Sample>();
  ASSERT_TRUE(read.interference);
  EXPECT_TRUE(read.interference->disturbed);
  EXPECT_EQ(read.interference->others_cpu_seconds, 4.0);
  EXPECT_EQ(read.interference->others_cores, std::nullopt);
  EXPECT_TRUE(json["interference"]["others_cores"].is_null());
  // A sample from before the readings existed reads without one.
  json.erase("interference");
  EXPECT_FALSE(json.get<Sample>().interference);
}

// A FILE* that collects what run_bench_report prints.
struct Capture {
  std::unique_ptr<std::FILE, int (*)(std::FILE*)> file{std::tmpfile(), &std::fclose};
  std::string text() const {
    std::fflush(file.get());
    std::rewind(file.get());
    std::string all;
    char buffer[4096];
    for (std::size_t n; (n = std::fread(buffer, 1, sizeof buffer, file.get())) > 0;) {
      all.append(buffer, n);
    }
    return all;
  }
};

struct FedRun {
  const char* name;
  std::uint64_t busy_ticks_per_reading;  // what the machine "did" between two readings
  bool require_quiet;
  int status;
  const char* verdict;
  // Whether the stand-in takes long enough (0.4 s) for the counters'
  // resolution (kResolution) to judge the threshold's load beside it.
  bool judgeable = true;
};

std::ostream& operator<<(std::ostream& out, const FedRun& c) { return out << c.name; }

class FedReadings : public ::testing::TestWithParam<FedRun> {};

// bench-report's whole run over a stand-in seq-sum, with the machine's
// counters fed in: each reading a fixed number of busy ticks after the last.
TEST_P(FedReadings, DecideTheVerdictAndWithRequireQuietTheExitStatus) {
  const FedRun& c = GetParam();
  const ScratchDir bin;
  write_stand_in(bin.path(), "seq-sum",
                 std::string(c.judgeable ? "sleep 0.4\n" : "") +
                     "echo 'Sequential sum: 50001084.285723, Time: 0.096753 seconds'");
  // The probes are read around as the programs are: a floor measured beside
  // other work is named.
  write_stand_in(bin.path(), "bench-limits",
                 "echo '{\"kind\": \"machine-limits\", \"quick\": false, \"chain\": "
                 "{\"additions\": 100000000, \"ns_per_addition\": 0.5}, \"bandwidth\": "
                 "[{\"threads\": 1, \"gb_per_s\": 16.0}], \"fork_join\": [], \"barrier\": []}'");
  const ScratchDir out;
  Settings settings;
  settings.threads = {1};
  settings.ranks = {1};
  settings.repetitions = 2;
  settings.programs = {Program::seq_sum};
  settings.measure_limits = true;
  settings.bin_dir = bin.path();
  settings.require_quiet = c.require_quiet;
  OutputOptions options;
  options.root = out.path();
  options.quiet = true;
  Counters counters = kStart;
  options.read_machine = [&counters, &c] {
    counters.user += c.busy_ticks_per_reading;
    return snapshot_of(stat_text(counters), kLoad);
  };
  const Capture printed;
  const Capture errors;
  EXPECT_EQ(run_bench_report(settings, options, printed.file.get(), errors.file.get()), c.status)
      << errors.text();

  const std::string text = printed.text();
  EXPECT_NE(text.find(fmt::format("Timing: {} — ", c.verdict)), std::string::npos) << text;
  EXPECT_NE(text.find("Validation: PASSED"), std::string::npos) << text;
  EXPECT_NE(text.find("load at start"), std::string::npos) << text;
  EXPECT_NE(text.find("CPUs allowed"), std::string::npos) << text;
  if (c.status == kDisturbedExitStatus) {
    EXPECT_NE(errors.text().find("--require-quiet"), std::string::npos) << errors.text();
  }
  const bool disturbed = std::string_view(c.verdict) == "disturbed";
  EXPECT_EQ(text.find("DISTURBED: other processes ran beside ") != std::string::npos, disturbed)
      << text;
  for (const char* phase : {"before", "after"}) {
    EXPECT_EQ(text.find(fmt::format("bench-limits {} the suite (", phase)) != std::string::npos,
              disturbed)
        << text;
  }

  const std::filesystem::path folder = only_run_folder(out.path());
  ASSERT_FALSE(folder.empty());
  const Json results = Json::parse(read_text_file(folder / "results.json"));
  EXPECT_EQ(results["timing"]["verdict"], c.verdict);
  // The file says what the terminal said, word for word.
  EXPECT_NE(text.find(results["timing"]["text"].get<std::string>()), std::string::npos)
      << results["timing"]["text"];
  EXPECT_EQ(results["timing"]["runs"], 2);
  const Json& probes = results["limits"]["probes"];
  // Before the suite, a canary before each of the two rounds, after it.
  ASSERT_EQ(probes.size(), 4u) << probes.dump(2);
  EXPECT_EQ(probes[0]["phase"], "before");
  EXPECT_EQ(probes[1]["phase"], "canary");
  EXPECT_EQ(probes[1]["round"], 1);
  EXPECT_EQ(probes[2]["round"], 2);
  EXPECT_EQ(probes[3]["phase"], "after");
  for (const auto& probe : probes) {
    EXPECT_TRUE(probe["ok"]) << probe.dump(2);
    EXPECT_EQ(probe["interference"]["disturbed"], disturbed) << probe.dump(2);
  }
  EXPECT_EQ(results["timing"]["disturbed_runs"], disturbed ? 2 : 0);
  ASSERT_EQ(results["samples"].size(), 2u);
  for (const auto& sample : results["samples"]) {
    EXPECT_EQ(sample["interference"]["disturbed"], disturbed);
  }
  ASSERT_EQ(results["runs"].size(), 2u);
  for (const auto& run : results["runs"]) {
    EXPECT_EQ(run["interference"]["disturbed"], disturbed);
  }
  // Both statistics always; without the disturbed runs none are left.
  ASSERT_EQ(results["statistics"].size(), 1u);
  const Json& seq = results["statistics"][0];
  EXPECT_EQ(seq["disturbed_values"], disturbed ? 2 : 0);
  EXPECT_EQ(seq["statistics_undisturbed"].is_null(), disturbed);
  EXPECT_FALSE(results["context"]["allowed_cpus"].get<std::string>().empty());
  EXPECT_EQ(results["context"]["load_at_start"].is_object(), true);

  const CsvTable csv = read_csv(read_text_file(folder / "results.csv"));
  ASSERT_EQ(csv.rows.size(), 2u);
  for (const auto& row : csv.rows) {
    EXPECT_EQ(row.at("disturbed"), disturbed ? "true" : "false");
  }
}

INSTANTIATE_TEST_SUITE_P(
    Runs, FedReadings,
    // A thousand busy ticks are ten CPU-seconds beside a stand-in that runs
    // for milliseconds; none is a machine with nothing else on it.
    ::testing::Values(FedRun{"disturbed_required_quiet", 1000, true, kDisturbedExitStatus,
                             "disturbed"},
                      FedRun{"disturbed", 1000, false, 0, "disturbed"},
                      FedRun{"quiet_required_quiet", 0, true, 0, "clean"},
                      // Runs of milliseconds cannot show half a core beside
                      // them in counters of 0.12 s: not known to be quiet.
                      FedRun{"too_short_required_quiet", 0, true, kDisturbedExitStatus,
                             "too short to judge", false}),
    [](const auto& info) { return std::string(info.param.name); });

}  // namespace
