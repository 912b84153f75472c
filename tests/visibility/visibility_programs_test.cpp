#include <gtest/gtest.h>

#include <limits>
#include <optional>
#include <string>

#include "program_output.hpp"

namespace {

using suite::Program;

constexpr bool kRuntimeIsLibgomp = OPENMP_RUNTIME_IS_LIBGOMP != 0;
constexpr const char* kLibompGivesUp =
    "LLVM's libomp aborts in its own start-up on this setting, before the program runs";

// libgomp and LLVM's libomp each warn about an unusable OMP_NUM_THREADS on
// standard error and carry on with their default; libgomp's warning is
// "\nlibgomp: Invalid value for environment variable OMP_NUM_THREADS\n".
// That is the runtime's output, not the program's: accept it and nothing else.
bool is_only_the_runtimes_warning(const std::string& err) {
  for (const auto& line : split_lines(err)) {
    if (line.empty()) continue;
    const bool from_runtime = line.starts_with("libgomp: ") || line.starts_with("OMP: ");
    if (!from_runtime || line.find("OMP_NUM_THREADS") == std::string::npos) return false;
  }
  return true;
}

void expect_clean_exit_allowing_runtime_warning(const ChildResult& run, bool invalid_setting) {
  if (!invalid_setting) {
    expect_clean_exit(run);
    return;
  }
  EXPECT_TRUE(run.exited) << describe_end(run);
  EXPECT_EQ(run.exit_status, 0) << run.out;
  EXPECT_TRUE(is_only_the_runtimes_warning(run.err)) << run.err;
}

struct TeamSetting {
  const char* name;
  const char* omp_num_threads;
  std::optional<int> team;  // the team the runtime must form, when it is known
  int max_team;
  bool dynamic = false;          // OMP_DYNAMIC=true: the runtime may form fewer
  bool invalid_setting = false;  // the runtime falls back to its own default
};

class SyncVisibility : public ::testing::TestWithParam<TeamSetting> {};

TEST_P(SyncVisibility, EveryThreadReportsOnceAndSeesTheStoreAfterTheBarrier) {
  const TeamSetting& setting = GetParam();
  if (setting.invalid_setting && !kRuntimeIsLibgomp) GTEST_SKIP() << kLibompGivesUp;
  ChildRequest request = program_request(SYNC_VISIBILITY_PATH, setting.omp_num_threads);
  if (setting.dynamic) request.set_env["OMP_DYNAMIC"] = "true";
  const ChildResult run = run_child(request);
  expect_clean_exit_allowing_runtime_warning(run, setting.invalid_setting);

  // The team is the threads that reported; the validator checks each of
  // them and the parser every line's form and place.
  const report::ParsedOutput parsed = report::parse_program_output(Program::sync_visibility, run.out);
  ASSERT_TRUE(parsed.output) << parsed.error << "\n" << run.out;
  const int team =
      static_cast<int>(std::get<report::SyncVisibilityOutput>(*parsed.output).before.size());
  if (setting.team) {
    EXPECT_EQ(team, *setting.team) << run.out;
  }
  EXPECT_GE(team, 1);
  EXPECT_LE(team, setting.max_team);
  EXPECT_EQ(joined(read_run(Program::sync_visibility, run.out, team).faults), "") << run.out;
}

constexpr int kAnyTeam = std::numeric_limits<int>::max();

// 64 and 300 are well above the cores of any machine that runs this; 300
// threads also size the tables far past anything a fixed array would hold.
INSTANTIATE_TEST_SUITE_P(
    TeamSizes, SyncVisibility,
    ::testing::Values(TeamSetting{"one", "1", 1, 1}, TeamSetting{"four", "4", 4, 4},
                      TeamSetting{"sixty_four", "64", 64, 64}, TeamSetting{"three_hundred", "300", 300, 300},
                      TeamSetting{"dynamic_up_to_64", "64", std::nullopt, 64, true},
                      TeamSetting{"invalid_setting", "many", std::nullopt, kAnyTeam, false, true}),
    [](const auto& info) { return std::string(info.param.name); });

struct SoloSetting {
  const char* name;
  const char* omp_num_threads;  // "" : unset
  bool invalid_setting = false;
};

class SoloVisibility : public ::testing::TestWithParam<SoloSetting> {};

TEST_P(SoloVisibility, PrintsTheSameThreeLinesWhateverTheRuntimeSettings) {
  const ChildResult run = run_child(program_request(SOLO_VISIBILITY_PATH, GetParam().omp_num_threads));
  expect_clean_exit_allowing_runtime_warning(run, GetParam().invalid_setting);
  // The before line of tid 0 with 22, its after line with 999, a total that
  // is not negative, and nothing else.
  EXPECT_EQ(joined(read_run(Program::solo_visibility, run.out, 1).faults), "") << run.out;
}

INSTANTIATE_TEST_SUITE_P(Settings, SoloVisibility,
                         ::testing::Values(SoloSetting{"unset", ""}, SoloSetting{"one", "1"},
                                           SoloSetting{"eight", "8"}, SoloSetting{"invalid", "many", true},
                                           SoloSetting{"zero", "0", true}),
                         [](const auto& info) { return std::string(info.param.name); });

}  // namespace
