#include <gtest/gtest.h>

#include <climits>
#include <cstdio>
#include <string>

#include "program_lines.hpp"
#include "weak_pass.hpp"

namespace {

// What sweep-grow does at the first pass it cannot size: one line saying why
// on standard output, and an outcome that stops the sweep. The pass makes no
// allocation of 17 GB first, so this runs in the test process. The line
// gives the product as the 64-bit number it is, never wrapped to 32 bits.
struct UnsizedCase {
  int threads;
  long long elements;
};

class UnsizedWeakPass : public ::testing::TestWithParam<UnsizedCase> {};

TEST_P(UnsizedWeakPass, PrintsWhyAndStops) {
  std::fflush(stdout);
  ::testing::internal::CaptureStdout();
  const sweeps::PassOutcome outcome = sweeps::run_weak_pass(GetParam().threads);
  std::fflush(stdout);
  const std::string out = ::testing::internal::GetCapturedStdout();
  EXPECT_EQ(outcome, sweeps::PassOutcome::unsized);
  ASSERT_TRUE(out.ends_with('\n')) << out;
  const std::string line = out.substr(0, out.size() - 1);
  const auto fields = match_program_line(suite::formats::weak_unsized, line);
  ASSERT_TRUE(fields) << out;
  EXPECT_EQ((*fields)[0].integer, GetParam().threads);
  EXPECT_EQ((*fields)[1].integer, GetParam().elements);
  EXPECT_EQ((*fields)[2].integer, INT_MAX);
}

INSTANTIATE_TEST_SUITE_P(
    ThreadCounts, UnsizedWeakPass,
    ::testing::Values(
        UnsizedCase{215, 2'150'000'000}, UnsizedCase{INT_MAX, 21'474'836'470'000'000}),
    [](const auto& info) { return "threads_" + std::to_string(info.param.threads); });

}  // namespace
