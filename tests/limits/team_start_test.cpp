#include <gtest/gtest.h>

#include <limits>
#include <optional>
#include <string>
#include <vector>

#include "limits-core.hpp"

namespace {

using limits::parse_region_times_line;
using limits::region_times_line;
using limits::RegionTimes;

// ---- The child's line ----------------------------------------------------------

class RegionTimesLine : public ::testing::TestWithParam<RegionTimes> {};

// Written by the child, read by the parent: the same team and the same
// doubles bit for bit, whatever their digits.
TEST_P(RegionTimesLine, ReadsBackBitForBit) {
  const std::string line = region_times_line(GetParam());
  EXPECT_EQ(parse_region_times_line(line), GetParam()) << line;
  EXPECT_EQ(parse_region_times_line(line + "\n"), GetParam()) << line;
}

INSTANTIATE_TEST_SUITE_P(
    Times, RegionTimesLine,
    ::testing::Values(RegionTimes{1, 0.0, 0.0}, RegionTimes{8, 3.1e-4, 2.4e-6},
                      RegionTimes{15, 0.1 / 3.0, 1.0 / 7.0 * 1e-5},
                      RegionTimes{4096, 5e-324, std::numeric_limits<double>::max()}));

TEST(RegionTimesLine, HasTheDocumentedForm) {
  EXPECT_EQ(region_times_line({8, 0.5, 0.25}), "team=8 first_seconds=0.5 second_seconds=0.25");
}

struct BadLine {
  const char* name;
  const char* line;
};

class MalformedRegionTimesLine : public ::testing::TestWithParam<BadLine> {};

// Anything but the three fields in order, with a team and usable times, is
// not a child's line: the probe fails rather than record it.
TEST_P(MalformedRegionTimesLine, IsRejected) {
  EXPECT_EQ(parse_region_times_line(GetParam().line), std::nullopt) << GetParam().line;
}

INSTANTIATE_TEST_SUITE_P(
    Lines, MalformedRegionTimesLine,
    ::testing::Values(
        BadLine{"empty", ""}, BadLine{"no_team", "first_seconds=0.1 second_seconds=0.1"},
        BadLine{"team_zero", "team=0 first_seconds=0.1 second_seconds=0.1"},
        BadLine{"team_negative", "team=-2 first_seconds=0.1 second_seconds=0.1"},
        BadLine{"team_fraction", "team=2.5 first_seconds=0.1 second_seconds=0.1"},
        BadLine{"negative_time", "team=2 first_seconds=-0.1 second_seconds=0.1"},
        BadLine{"infinite_time", "team=2 first_seconds=inf second_seconds=0.1"},
        BadLine{"nan_time", "team=2 first_seconds=0.1 second_seconds=nan"},
        BadLine{"empty_value", "team=2 first_seconds= second_seconds=0.1"},
        BadLine{"swapped", "team=2 second_seconds=0.1 first_seconds=0.1"},
        BadLine{"missing_second", "team=2 first_seconds=0.1"},
        BadLine{"extra_field", "team=2 first_seconds=0.1 second_seconds=0.1 x=1"},
        BadLine{"two_spaces", "team=2  first_seconds=0.1 second_seconds=0.1"},
        BadLine{"units", "team=2 first_seconds=0.1s second_seconds=0.1"},
        BadLine{"two_lines",
                "team=2 first_seconds=0.1 second_seconds=0.1\nteam=2 first_seconds=0.1 "
                "second_seconds=0.1"}),
    [](const auto& info) { return std::string(info.param.name); });

// ---- The record of one team size -----------------------------------------------

// Four fresh processes, one given a smaller team: the times in the order
// run, in microseconds; best the smallest, median the mean of the middle
// two; the team the smallest given.
TEST(TeamStartResult, KeepsTheTrialsInOrderWithBestMedianAndSmallestTeam) {
  const std::vector<RegionTimes> trials{
      {8, 3e-4, 4e-6}, {8, 1e-4, 2e-6}, {7, 2e-4, 8e-6}, {8, 5e-4, 3e-6}};
  const limits::TeamStartResult r = limits::team_start_result(8, trials);
  EXPECT_EQ(r.requested_threads, 8);
  EXPECT_EQ(r.threads, 7);
  EXPECT_EQ(r.first_us, (std::vector<double>{3e-4 * 1e6, 1e-4 * 1e6, 2e-4 * 1e6, 5e-4 * 1e6}));
  EXPECT_EQ(r.second_us, (std::vector<double>{4e-6 * 1e6, 2e-6 * 1e6, 8e-6 * 1e6, 3e-6 * 1e6}));
  EXPECT_EQ(r.first_best_us, 1e-4 * 1e6);
  EXPECT_EQ(r.first_median_us, (2e-4 * 1e6 + 3e-4 * 1e6) / 2.0);
  EXPECT_EQ(r.second_best_us, 2e-6 * 1e6);
  EXPECT_EQ(r.second_median_us, (3e-6 * 1e6 + 4e-6 * 1e6) / 2.0);
}

TEST(TeamStartResult, OfOneTrialIsThatTrial) {
  const limits::TeamStartResult r = limits::team_start_result(2, {{2, 1e-3, 5e-6}});
  EXPECT_EQ(r.threads, 2);
  EXPECT_EQ(r.first_best_us, 1e-3 * 1e6);
  EXPECT_EQ(r.first_median_us, 1e-3 * 1e6);
  EXPECT_EQ(r.second_best_us, 5e-6 * 1e6);
  EXPECT_EQ(r.second_median_us, 5e-6 * 1e6);
}

// In this process the regions are not its first, but the call still times
// two regions of the team it asks for and reports that team.
TEST(TimeFirstRegions, ReportsTheTeamAndTwoUsableTimes) {
  const RegionTimes times = limits::time_first_regions();
  EXPECT_GE(times.team, 1);
  EXPECT_GE(times.first_seconds, 0.0);
  EXPECT_GE(times.second_seconds, 0.0);
  EXPECT_EQ(parse_region_times_line(region_times_line(times)), times);
}

}  // namespace
