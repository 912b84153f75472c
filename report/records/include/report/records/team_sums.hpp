#pragma once

#include <array>
#include <cstdlib>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace report {

// The digits a program prints for a sum: "%f", six decimals and no
// exponent, as in the Sum and Result of every line of the suite.
std::string printed_sum(double value);

// What a team of `team` threads prints as bench::parallel_sum of one array:
// every "%f" text that some order of arrival of its partials gives, in
// increasing order. Mostly one text; two when the orders straddle a rounding
// boundary of the sixth decimal (a few for teams of hundreds).
struct TeamSum {
  int team = 1;
  std::vector<std::string> printed;

  bool gives(std::string_view text) const;
  // "50001084.285732" or "50001084.285732 or 50001084.285733".
  std::string text() const;
};

// Teams up to this size get the exact set of arrival orders (all subsets of
// their partials, 2^16 at most); larger ones a bound on the rounding of
// their additions, which can admit one neighbouring text that no order
// reaches.
inline constexpr int kLargestExactlyOrderedTeam = 16;

// The texts that the totals of `partials`, added to 0.0 one at a time in
// every order of arrival, print: bench::parallel_sum's compare-and-swap
// additions, whose order is the threads' order of arrival.
std::vector<std::string> printed_arrivals(const std::vector<double>& partials);

// The sums that teams of each size of `teams` give for the next `count`
// values of the rand() sequence, as bench::fill_uniform makes them, taken
// from `draws`: thread k of a team sums its bench::block_of left to right from 0.0,
// and the partials reach the total in any order. The values are drawn a
// chunk at a time (8 MB), not held whole, and every team adds each value as
// it is drawn, so one pass over the draws serves all team sizes. Advances
// `draws` by `count`. The one model of what the
// programs print for a team, which the driver's validation and the tests
// share.
// glibc's rand() sequence from a seed (1: what a process that never seeds
// rand() draws), drawn from a state of its own through random_r: the same
// numbers as rand(), about five times faster as no lock is taken, and the
// process's own rand() is left as it was.
class RandDraws {
 public:
  explicit RandDraws(unsigned seed = 1);
  RandDraws(const RandDraws&) = delete;
  RandDraws& operator=(const RandDraws&) = delete;

  // values[i] = bench::uniform_of_draw(the next draw), i = 0 .. count-1.
  void fill(double* values, int count);

 private:
  // The 128 bytes of rand()'s own state (TYPE_3, degree 31), as glibc's
  // rand() keeps it.
  std::array<char, 128> state_{};
  random_data data_{};
};

std::vector<TeamSum> team_sums_of_draws(int count, const std::vector<int>& teams,
                                        RandDraws& draws);

// Whether `printed` is a text that the last of `teams` gives: nullopt when
// it is, else the one line that says what it is instead: "printed
// 50001084.285723, a team of 4 threads gives 50001084.285732: the sum of a
// 1-thread team". `teams` holds the sums of teams of 1, 2, ... threads
// over one array, so that a text that belongs to a smaller team is named as
// such.
std::optional<std::string> team_sum_fault(const std::string& printed,
                                          std::span<const TeamSum> teams);

// The sums of the suite's two kinds of array, by team size: the
// 100,000,000 values of seq-sum, omp-sum and sweep-fixed (the first draws
// of the unseeded sequence), and each pass of sweep-grow (pass t sums the
// t x 10^7 draws after those of passes 1 .. t-1). Each is worked out for
// teams of 1 up to the team asked for, when first asked for: the fill costs
// about as long as the program's own. Seeds rand() itself.
class ExpectedSums {
 public:
  // The largest team of the fixed array and the last pass of sweep-grow
  // that will be asked for, so that one pass over the draws serves them
  // all. Asking beyond them later works the sums out again.
  void plan(int largest_fixed_team, int weak_passes);

  // The sums of the fixed array by teams of 1 .. team threads; empty for
  // team < 1. A view into what has been worked out, valid until the next
  // call.
  std::span<const TeamSum> fixed(int team);
  // The sums of sweep-grow's pass `pass` by teams of 1 .. pass threads;
  // empty for a pass below 1 or one whose size does not fit an int. Valid
  // until the next call.
  std::span<const TeamSum> weak(int pass);

 private:
  int planned_fixed_ = 1;
  int planned_weak_ = 1;
  std::vector<TeamSum> fixed_;              // team k at index k - 1
  std::vector<std::vector<TeamSum>> weak_;  // pass t at index t - 1
};

}  // namespace report
