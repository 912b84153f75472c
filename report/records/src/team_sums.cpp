#include "report/records/team_sums.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <limits>
#include <numeric>
#include <string_view>

#include "bench-common.hpp"
#include "suite/programs.hpp"

namespace report {

namespace {

// printed_sum's conversion is the one every line of the suite prints its
// sum with.
static_assert(std::string_view(suite::formats::sequential_sum).starts_with("Sequential sum: %f,") &&
              std::string_view(suite::formats::parallel_sum).starts_with("Parallel sum: %f,") &&
              std::string_view(suite::formats::strong_pass).ends_with(", Sum: %f\n") &&
              std::string_view(suite::formats::weak_pass).ends_with(", Result: %f\n"));

// Values drawn per fill: 8 MB of doubles, so that no array of the suite
// (800 MB and more) is ever held whole.
constexpr int kChunkValues = 1'000'000;

// Printed texts are read as whole millionths only while that fits a long
// long with room to spare; every sum of the suite is below 2.2 x 10^9.
constexpr double kLargestCountedText = 1e12;

// A "%f" text as a count of millionths: "-12.000345" is -12000345.
long long millionths_of(const std::string& text) {
  std::string digits;
  for (const char c : text) {
    if (c != '.' && c != '-') {
      digits += c;
    }
  }
  const long long magnitude = std::stoll(digits);
  return text.starts_with('-') ? -magnitude : magnitude;
}

std::string text_of_millionths(long long millionths) {
  const long long magnitude = millionths < 0 ? -millionths : millionths;
  return fmt::format("{}{}.{:06}", millionths < 0 ? "-" : "", magnitude / 1'000'000,
                     magnitude % 1'000'000);
}

// Every text from that of `low` to that of `high`: "%f" rounds each double
// to its nearest millionth, monotonically, so the texts of the doubles
// between them are the millionths between.
std::vector<std::string> texts_between(double low, double high) {
  const std::string first = printed_sum(low);
  const std::string last = printed_sum(high);
  if (first == last) {
    return {first};
  }
  std::vector<std::string> texts{first};
  if (std::fabs(low) < kLargestCountedText && std::fabs(high) < kLargestCountedText) {
    for (long long m = millionths_of(first) + 1; m < millionths_of(last); ++m) {
      texts.push_back(text_of_millionths(m));
    }
  }
  texts.push_back(last);
  return texts;
}

// The texts of `totals`, in increasing order: "%f" is monotonic, so sorted
// doubles print sorted texts, and equal texts are neighbours.
std::vector<std::string> printed_of(std::vector<double> totals) {
  std::ranges::sort(totals);
  std::vector<std::string> texts;
  for (const double total : totals) {
    std::string text = printed_sum(total);
    if (texts.empty() || texts.back() != text) {
      texts.push_back(std::move(text));
    }
  }
  return texts;
}

// Every total that some order of arrival reaches. The totals after adding
// a subset of the partials depend only on that subset and the order within
// it, so they are worked subset by subset, each from the subsets one
// partial smaller; a subset's successors all have larger masks, so the
// masks are visited in increasing order. A subset holds a few totals, a
// few ulps apart.
std::vector<double> totals_of_every_order(const std::vector<double>& partials) {
  const std::size_t team = partials.size();
  const std::size_t everyone = (std::size_t{1} << team) - 1;
  std::vector<std::vector<double>> reached(everyone + 1);
  reached[0] = {0.0};
  for (std::size_t mask = 0; mask < everyone; ++mask) {
    std::vector<double>& here = reached[mask];
    std::ranges::sort(here);
    here.erase(std::unique(here.begin(), here.end()), here.end());
    for (std::size_t thread = 0; thread < team; ++thread) {
      const std::size_t bit = std::size_t{1} << thread;
      if ((mask & bit) == 0) {
        for (const double total : here) {
          reached[mask | bit].push_back(total + partials[thread]);
        }
      }
    }
    std::vector<double>().swap(here);
  }
  return reached[everyone];
}

// The totals of every order lie within 2E of the total in thread order,
// where E bounds how far any one order's rounding takes it from the exact
// sum: the first addition (0.0 plus a partial) is exact, and each of the
// other team - 1 rounds by at most half an ulp of a value no larger than
// the sum of the magnitudes. One ulp more on each side covers the rounding
// of the bounds themselves.
std::vector<std::string> texts_within_rounding(const std::vector<double>& partials) {
  double in_thread_order = 0.0;
  double magnitude = 0.0;
  for (const double partial : partials) {
    in_thread_order += partial;
    magnitude += std::fabs(partial);
  }
  magnitude *= 1.0 + 1e-12;
  const double ulp = std::nextafter(magnitude, std::numeric_limits<double>::infinity()) - magnitude;
  const double spread = static_cast<double>(partials.size() - 1) * ulp;  // 2E
  const double low = std::nextafter(in_thread_order - spread, -std::numeric_limits<double>::infinity());
  const double high = std::nextafter(in_thread_order + spread, std::numeric_limits<double>::infinity());
  return texts_between(low, high);
}

// total[j] += value for every team j: each team's partial is its own chain,
// and the chains of the teams are independent, so the loop over j may run
// several at once without moving any addition within a chain.
void add_to_each(const double* values, int count, double* running, std::size_t teams) {
  for (int i = 0; i < count; ++i) {
    const double value = values[i];
    for (std::size_t j = 0; j < teams; ++j) {
      running[j] += value;
    }
  }
}

}  // namespace

std::string printed_sum(double value) {
  char text[64];
  std::snprintf(text, sizeof text, "%f", value);
  return text;
}

bool TeamSum::gives(std::string_view text) const {
  return std::ranges::find(printed, text) != printed.end();
}

std::string TeamSum::text() const {
  std::string joined;
  for (const auto& one : printed) {
    joined += (joined.empty() ? "" : " or ") + one;
  }
  return joined;
}

std::vector<std::string> printed_arrivals(const std::vector<double>& partials) {
  if (partials.empty()) {
    return {printed_sum(0.0)};
  }
  if (partials.size() <= static_cast<std::size_t>(kLargestExactlyOrderedTeam)) {
    return printed_of(totals_of_every_order(partials));
  }
  return texts_within_rounding(partials);
}

RandDraws::RandDraws(unsigned seed) {
  // random_data must be zeroed before initstate_r, which then seeds it.
  initstate_r(seed, state_.data(), state_.size(), &data_);
}

void RandDraws::fill(double* values, int count) {
  for (int i = 0; i < count; ++i) {
    std::int32_t draw = 0;
    random_r(&data_, &draw);
    values[i] = bench::uniform_of_draw(draw);
  }
}

std::vector<TeamSum> team_sums_of_draws(int count, const std::vector<int>& teams,
                                        RandDraws& draws) {
  const std::size_t team_count = teams.size();
  std::vector<std::vector<double>> partials(team_count);
  std::vector<double> running(team_count, 0.0);
  std::vector<int> thread(team_count, 0);
  std::vector<int> block_end(team_count, 0);
  // Files the partial of every block that ends at `position` (an empty
  // block ends where it begins, with its 0.0) and starts the next block.
  const auto close_blocks = [&](int position) {
    for (std::size_t j = 0; j < team_count; ++j) {
      for (; thread[j] < teams[j]; ++thread[j]) {
        const bench::Block<int> block = bench::block_of(count, teams[j], thread[j]);
        block_end[j] = block.first + block.size;
        if (block_end[j] > position) {
          break;
        }
        partials[j].push_back(running[j]);
        running[j] = 0.0;
      }
      if (thread[j] >= teams[j]) {
        block_end[j] = std::max(count, position + 1);
      }
    }
  };
  close_blocks(0);
  std::vector<double> chunk(static_cast<std::size_t>(std::min(kChunkValues, std::max(count, 0))));
  for (int first = 0; first < count; first += kChunkValues) {
    const int size = std::min(kChunkValues, count - first);
    draws.fill(chunk.data(), size);
    for (int done = 0; done < size;) {
      int stop = size;
      for (const int end : block_end) {
        stop = std::min(stop, end - first);
      }
      add_to_each(chunk.data() + done, stop - done, running.data(), team_count);
      done = stop;
      close_blocks(first + done);
    }
  }
  std::vector<TeamSum> sums;
  for (std::size_t j = 0; j < team_count; ++j) {
    sums.push_back(TeamSum{teams[j], printed_arrivals(partials[j])});
  }
  return sums;
}

std::optional<std::string> team_sum_fault(const std::string& printed,
                                          std::span<const TeamSum> teams) {
  if (teams.empty() || teams.back().gives(printed)) {
    return std::nullopt;
  }
  const TeamSum& own = teams.back();
  std::string line = fmt::format("printed {}, a team of {} thread{} gives {}", printed, own.team,
                                 own.team == 1 ? "" : "s", own.text());
  const auto smaller = std::ranges::find_if(teams.begin(), teams.end() - 1,
                                            [&](const TeamSum& sum) { return sum.gives(printed); });
  if (smaller != teams.end() - 1) {
    line += fmt::format(": the sum of a {}-thread team", smaller->team);
  }
  return line;
}

namespace {

std::vector<int> teams_up_to(int largest) {
  std::vector<int> teams(static_cast<std::size_t>(std::max(largest, 0)));
  std::iota(teams.begin(), teams.end(), 1);
  return teams;
}

}  // namespace

void ExpectedSums::plan(int largest_fixed_team, int weak_passes) {
  planned_fixed_ = std::max(planned_fixed_, largest_fixed_team);
  planned_weak_ = std::max(planned_weak_, std::min(weak_passes, suite::kLargestWeakTeam));
}

std::span<const TeamSum> ExpectedSums::fixed(int team) {
  if (team < 1) {
    return {};
  }
  if (static_cast<std::size_t>(team) > fixed_.size()) {
    planned_fixed_ = std::max(planned_fixed_, team);
    RandDraws draws;
    fixed_ = team_sums_of_draws(suite::kFixedSumValues, teams_up_to(planned_fixed_), draws);
  }
  return std::span<const TeamSum>(fixed_).first(static_cast<std::size_t>(team));
}

std::span<const TeamSum> ExpectedSums::weak(int pass) {
  if (pass < 1 || !suite::weak_pass_size(pass)) {
    return {};
  }
  if (static_cast<std::size_t>(pass) > weak_.size()) {
    planned_weak_ = std::max(planned_weak_, pass);
    RandDraws draws;
    weak_.clear();
    for (int t = 1; t <= planned_weak_; ++t) {
      weak_.push_back(team_sums_of_draws(*suite::weak_pass_size(t), teams_up_to(t), draws));
    }
  }
  return weak_[static_cast<std::size_t>(pass) - 1];
}

}  // namespace report
