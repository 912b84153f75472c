#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <numeric>
#include <set>
#include <string>
#include <vector>

#include "bench-common.hpp"
#include "report/records/team_sums.hpp"

namespace {

using report::printed_arrivals;
using report::printed_sum;
using report::team_sum_fault;
using report::team_sums_of_draws;
using report::TeamSum;

// Every total that some order of the partials' arrival reaches, added to
// 0.0 one at a time: all team! orders, one by one.
std::vector<std::string> texts_of_all_permutations(const std::vector<double>& partials) {
  std::vector<std::size_t> order(partials.size());
  std::iota(order.begin(), order.end(), std::size_t{0});
  std::set<double> totals;
  do {
    double total = 0.0;
    for (const std::size_t thread : order) {
      total += partials[thread];
    }
    totals.insert(total);
  } while (std::next_permutation(order.begin(), order.end()));
  std::vector<std::string> texts;
  for (const double total : totals) {
    if (texts.empty() || texts.back() != printed_sum(total)) {
      texts.push_back(printed_sum(total));
    }
  }
  return texts;
}

// Partials in the manner of the suite's: near-equal block sums of about
// `each` with unequal tails, so that the order of arrival moves the last
// bits and, for some, a printed digit.
std::vector<double> partials_of(int team, double each, unsigned seed) {
  std::vector<double> partials;
  unsigned state = seed;
  for (int k = 0; k < team; ++k) {
    state = state * 1103515245u + 12345u;
    partials.push_back(each + static_cast<double>(state % 1000003u) * 1e-7 + 1.0 / (k + 3));
  }
  return partials;
}

struct ArrivalCase {
  const char* name;
  std::vector<double> partials;
  std::vector<std::string> printed;
};

class PrintedArrivals : public ::testing::TestWithParam<ArrivalCase> {};

TEST_P(PrintedArrivals, HoldEveryTextSomeOrderPrints) {
  EXPECT_EQ(printed_arrivals(GetParam().partials), GetParam().printed);
}

INSTANTIATE_TEST_SUITE_P(
    Partials, PrintedArrivals,
    ::testing::Values(
        // 1.0 survives only when it arrives after the other two cancelled.
        ArrivalCase{"cancelling_three", {1e16, 1.0, -1e16}, {"0.000000", "1.000000"}},
        ArrivalCase{"one_thread", {0.1}, {"0.100000"}},
        // A team whose blocks are all empty still adds its 0.0s.
        ArrivalCase{"empty_blocks", {0.0, 0.0, 0.0}, {"0.000000"}},
        ArrivalCase{"no_partials", {}, {"0.000000"}}),
    [](const auto& info) { return std::string(info.param.name); });

// The subset-by-subset working agrees with trying every order, for teams
// small enough to try them all.
TEST(PrintedArrivals, AreThoseOfEveryPermutation) {
  for (int team = 1; team <= 8; ++team) {
    for (const unsigned seed : {1u, 7u, 12345u}) {
      for (const double each : {3.3e6, 6.25e6, 1e8 / 3}) {
        const auto partials = partials_of(team, each, seed);
        EXPECT_EQ(printed_arrivals(partials), texts_of_all_permutations(partials))
            << "team " << team << " seed " << seed << " each " << each;
      }
    }
  }
}

// Past the exact working, the bound still holds every order that can be
// tried, and stays within one neighbouring millionth at the suite's sizes.
TEST(PrintedArrivals, OfLargeTeamsHoldEveryOrderTried) {
  for (const int team : {report::kLargestExactlyOrderedTeam + 1, 40}) {
    const auto partials = partials_of(team, 5e7 / team, 99u);
    const auto printed = printed_arrivals(partials);
    EXPECT_LE(printed.size(), 2u);
    std::vector<double> order = partials;
    std::ranges::sort(order);
    for (int turn = 0; turn < 2 * team; ++turn) {
      double total = 0.0;
      for (const double partial : order) {
        total += partial;
      }
      EXPECT_NE(std::ranges::find(printed, printed_sum(total)), printed.end())
          << "team " << team << " order " << turn << " gives " << printed_sum(total);
      std::rotate(order.begin(), order.begin() + 1, order.end());
      if (turn == team) {
        std::reverse(order.begin(), order.end());
      }
    }
  }
}

// The streamed partials are the kit's own: bench::block_of's blocks summed
// by bench::sequential_sum over the whole array at once. Counts that cross
// the 10^6-value chunks, counts below the team and an empty array.
TEST(TeamSumsOfDraws, AreThoseOfTheKitsBlocksOverTheWholeArray) {
  const std::vector<int> teams{1, 2, 3, 4, 7, 16};
  for (const int count : {0, 3, 10, 2'500'001}) {
    report::RandDraws draws;
    const std::vector<TeamSum> sums = team_sums_of_draws(count, teams, draws);
    std::srand(1);
    std::vector<double> values(static_cast<std::size_t>(count));
    bench::fill_uniform(values.data(), count);
    ASSERT_EQ(sums.size(), teams.size());
    for (std::size_t j = 0; j < teams.size(); ++j) {
      std::vector<double> partials;
      for (int thread = 0; thread < teams[j]; ++thread) {
        const auto block = bench::block_of(count, teams[j], thread);
        partials.push_back(bench::sequential_sum(values.data() + block.first, block.size));
      }
      EXPECT_EQ(sums[j].team, teams[j]);
      EXPECT_EQ(sums[j].printed, printed_arrivals(partials)) << "count " << count << " team " << teams[j];
    }
  }
}

// The draws run on from one call to the next, as the fills of sweep-grow's
// passes do, and leave the process's own rand() where it was.
TEST(TeamSumsOfDraws, TakeTheNextDrawsOfTheSequence) {
  report::RandDraws draws;
  std::srand(1);
  team_sums_of_draws(5, {1}, draws);
  const auto second = team_sums_of_draws(2, {1}, draws);
  // rand() itself has not moved: its next value is the sequence's first.
  double first = 0.0;
  report::RandDraws fresh;
  fresh.fill(&first, 1);
  EXPECT_EQ(bench::uniform_of_draw(std::rand()), first);
  std::srand(1);
  std::vector<double> values(7);
  bench::fill_uniform(values.data(), 7);
  EXPECT_EQ(second.front().printed, std::vector<std::string>{printed_sum(0.0 + values[5] + values[6])});
}

struct FaultCase {
  const char* name;
  std::string printed;
  std::vector<TeamSum> teams;  // 1 .. t over one array
  std::string fault;           // empty: no fault
};

class TeamSumFault : public ::testing::TestWithParam<FaultCase> {};

TEST_P(TeamSumFault, NamesWhatTheTeamGivesAndWhoseSumWasPrinted) {
  const auto fault = team_sum_fault(GetParam().printed, GetParam().teams);
  EXPECT_EQ(fault.value_or(""), GetParam().fault);
}

const std::vector<TeamSum> kThreeTeams{
    {1, {"10.000001"}}, {2, {"10.000002"}}, {3, {"10.000003", "10.000004"}}};

INSTANTIATE_TEST_SUITE_P(
    Texts, TeamSumFault,
    ::testing::Values(
        FaultCase{"its_own", "10.000003", kThreeTeams, ""},
        FaultCase{"either_of_its_own", "10.000004", kThreeTeams, ""},
        FaultCase{"a_smaller_teams", "10.000001", kThreeTeams,
                  "printed 10.000001, a team of 3 threads gives 10.000003 or 10.000004: the sum of "
                  "a 1-thread team"},
        FaultCase{"nobodys", "10.000005", kThreeTeams,
                  "printed 10.000005, a team of 3 threads gives 10.000003 or 10.000004"},
        FaultCase{"one_thread_wrong", "10.000002", {{1, {"10.000001"}}},
                  "printed 10.000002, a team of 1 thread gives 10.000001"},
        // The text, not its value: a longer spelling of the same number is
        // not what the program prints.
        FaultCase{"same_value_other_digits", "10.0000010", {{1, {"10.000001"}}},
                  "printed 10.0000010, a team of 1 thread gives 10.000001"}),
    [](const auto& info) { return std::string(info.param.name); });

}  // namespace
