#include <gtest/gtest.h>

#include <climits>
#include <cstdio>
#include <optional>
#include <string>

#include "pass_size.hpp"
#include "weak_pass.hpp"

namespace {

struct SizeCase {
  int threads;
  std::optional<int> size;
};

class WeakPassSize : public ::testing::TestWithParam<SizeCase> {};

TEST_P(WeakPassSize, IsThreadsTimesTenMillionOrRefused) {
  EXPECT_EQ(weak_pass_size(GetParam().threads), GetParam().size);
}

// 214 is the last count whose product fits; from 215 on the 32-bit product
// would wrap (215 * 10,000,000 = 2,150,000,000 > INT_MAX), up to INT_MAX
// where it would wrap many times over. No pass has fewer than one thread.
INSTANTIATE_TEST_SUITE_P(ThreadCounts, WeakPassSize,
                         ::testing::Values(SizeCase{1, 10'000'000},
                                           SizeCase{2, 20'000'000},
                                           SizeCase{3, 30'000'000},
                                           SizeCase{213, 2'130'000'000},
                                           SizeCase{214, 2'140'000'000},
                                           SizeCase{215, std::nullopt},
                                           SizeCase{430, std::nullopt},
                                           SizeCase{1000, std::nullopt},
                                           SizeCase{INT_MAX, std::nullopt},
                                           SizeCase{0, std::nullopt},
                                           SizeCase{-1, std::nullopt},
                                           SizeCase{INT_MIN, std::nullopt}),
                         [](const auto& info) {
                           const int t = info.param.threads;
                           return t < 0 ? "minus_" + std::to_string(-static_cast<long long>(t))
                                        : "threads_" + std::to_string(t);
                         });

TEST(WeakPassSize, LargestSizedThreadCountIsTheLastThatFits) {
  EXPECT_TRUE(weak_pass_size(kLargestSizedThreadCount).has_value());
  EXPECT_FALSE(weak_pass_size(kLargestSizedThreadCount + 1).has_value());
}

// What sweep-grow does at the first pass it cannot size: one line saying why
// on standard output, and an outcome that stops the sweep. The pass makes no
// allocation of 17 GB first, so this runs in the test process.
struct UnsizedCase {
  int threads;
  const char* line;
};

class UnsizedWeakPass : public ::testing::TestWithParam<UnsizedCase> {};

TEST_P(UnsizedWeakPass, PrintsWhyAndStops) {
  std::fflush(stdout);
  ::testing::internal::CaptureStdout();
  const PassOutcome outcome = run_weak_pass(GetParam().threads);
  std::fflush(stdout);
  const std::string out = ::testing::internal::GetCapturedStdout();
  EXPECT_EQ(outcome, PassOutcome::unsized);
  EXPECT_EQ(out, GetParam().line);
}

INSTANTIATE_TEST_SUITE_P(
    ThreadCounts, UnsizedWeakPass,
    ::testing::Values(
        UnsizedCase{215, "Sweep stopped: 215 threads need a pass of 2150000000 elements, "
                         "more than 2147483647\n"},
        UnsizedCase{INT_MAX, "Sweep stopped: 2147483647 threads need a pass of "
                             "21474836470000000 elements, more than 2147483647\n"}),
    [](const auto& info) { return "threads_" + std::to_string(info.param.threads); });

}  // namespace
