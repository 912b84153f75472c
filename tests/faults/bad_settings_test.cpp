// Every program under OpenMP settings a user can get wrong: each either runs
// to the end and prints lines that bench-report's parser and validator
// accept, or leaves it to the runtime to complain, and never crashes (a
// sanitized build turns any write out of bounds into a crash).

#include <gtest/gtest.h>

#include <map>
#include <ostream>
#include <optional>
#include <string>
#include <variant>
#include <vector>

#include "built_programs.hpp"
#include "program_output.hpp"

namespace {

using suite::Program;

constexpr bool kRuntimeIsLibgomp = OPENMP_RUNTIME_IS_LIBGOMP != 0;

// Stands for the number of CPUs the child may use (child_cpus()).
constexpr int kCpus = -1;

struct Range {
  int low;
  int high;
};

struct BadSetting {
  const char* name;
  std::map<std::string, std::string> env;  // every other OMP_* setting is removed
  Range maximum;                           // what omp_get_max_threads reports
  Range team;                              // the team that a region forms
  bool invalid = false;          // the runtime refuses the value, says so and uses its default
  bool libomp_gives_up = false;  // LLVM's libomp aborts in its own start-up instead
};

// An invalid value leaves the runtime's default, the child's CPUs (libgomp);
// libomp takes "0" as 1. LLVM's libomp aborts on "-3" and "abc" before main.
// With OMP_THREAD_LIMIT below the request the maximum may be either (libgomp
// keeps the request, libomp caps it), and the team is the limit.
const std::vector<BadSetting> kSettings = {
    {"unset", {}, {kCpus, kCpus}, {kCpus, kCpus}},
    {"one", {{"OMP_NUM_THREADS", "1"}}, {1, 1}, {1, 1}},
    {"zero", {{"OMP_NUM_THREADS", "0"}}, {1, kCpus}, {1, kCpus}, true},
    {"negative", {{"OMP_NUM_THREADS", "-3"}}, {1, kCpus}, {1, kCpus}, true, true},
    {"letters", {{"OMP_NUM_THREADS", "abc"}}, {1, kCpus}, {1, kCpus}, true, true},
    {"nested_list", {{"OMP_NUM_THREADS", "4,2"}}, {4, 4}, {4, 4}},
    {"three_hundred", {{"OMP_NUM_THREADS", "300"}}, {300, 300}, {300, 300}},
    {"three_hundred_limited_to_two",
     {{"OMP_NUM_THREADS", "300"}, {"OMP_THREAD_LIMIT", "2"}},
     {2, 300},
     {2, 2}},
    {"six_limited_to_two", {{"OMP_NUM_THREADS", "6"}, {"OMP_THREAD_LIMIT", "2"}}, {2, 6}, {2, 2}},
    {"dynamic_eight", {{"OMP_NUM_THREADS", "8"}, {"OMP_DYNAMIC", "true"}}, {8, 8}, {1, 8}},
};

int resolved(int count) { return count == kCpus ? child_cpus().count : count; }

bool within(int count, Range range) {
  return count >= resolved(range.low) && count <= resolved(range.high);
}

// Which settings each program is run with. Most runs are cheap; the sweeps'
// cost grows with the maximum, so they skip the settings where it would not:
//   sweep-grow fills max(max+1)/2 x 10^7 values: 3.6 x 10^8 at a maximum of
//     8, 4.5 x 10^11 at 300 (where its int pass size gives out at 215 anyway),
//     so it takes only the settings whose maximum is at most 8; it meets 300
//     under a memory limit in memory_limits_test.cpp instead;
//   sweep-fixed sums its 10^8 values once per pass: 300 passes cost about
//     15 s with the team of two that the thread limit gives, so it takes 300
//     only under that limit, not with 300 threads on the child's two CPUs;
//   rank-total uses no OpenMP: a setting or two show that they reach the
//     ranks through mpirun and change nothing.
bool applies(Program program, const BadSetting& setting) {
  const std::string name = setting.name;
  const suite::ProgramInfo& row = suite::info(program);
  if (row.uses_mpi) return name == "unset" || name == "letters" || name == "three_hundred";
  if (row.runs_at == suite::RunsAt::grow_maximum) return resolved(setting.maximum.high) <= 8;
  if (row.runs_at == suite::RunsAt::largest_team) return name != "three_hundred";
  return true;
}

struct Case {
  Program program;
  BadSetting setting;
};

void PrintTo(const Case& c, std::ostream* os) {
  *os << suite::program_name(c.program) << " with " << c.setting.name;
}

std::vector<Case> all_cases() {
  std::vector<Case> cases;
  for (const auto& row : suite::kPrograms) {
    for (const auto& setting : kSettings) {
      if (applies(row.program, setting)) cases.push_back({row.program, setting});
    }
  }
  return cases;
}

std::string case_name(const ::testing::TestParamInfo<Case>& info) {
  std::string name = std::string(suite::program_name(info.param.program)) + "_" +
                     info.param.setting.name;
  for (char& c : name) {
    if (c == '-') c = '_';
  }
  return name;
}

ChildResult run_case(const Case& c, const std::string& path) {
  ChildRequest request;
  if (suite::info(c.program).uses_mpi) {
    request = mpirun_request(2, {path});
  } else {
    request = program_request(path);
    request.argv = {"taskset", "--cpu-list", child_cpus().list, path};
  }
  for (const auto& [name, value] : c.setting.env) request.set_env[name] = value;
  return run_child(request);
}

// The reference for every sum of the 10^8-value array: seq-sum's one line,
// read once per test process.
const report::SumReading& seq_sum_reading() {
  static const std::optional<report::SumReading> reading = []() -> std::optional<report::SumReading> {
    const ChildResult run = run_child(program_request(built_program(Program::seq_sum)));
    const report::ParsedOutput parsed = report::parse_program_output(Program::seq_sum, run.out);
    if (!run.succeeded() || !parsed.output) return std::nullopt;
    return report::sum_readings(Program::seq_sum, 1, 1, *parsed.output).front();
  }();
  if (!reading) {
    ADD_FAILURE() << "seq-sum gave no reference sum";
    static const report::SumReading none{"seq-sum (missing)", 1, "", 0.0};
    return none;
  }
  return *reading;
}

// The sums of one run against seq-sum's: the digits of a one-thread sum,
// within 1e-9 otherwise (report-core's rule). `team` is the team that formed
// when it is known; 0 when it is not, which asks only for the 1e-9.
void expect_sums_agree(Program program, int team, const report::ProgramOutput& output) {
  std::vector<report::SumReading> readings = {seq_sum_reading()};
  for (const auto& reading : report::sum_readings(program, team, 1, output)) {
    readings.push_back(reading);
  }
  for (const auto& check : report::sums_agree(readings)) {
    EXPECT_TRUE(check.passed) << check.name << ": " << check.detail;
  }
}

// Standard error holds the runtime's words or nothing; the programs write
// none of their own. libgomp reads its settings when it loads and refuses an
// invalid value with exactly one message, then carries on with its default.
// LLVM's libomp reads them when a program first needs it (solo-visibility
// never does) and also warns when a thread limit cuts a team down, in
// "OMP: Warning #...", "OMP: Info #..." and "OMP: Hint ..." lines.
void expect_standard_error(Program program, const BadSetting& setting, const std::string& err) {
  if (suite::info(program).uses_mpi) {
    // mpirun may speak for itself; the ranks' own standard error comes
    // tagged "<stderr>:" and must stay empty.
    EXPECT_EQ(err.find("<stderr>:"), std::string::npos) << err;
    return;
  }
  if (!suite::info(program).links_openmp) {
    EXPECT_EQ(err, "");
    return;
  }
  if (kRuntimeIsLibgomp) {
    EXPECT_EQ(err, setting.invalid
                       ? "\nlibgomp: Invalid value for environment variable OMP_NUM_THREADS\n"
                       : "");
    return;
  }
  if (!setting.invalid && !setting.env.contains("OMP_THREAD_LIMIT")) {
    EXPECT_EQ(err, "");
    return;
  }
  for (const auto& line : split_lines(err)) {
    EXPECT_TRUE(line.starts_with("OMP: ")) << err;
  }
}

// What the validator is told: the sweeps' maximum is the passes they
// printed and sync-visibility's team the threads that reported, each
// checked against the setting's range first; rank-total runs as two ranks.
int checked_setting(const BadSetting& setting, const report::ProgramOutput& output) {
  const auto maximum = [&](const auto& sweep) {
    const int passes = static_cast<int>(sweep.passes.size());
    EXPECT_TRUE(within(passes, setting.maximum)) << passes << " passes";
    return passes;
  };
  return std::visit(report::overloaded{
                        [](const report::SeqSumOutput&) { return 1; },
                        [](const report::OmpSumOutput&) { return 1; },
                        [&](const report::SweepFixedOutput& out) { return maximum(out); },
                        [&](const report::SweepGrowOutput& out) { return maximum(out); },
                        [&](const report::SyncVisibilityOutput& out) {
                          const int team = static_cast<int>(out.before.size());
                          EXPECT_TRUE(within(team, setting.team)) << "a team of " << team;
                          return team;
                        },
                        [](const report::SoloVisibilityOutput&) { return 1; },
                        [](const report::RankTotalOutput&) { return 2; },
                    },
                    output);
}

class BadSettings : public ::testing::TestWithParam<Case> {};

TEST_P(BadSettings, RunToTheEndAndValidateOrLeaveItToTheRuntime) {
  const Case& c = GetParam();
  const std::string path = built_program(c.program);
  if (suite::info(c.program).links_openmp && c.setting.libomp_gives_up && !kRuntimeIsLibgomp) {
    GTEST_SKIP() << "LLVM's libomp aborts in its own start-up on this setting, before main";
  }
  ASSERT_GT(child_cpus().count, 0);

  const ChildResult run = run_case(c, path);
  ASSERT_TRUE(run.started) << run.start_error;
  ASSERT_TRUE(run.exited) << describe_end(run) << "\n" << run.out << run.err;
  EXPECT_EQ(run.exit_status, 0) << run.out << run.err;
  expect_standard_error(c.program, c.setting, run.err);

  const bool tagged = suite::info(c.program).uses_mpi;
  const report::ParsedOutput parsed = report::parse_program_output(c.program, run.out, tagged);
  ASSERT_TRUE(parsed.output) << parsed.error;
  const int setting = checked_setting(c.setting, *parsed.output);
  const ReadRun read = read_run(c.program, run.out, setting, tagged);
  EXPECT_EQ(joined(read.faults), "") << run.out;

  if (c.program == Program::omp_sum || c.program == Program::sweep_fixed) {
    const bool team_known = resolved(c.setting.team.low) == resolved(c.setting.team.high);
    expect_sums_agree(c.program, team_known ? resolved(c.setting.team.low) : 0, *parsed.output);
  }
}

INSTANTIATE_TEST_SUITE_P(ProgramsAndSettings, BadSettings, ::testing::ValuesIn(all_cases()),
                         case_name);

}  // namespace
