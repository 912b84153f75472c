#pragma once

// The Sums the strong-scaling programs (seq-sum, omp-sum, sweep-fixed) must
// print, worked out in the test from the same data rather than copied from
// a run.

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <map>
#include <set>
#include <string>
#include <vector>

#include "bench-common.hpp"
#include "suite/programs.hpp"

// A total as the programs print it ("%f": six decimals).
inline std::string printed_sum(double value) {
  char text[64];
  std::snprintf(text, sizeof text, "%f", value);
  return text;
}

// For each team size t of `teams`, the printed totals a team of t can give
// for the suite::kFixedSumValues-value array (the first 10^8 draws of the
// unseeded rand() / 2147483647.0, bench::fill_uniform's values): thread k sums
// its bench::block_of left to right from 0.0, and the partials are added to
// 0.0 one after another in the order the threads arrive. Two arrival orders
// are worked, thread order and its reverse (all t! are too many at t = 16);
// the set holds one string when the order does not show in six decimals.
inline std::map<int, std::set<std::string>> strong_team_sums(const std::vector<int>& teams) {
  std::srand(1);  // the sequence an unseeded process draws
  constexpr int kCount = suite::kFixedSumValues;
  constexpr int kChunk = 1'000'000;
  std::vector<double> chunk(kChunk);
  std::vector<std::vector<double>> partials;
  std::vector<int> thread(teams.size(), 0);
  std::vector<bench::Block<int>> block;
  for (const int t : teams) {
    partials.emplace_back(static_cast<std::size_t>(t), 0.0);
    block.push_back(bench::block_of(kCount, t, 0));
  }
  for (int first = 0; first < kCount; first += kChunk) {
    const int size = std::min(kChunk, kCount - first);
    bench::fill_uniform(chunk.data(), size);
    for (std::size_t team = 0; team < teams.size(); ++team) {
      for (int k = 0; k < size; ++k) {
        while (first + k >= block[team].first + block[team].size) {
          block[team] = bench::block_of(kCount, teams[team], ++thread[team]);
        }
        partials[team][static_cast<std::size_t>(thread[team])] += chunk[static_cast<std::size_t>(k)];
      }
    }
  }
  std::map<int, std::set<std::string>> sums;
  for (std::size_t team = 0; team < teams.size(); ++team) {
    double forward = 0.0;
    for (const double p : partials[team]) {
      forward += p;
    }
    double backward = 0.0;
    for (auto p = partials[team].rbegin(); p != partials[team].rend(); ++p) {
      backward += *p;
    }
    sums[teams[team]] = {printed_sum(forward), printed_sum(backward)};
  }
  return sums;
}
