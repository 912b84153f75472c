#include <gtest/gtest.h>

#include <climits>
#include <cmath>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "suite/programs.hpp"
#include "suite/statistics.hpp"
#include "suite/text.hpp"

namespace {

// ---- Summary statistics ----------------------------------------------------

struct Summary {
  std::vector<double> samples;
  double median, min, max, mean;
  std::optional<double> stddev;  // sample standard deviation, n - 1
  bool noisy;                    // CV = stddev / mean above 5 %
};

class Summarize : public ::testing::TestWithParam<Summary> {};

TEST_P(Summarize, MatchesHandComputedValues) {
  const Summary& c = GetParam();
  const suite::Statistics s = suite::summarize(c.samples);
  EXPECT_EQ(s.count, c.samples.size());
  EXPECT_DOUBLE_EQ(s.median, c.median);
  EXPECT_EQ(s.min, c.min);
  EXPECT_EQ(s.max, c.max);
  EXPECT_DOUBLE_EQ(s.mean, c.mean);
  EXPECT_DOUBLE_EQ(suite::median_of(c.samples), c.median);
  ASSERT_EQ(s.stddev.has_value(), c.stddev.has_value());
  if (c.stddev) {
    // The decimal inputs are not exact in binary: agree to 1e-12.
    EXPECT_NEAR(*s.stddev, *c.stddev, 1e-12);
    ASSERT_TRUE(s.cv);
    EXPECT_NEAR(*s.cv, *c.stddev / c.mean, 1e-12);
  } else {
    EXPECT_FALSE(s.cv.has_value());
  }
  EXPECT_EQ(s.noisy, c.noisy);
}

INSTANTIATE_TEST_SUITE_P(
    Samples, Summarize,
    ::testing::Values(
        // One sample: no spread can be estimated, so nothing is flagged.
        Summary{{5.0}, 5.0, 5.0, 5.0, 5.0, std::nullopt, false},
        Summary{{2.0}, 2.0, 2.0, 2.0, 2.0, std::nullopt, false},
        // Odd count, unsorted: the median is the middle of the sorted values;
        // deviations -1, 0, +1 give a sample variance of 2/2 = 1.
        Summary{{3.0, 1.0, 2.0}, 2.0, 1.0, 3.0, 2.0, 1.0, true},
        // An even count: the mean of the two middle values; deviations
        // +-1.5, +-0.5 give (2.25 + 0.25) x 2 / 3 = 5/3.
        Summary{{4.0, 1.0, 3.0, 2.0}, 2.5, 1.0, 4.0, 2.5, std::sqrt(5.0 / 3.0), true},
        // One outlier moves the mean, not the median. Deviations from 21.15:
        // -20.15, 78.85, -19.65, -19.9, -19.15; squares 406.0225 + 6217.3225
        // + 386.1225 + 396.01 + 366.7225 = 7772.2, over 4: 1943.05.
        Summary{{1.0, 100.0, 1.5, 1.25, 2.0}, 1.5, 1.0, 100.0, 21.15, std::sqrt(1943.05), true},
        // Deviations +-0.75: variance 2 x 0.5625 / 1 = 1.125. A negative
        // mean gives a negative CV, which is never above the line.
        Summary{{-1.0, 0.5}, -0.25, -1.0, 0.5, -0.25, std::sqrt(1.125), false},
        // 0.99 and 1.01: deviations +-0.01, variance 0.0002, CV 0.014, below
        // the 5 % line.
        Summary{{0.99, 1.01}, 1.0, 0.99, 1.01, 1.0, std::sqrt(0.0002), false},
        // Just above the line: +-0.04, variance 0.0032, CV 0.0566.
        Summary{{0.96, 1.04}, 1.0, 0.96, 1.04, 1.0, std::sqrt(0.0032), true}));

TEST(SummarizeNothing, GivesACountOfZeroAndZeros) {
  EXPECT_EQ(suite::summarize({}), suite::Statistics{});
  EXPECT_EQ(suite::median_of({}), 0.0);
}

// ---- Interval of the median ---------------------------------------------------

// Ranks derived by hand from binomial(n, 1/2): the interval [x_(l), x_(n+1-l)]
// covers the median with 1 - 2 P(B <= l - 1).
//   n = 5:  l = 1 covers 1 - 2/32 = 93.75 % < 95 %: no 95 % interval.
//   n = 6:  l = 1 covers 1 - 2/64 = 96.875 %; l = 2 only 1 - 14/64.
//   n = 10: l = 2 covers 1 - 2 (1 + 10)/1024 = 97.85 %; l = 3 1 - 2 x 56/1024 = 89.1 %.
//   n = 20: P(B <= 5) = (1 + 20 + 190 + 1140 + 4845 + 15504)/2^20 = 21700/2^20,
//           so l = 6 covers 1 - 43400/2^20 = 95.86 %; l = 7 adds 38760: 88.5 %.
struct IntervalCase {
  std::size_t n;
  std::size_t lower, upper;  // 0, 0: none
  double coverage;
};

class MedianInterval : public ::testing::TestWithParam<IntervalCase> {};

TEST_P(MedianInterval, TakesTheNarrowestRanksCoveringNinetyFivePercent) {
  const IntervalCase& c = GetParam();
  // The values 10, 20, ..., 10 n, in a scrambled order: rank r is 10 r.
  std::vector<double> values;
  for (std::size_t i = 0; i < c.n; ++i) {
    values.push_back(10.0 * static_cast<double>((i * 7) % c.n + 1));
  }
  const auto interval = suite::median_interval(values);
  const suite::Statistics stats = suite::summarize(values);
  if (c.lower == 0) {
    EXPECT_FALSE(interval.has_value());
    return;
  }
  ASSERT_TRUE(interval.has_value());
  EXPECT_EQ(interval->lower_rank, c.lower);
  EXPECT_EQ(interval->upper_rank, c.upper);
  EXPECT_NEAR(interval->coverage, c.coverage, 1e-12);
  EXPECT_EQ(interval->low, 10.0 * static_cast<double>(c.lower));
  EXPECT_EQ(interval->high, 10.0 * static_cast<double>(c.upper));
  EXPECT_EQ(stats.median_interval, interval);
  EXPECT_LE(interval->low, stats.median);
  EXPECT_GE(interval->high, stats.median);
}

INSTANTIATE_TEST_SUITE_P(
    HandDerived, MedianInterval,
    ::testing::Values(IntervalCase{1, 0, 0, 0.0}, IntervalCase{5, 0, 0, 0.0},
                      IntervalCase{6, 1, 6, 62.0 / 64.0}, IntervalCase{10, 2, 9, 1002.0 / 1024.0},
                      IntervalCase{20, 6, 15, 1.0 - 43400.0 / 1048576.0}));

// Below six values the report still gives every median an interval: the
// smallest to the largest value, at its own coverage 1 - 2/2^n, which
// never passes for 95 %; one value has none.
struct WidestCase {
  std::size_t n;
  double coverage;  // 0: none
};

class ReportedMedianInterval : public ::testing::TestWithParam<WidestCase> {};

TEST_P(ReportedMedianInterval, FallsBackToTheExtremesWithTheirCoverage) {
  const WidestCase& c = GetParam();
  std::vector<double> values;
  for (std::size_t i = 0; i < c.n; ++i) {
    values.push_back(10.0 * static_cast<double>((i * 7) % c.n + 1));
  }
  const suite::Statistics stats = suite::summarize(values);
  if (c.coverage == 0.0) {
    EXPECT_FALSE(stats.median_interval.has_value());
    return;
  }
  ASSERT_TRUE(stats.median_interval.has_value());
  EXPECT_EQ(stats.median_interval->lower_rank, 1u);
  EXPECT_EQ(stats.median_interval->upper_rank, c.n);
  EXPECT_EQ(stats.median_interval->low, 10.0);
  EXPECT_EQ(stats.median_interval->high, 10.0 * static_cast<double>(c.n));
  EXPECT_NEAR(stats.median_interval->coverage, c.coverage, 1e-12);
  EXPECT_EQ(suite::at_full_confidence(*stats.median_interval), c.n >= 6);
}

// n = 5: B in {1..4} has probability 1 - 2/32 = 30/32; n = 2: 1 - 2/4.
INSTANTIATE_TEST_SUITE_P(HandDerived, ReportedMedianInterval,
                         ::testing::Values(WidestCase{1, 0.0}, WidestCase{2, 0.5},
                                           WidestCase{3, 0.75}, WidestCase{5, 30.0 / 32.0},
                                           WidestCase{6, 62.0 / 64.0}));

TEST(MedianIntervalNeeds, SixRepetitionsAtNinetyFivePercent) {
  EXPECT_EQ(suite::repetitions_for_interval(), 6u);
  // At 90 % five do: 1 - 2/32 = 93.75 %.
  EXPECT_EQ(suite::repetitions_for_interval(0.90), 5u);
}

// ---- Team sizes -------------------------------------------------------------

struct TeamSizes {
  int max;
  std::vector<int> sizes;
};

class DefaultTeamSizes : public ::testing::TestWithParam<TeamSizes> {};

TEST_P(DefaultTeamSizes, ArePowersOfTwoThenTheMaximum) {
  EXPECT_EQ(suite::default_team_sizes(GetParam().max), GetParam().sizes);
}

INSTANTIATE_TEST_SUITE_P(Maxima, DefaultTeamSizes,
                         ::testing::Values(TeamSizes{0, {1}}, TeamSizes{1, {1}},
                                           TeamSizes{2, {1, 2}}, TeamSizes{3, {1, 2, 3}},
                                           TeamSizes{4, {1, 2, 4}},
                                           TeamSizes{15, {1, 2, 4, 8, 15}},
                                           TeamSizes{16, {1, 2, 4, 8, 16}}));

// ---- sweep-grow's pass sizes -------------------------------------------------

struct SizeCase {
  int threads;
  std::optional<int> size;
};

class WeakPassSize : public ::testing::TestWithParam<SizeCase> {};

TEST_P(WeakPassSize, IsThreadsTimesTenMillionOrRefused) {
  EXPECT_EQ(suite::weak_pass_size(GetParam().threads), GetParam().size);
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

TEST(WeakPassSize, LargestWeakTeamIsTheLastThatFits) {
  EXPECT_EQ(suite::kLargestWeakTeam, 214);
  EXPECT_TRUE(suite::weak_pass_size(suite::kLargestWeakTeam).has_value());
  EXPECT_FALSE(suite::weak_pass_size(suite::kLargestWeakTeam + 1).has_value());
}

// ---- rank-total's worlds and total --------------------------------------------

// Sum of rank r's block by the closed form: 1,000,000 copies of r * 10^6
// plus 0 + 1 + ... + 999,999.
std::int64_t closed_form_partial(int rank) {
  return std::int64_t{1'000'000} * (std::int64_t{rank} * 1'000'000) + 499'999'500'000;
}

struct WorldTotal {
  int world_size;
  std::int64_t total;
};

class ExpectedRankTotal : public ::testing::TestWithParam<WorldTotal> {};

// Each total is checked three times over: against the figure worked out by
// hand, against the partial sums of the ranks added up one by one, and as
// the sum of all integers below N = P x 10^6, N (N - 1) / 2 (which still
// fits 64 bits at the largest world, 2147).
TEST_P(ExpectedRankTotal, IsTheSumOfEveryRanksPartialSum) {
  const auto [world_size, total] = GetParam();
  EXPECT_EQ(suite::expected_rank_total(world_size), total);
  std::int64_t ranks_added = 0;
  for (int rank = 0; rank < world_size; ++rank) {
    ranks_added += closed_form_partial(rank);
  }
  EXPECT_EQ(suite::expected_rank_total(world_size), ranks_added);
  const std::int64_t n = std::int64_t{world_size} * 1'000'000;
  EXPECT_EQ(suite::expected_rank_total(world_size), n * (n - 1) / 2);
}

INSTANTIATE_TEST_SUITE_P(Worlds, ExpectedRankTotal,
                         ::testing::Values(WorldTotal{1, 499'999'500'000},
                                           WorldTotal{2, 1'999'999'000'000},
                                           WorldTotal{4, 7'999'998'000'000},
                                           WorldTotal{7, 24'499'996'500'000},
                                           WorldTotal{2147, 2'304'804'498'926'500'000}),
                         [](const auto& info) { return "np" + std::to_string(info.param.world_size); });

TEST(WorldLimit, IsTheLastWorldWhoseLastElementFitsAnInt) {
  const int largest = suite::kLargestWorld;
  EXPECT_EQ(largest, 2147);
  // The last element of the last rank, formed in 64 bits.
  const auto last_element = [](int world_size) {
    return std::int64_t{world_size - 1} * 1'000'000 + (suite::kRankBlockValues - 1);
  };
  EXPECT_LE(last_element(largest), std::int64_t{INT_MAX});
  EXPECT_GT(last_element(largest + 1), std::int64_t{INT_MAX});
}

struct WorldFit {
  int world_size;
  bool fits;
};

class WorldSizeFits : public ::testing::TestWithParam<WorldFit> {};

TEST_P(WorldSizeFits, AcceptsWorldsUpToTheLimitOnly) {
  EXPECT_EQ(suite::world_size_fits(GetParam().world_size), GetParam().fits);
}

INSTANTIATE_TEST_SUITE_P(Worlds, WorldSizeFits,
                         ::testing::Values(WorldFit{1, true}, WorldFit{2, true},
                                           WorldFit{2147, true}, WorldFit{2148, false},
                                           WorldFit{1'000'000, false}, WorldFit{INT_MAX, false},
                                           WorldFit{0, false}),
                         [](const auto& info) { return "np" + std::to_string(info.param.world_size); });

// ---- The table ------------------------------------------------------------------

// Every row is found by its own name and no other, so no two rows share one.
TEST(ProgramTable, FindsEveryProgramByItsNameAndNothingElse) {
  for (const suite::ProgramInfo& row : suite::kPrograms) {
    EXPECT_EQ(suite::program_from_name(row.name), row.program) << row.name;
  }
  EXPECT_EQ(suite::program_from_name("seq_sum"), std::nullopt);
  EXPECT_EQ(suite::program_from_name(""), std::nullopt);
}

// The blank before a newline is part of the line; only the newline goes.
TEST(LineFormat, DropsOnlyTheFinalNewline) {
  EXPECT_EQ(suite::line_format("size: %d \n"), "size: %d ");
  EXPECT_EQ(suite::line_format("two\n\n"), "two\n");
  EXPECT_EQ(suite::line_format("none"), "none");
  EXPECT_EQ(suite::line_format(""), "");
}

// ---- Cutting text for a message ---------------------------------------------

// A value is cut at its end and a path at its start; a UTF-8 sequence counts
// as one character and is never split (a split one would print as garbage).
struct Cutting {
  const char* name;
  std::string text;
  std::size_t characters;
  std::string value_shown;  // cut_text
  std::string path_shown;   // cut_path
};

class CutForMessage : public ::testing::TestWithParam<Cutting> {};

TEST_P(CutForMessage, KeepsWholeCharactersAndMarksTheCut) {
  const Cutting& c = GetParam();
  EXPECT_EQ(suite::cut_text(c.text, c.characters), c.value_shown);
  EXPECT_EQ(suite::cut_path(c.text, c.characters), c.path_shown);
}

INSTANTIATE_TEST_SUITE_P(
    Texts, CutForMessage,
    ::testing::Values(Cutting{"fits", "abc", 3, "abc", "abc"},
                      Cutting{"empty", "", 3, "", ""},
                      Cutting{"one_over", "abcd", 3, "abc...", "...bcd"},
                      Cutting{"path", "/scratch/runs/2026-12-24/results.json", 12,
                              "/scratch/run...", "...results.json"},
                      // "é" is two bytes, "µ" two, "€" three: five characters in eight bytes.
                      Cutting{"utf8_fits_by_characters", "é€µab", 5, "é€µab", "é€µab"},
                      Cutting{"utf8_cut", "é€µab", 2, "é€...", "...ab"},
                      Cutting{"utf8_cut_at_a_wide_end", "abµ€", 3, "abµ...", "...bµ€"},
                      Cutting{"nothing_shown", "abc", 0, "...", "..."},
                      // A control character is shown as its escape, which counts
                      // as the characters it takes on the line.
                      Cutting{"newline_escaped", "a\nb", 4, "a\\nb", "a\\nb"},
                      Cutting{"escape_cut", "ab\x1b[31m", 4, "ab\\x...", "...[31m"},
                      Cutting{"tab_and_delete", "\t\x7f", 8, "\\t\\x7f", "\\t\\x7f"}),
    [](const auto& info) { return std::string(info.param.name); });

// The default is the one length every message cuts to.
TEST(CutForMessage, DefaultsToTheMessageLength) {
  const std::string long_value(suite::kShownCharacters + 40, 'x');
  EXPECT_EQ(suite::cut_text(long_value), std::string(suite::kShownCharacters, 'x') + "...");
  EXPECT_EQ(suite::cut_text(long_value.substr(0, suite::kShownCharacters)),
            std::string(suite::kShownCharacters, 'x'));
}

}  // namespace
