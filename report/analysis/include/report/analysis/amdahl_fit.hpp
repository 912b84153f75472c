#pragma once

#include <optional>
#include <string>
#include <vector>

#include "report/analysis/amdahl.hpp"
#include "report/analysis/derived.hpp"

namespace report {

// Whether S = T(1)/T(t) of `row` rests on a noisy time: its own or t = 1's.
bool noisy_against_one(const std::vector<ScalingRow>& rows, const ScalingRow& row);

// The points S = T(1)/T(t) of the rows that have one.
std::vector<SpeedupPoint> speedup_points(const std::vector<ScalingRow>& rows);

// The serial fraction of the Amdahl curve on the speed-up plot, fitted to
// sweep-fixed's speed-ups over its own t = 1 (omp-sum's when sweep-fixed
// was not run), and whose they are.
// `noisy` when a point it is fitted to rests on a noisy time (CV > 5 %):
// the plot says so beside f, and f is not to be trusted.
struct AmdahlFit {
  double serial_fraction = 0.0;
  std::string program;
  bool noisy = false;
};
std::optional<AmdahlFit> amdahl_fit_of(const Figures& figures);

}  // namespace report
