#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <map>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "program_lines.hpp"
#include "program_output.hpp"
#include "team_sums.hpp"

namespace {

namespace formats = suite::formats;

// The line before the passes: its format and the one size it carries.
struct FirstLine {
  std::string_view format;
  int size;
};
constexpr FirstLine kStrongSize{formats::strong_size, suite::kFixedSumValues};
constexpr FirstLine kWeakHeader{formats::weak_header, suite::kWeakValuesPerThread};

bool is_first_line(const std::string& line, const FirstLine& first) {
  const auto fields = match_program_line(first.format, line);
  return fields && (*fields)[0].integer == first.size;
}

// The printed sums of the 100,000,000-value array by teams of 1 to 4,
// worked out by strong_team_sums from the same draws; t = 1 is seq-sum's.
const std::map<int, std::set<std::string>>& strong_sums() {
  static const auto sums = strong_team_sums({1, 2, 3, 4});
  return sums;
}

// Whether `sum` is one the team of `threads` can print.
::testing::AssertionResult is_team_sum(const std::string& sum, int threads) {
  const std::set<std::string>& expected = strong_sums().at(threads);
  if (expected.contains(sum)) {
    return ::testing::AssertionSuccess();
  }
  return ::testing::AssertionFailure() << sum << " is not the sum of a team of " << threads
                                       << ", one of " << ::testing::PrintToString(expected);
}

// One pass line, read back.
struct Pass {
  int threads;
  int size;  // sweep-grow only
  std::string sum;
};


// The lines of a run after its first, each matched whole against
// `pass_format` (strong_pass or weak_pass) and read into a Pass; a line that
// does not match fails.
std::vector<Pass> read_passes(const std::vector<std::string>& lines, std::string_view pass_format) {
  const bool has_size = pass_format == formats::weak_pass;
  std::vector<Pass> passes;
  for (std::size_t i = 1; i < lines.size(); ++i) {
    const auto fields = match_program_line(pass_format, lines[i]);
    if (!fields) {
      ADD_FAILURE() << "line " << i + 1 << " is not a pass line: " << lines[i];
      continue;
    }
    const auto& f = *fields;
    passes.push_back(has_size ? Pass{static_cast<int>(f[0].integer), static_cast<int>(f[1].integer), f[3].text}
                              : Pass{static_cast<int>(f[0].integer), 0, f[2].text});
  }
  return passes;
}

// The pass lines of a sweep that ran to its end with `maximum` threads.
std::vector<Pass> run_sweep(ChildRequest request, const FirstLine& first_line,
                            std::string_view pass_format, int maximum) {
  const ChildResult run = run_child(request);
  expect_clean_exit(run);
  EXPECT_TRUE(!run.out.empty() && run.out.back() == '\n') << run.out;
  const auto lines = split_lines(run.out);
  EXPECT_EQ(lines.size(), static_cast<std::size_t>(maximum) + 1) << run.out;
  if (lines.empty()) {
    return {};
  }
  EXPECT_TRUE(is_first_line(lines[0], first_line)) << lines[0];
  const auto passes = read_passes(lines, pass_format);
  for (std::size_t i = 0; i < passes.size(); ++i) {
    EXPECT_EQ(passes[i].threads, static_cast<int>(i) + 1) << "pass " << i + 1;
  }
  return passes;
}

// Four threads asked for, at most two allowed. LLVM's libomp warns on
// standard error each time it forms the smaller team; KMP_WARNINGS=0 keeps
// the runtime's notice out of the program's (empty) standard error, and
// libgomp ignores it.
ChildRequest limited_team_request(const char* path) {
  ChildRequest request = program_request(path, "4");
  request.set_env["OMP_THREAD_LIMIT"] = "2";
  request.set_env["KMP_WARNINGS"] = "0";
  return request;
}

// The Results sweep-grow can print, worked out by the driver's model of a
// team's sum from the same unseeded rand() sequence: pass t takes the
// t * 10,000,000 draws after those of passes 1 .. t-1 and is summed by a
// team of team(t), its partials arriving in any order.
std::vector<std::set<std::string>> weak_results(int passes, const std::function<int(int)>& team) {
  report::RandDraws draws;  // the sequence an unseeded process draws
  std::vector<std::set<std::string>> results;
  for (int t = 1; t <= passes; ++t) {
    const auto sums = report::team_sums_of_draws(*suite::weak_pass_size(t), {team(t)}, draws);
    results.emplace_back(sums.front().printed.begin(), sums.front().printed.end());
  }
  return results;
}

void expect_weak_passes(const std::vector<Pass>& passes,
                        const std::vector<std::set<std::string>>& results) {
  for (std::size_t i = 0; i < passes.size() && i < results.size(); ++i) {
    const int t = static_cast<int>(i) + 1;
    EXPECT_EQ(passes[i].size, suite::weak_pass_size(t)) << "pass " << t;
    EXPECT_TRUE(results[i].contains(passes[i].sum))
        << "pass " << t << " Result " << passes[i].sum << ", expected one of "
        << ::testing::PrintToString(results[i]);
  }
}

// Strong scaling: the size line, then t = 1 .. maximum, each Sum that of
// its team size over the one unchanging array.
class SweepFixed : public ::testing::TestWithParam<int> {};

TEST_P(SweepFixed, PrintsOnePassPerTeamSizeWithItsSum) {
  const int maximum = GetParam();
  const auto passes = run_sweep(program_request(SWEEP_FIXED_PATH, std::to_string(maximum)),
                                kStrongSize, formats::strong_pass, maximum);
  for (std::size_t i = 0; i < passes.size(); ++i) {
    EXPECT_TRUE(is_team_sum(passes[i].sum, static_cast<int>(i) + 1)) << "pass " << i + 1;
  }
}

INSTANTIATE_TEST_SUITE_P(Maximum, SweepFixed, ::testing::Values(1, 3),
                         [](const auto& info) { return "threads_" + std::to_string(info.param); });

TEST(SweepFixedOneThread, SumIsSeqSumsDigitForDigit) {
  const ChildResult seq = run_child(program_request(SEQ_SUM_PATH));
  expect_clean_exit(seq);
  const auto seq_lines = split_lines(seq.out);
  ASSERT_EQ(seq_lines.size(), 1u) << seq.out;
  const auto seq_fields = match_program_line(formats::sequential_sum, seq_lines[0]);
  ASSERT_TRUE(seq_fields) << seq_lines[0];

  const auto passes =
      run_sweep(program_request(SWEEP_FIXED_PATH, "1"), kStrongSize, formats::strong_pass, 1);
  ASSERT_EQ(passes.size(), 1u);
  EXPECT_EQ(passes[0].sum, (*seq_fields)[0].text);
}

// Under a thread limit of 2 the runtime forms teams of at most two, but the
// sweep still runs and names every requested t, and each Sum covers the
// whole array: that of a team of two from t = 2 on.
TEST(SweepFixedThreadLimit, ReportsRequestedTeamsAndSumsAllElements) {
  const auto passes =
      run_sweep(limited_team_request(SWEEP_FIXED_PATH), kStrongSize, formats::strong_pass, 4);
  for (std::size_t i = 0; i < passes.size(); ++i) {
    EXPECT_TRUE(is_team_sum(passes[i].sum, std::min(static_cast<int>(i) + 1, 2))) << "pass " << i + 1;
  }
}

// Weak scaling: the header, then t = 1 .. maximum, each pass t * 10,000,000
// fresh values summed by a team of t.
class SweepGrow : public ::testing::TestWithParam<int> {};

TEST_P(SweepGrow, PrintsOnePassPerTeamSizeOverItsOwnStretchOfDraws) {
  const int maximum = GetParam();
  const auto passes = run_sweep(program_request(SWEEP_GROW_PATH, std::to_string(maximum)),
                                kWeakHeader, formats::weak_pass, maximum);
  expect_weak_passes(passes, weak_results(maximum, [](int t) { return t; }));
}

INSTANTIATE_TEST_SUITE_P(Maximum, SweepGrow, ::testing::Values(1, 3),
                         [](const auto& info) { return "threads_" + std::to_string(info.param); });

// What pass t sums depends on t alone: a larger maximum adds passes at the
// end and changes none before them. Teams of one and two give one total
// whatever the order of arrival, so the digits agree exactly.
TEST(SweepGrowPasses, DoNotDependOnTheMaximum) {
  const auto two =
      run_sweep(program_request(SWEEP_GROW_PATH, "2"), kWeakHeader, formats::weak_pass, 2);
  const auto three =
      run_sweep(program_request(SWEEP_GROW_PATH, "3"), kWeakHeader, formats::weak_pass, 3);
  ASSERT_EQ(two.size(), 2u);
  ASSERT_EQ(three.size(), 3u);
  for (std::size_t i = 0; i < two.size(); ++i) {
    EXPECT_EQ(two[i].threads, three[i].threads);
    EXPECT_EQ(two[i].size, three[i].size);
    EXPECT_EQ(two[i].sum, three[i].sum) << "pass " << i + 1;
  }
}

TEST(SweepGrowThreadLimit, ReportsRequestedTeamsAndSumsAllElements) {
  const auto passes =
      run_sweep(limited_team_request(SWEEP_GROW_PATH), kWeakHeader, formats::weak_pass, 4);
  expect_weak_passes(passes, weak_results(4, [](int t) { return std::min(t, 2); }));
}

// A cap of 224 MB admits pass 1 (80 MB) and pass 2 (160 MB, with the
// program's own few MB) but never pass 3 (240 MB): the two pass lines come
// out, then the message, and the sweep ends there with status 1.
TEST(SweepGrowAllocation, FailureInALaterPassKeepsTheEarlierLines) {
  constexpr int kMaximum = 6;
  ChildRequest request = program_request(SWEEP_GROW_PATH, std::to_string(kMaximum));
  const ChildResult run = run_with_memory_limit(request, 224ull << 20);
  expect_failure_exit(run);

  const auto lines = split_lines(run.out);
  ASSERT_EQ(lines.size(), 4u) << run.out;
  EXPECT_TRUE(is_first_line(lines[0], kWeakHeader)) << lines[0];
  EXPECT_EQ(lines[3], formats::allocation_failed);
  const auto passes = read_passes({lines.begin(), lines.end() - 1}, formats::weak_pass);
  ASSERT_EQ(passes.size(), 2u);
  EXPECT_EQ(passes[0].threads, 1);
  EXPECT_EQ(passes[1].threads, 2);
  expect_weak_passes(passes, weak_results(2, [](int t) { return t; }));
}

}  // namespace
