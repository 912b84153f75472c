#pragma once

// The Sums the strong-scaling programs (seq-sum, omp-sum, sweep-fixed) must
// print, worked out from the same data by the driver's own model of a
// team's sum (report::team_sums_of_draws) rather than copied from a run.

#include <cstdlib>
#include <map>
#include <set>
#include <string>
#include <vector>

#include "report/records/team_sums.hpp"
#include "suite/programs.hpp"

// For each team size t of `teams`, the printed totals a team of t can give,
// in any order of arrival of its partials, for the suite::kFixedSumValues
// values of the unseeded rand() sequence (bench::fill_uniform's values).
inline std::map<int, std::set<std::string>> strong_team_sums(const std::vector<int>& teams) {
  report::RandDraws draws;  // the sequence an unseeded process draws
  std::map<int, std::set<std::string>> sums;
  for (const auto& sum : report::team_sums_of_draws(suite::kFixedSumValues, teams, draws)) {
    sums[sum.team] = {sum.printed.begin(), sum.printed.end()};
  }
  return sums;
}
