#include <gtest/gtest.h>

#include <limits>
#include <optional>
#include <string>

#include "program_output.hpp"
#include "visibility_lines.hpp"

namespace {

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
  ASSERT_FALSE(run.out.empty());
  EXPECT_EQ(run.out.back(), '\n');

  const SyncRunCheck check = check_sync_run(split_lines(run.out), setting.team, setting.max_team);
  std::string faults;
  for (const auto& f : check.faults) faults += f + "\n";
  EXPECT_EQ(faults, "") << run.out;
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

// A maximum of 200,000,000 threads asks for two tables of 1.6 GB each: far
// more than the address space allowed, so the tables cannot be had, and the
// program must say so instead of writing through a null pointer or starting
// a team.
TEST(SyncVisibility, ReportsAFailedAllocationOfItsTables) {
  if (!kRuntimeIsLibgomp) GTEST_SKIP() << kLibompGivesUp;
  ChildRequest request = program_request(SYNC_VISIBILITY_PATH, "200000000");
  const ChildResult run = run_with_memory_limit(request, kSmallAddressSpace);
  expect_failure_exit(run);
  EXPECT_EQ(run.out, "Memory allocation failed!\n");
}

struct SoloSetting {
  const char* name;
  const char* omp_num_threads;  // "" : unset
  bool invalid_setting = false;
};

class SoloVisibility : public ::testing::TestWithParam<SoloSetting> {};

TEST_P(SoloVisibility, PrintsTheSameThreeLinesWhateverTheRuntimeSettings) {
  const ChildResult run = run_child(program_request(SOLO_VISIBILITY_PATH, GetParam().omp_num_threads));
  expect_clean_exit_allowing_runtime_warning(run, GetParam().invalid_setting);
  ASSERT_FALSE(run.out.empty());
  EXPECT_EQ(run.out.back(), '\n');

  const auto lines = split_lines(run.out);
  ASSERT_EQ(lines.size(), 3u) << run.out;
  EXPECT_EQ(lines[0], "Before - The tid is 0 and the array A[9] is 22 ");
  EXPECT_EQ(lines[1], "After - The tid is 0 and the array A[9] is 999 ");
  const auto total = parse_visibility_line(lines[2]);
  ASSERT_TRUE(total) << lines[2];
  EXPECT_EQ(total->kind, VisibilityLineKind::total) << lines[2];
  EXPECT_FALSE(total->negative) << lines[2];
}

INSTANTIATE_TEST_SUITE_P(Settings, SoloVisibility,
                         ::testing::Values(SoloSetting{"unset", ""}, SoloSetting{"one", "1"},
                                           SoloSetting{"eight", "8"}, SoloSetting{"invalid", "many", true},
                                           SoloSetting{"zero", "0", true}),
                         [](const auto& info) { return std::string(info.param.name); });

}  // namespace
