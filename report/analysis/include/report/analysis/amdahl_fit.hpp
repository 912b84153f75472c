#pragma once

#include <optional>
#include <string>
#include <vector>

#include "report/analysis/amdahl.hpp"
#include "report/analysis/derived.hpp"
#include "report/analysis/diagnosis.hpp"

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

// Amdahl's law and Karp-Flatt read every loss as serial work. They are
// offered where the model finds the loss serial work or overhead: the
// fitted family's diagnosis point (where it stops scaling, or its largest
// t) is not bandwidth-bound. Where it is, the loss is the memory's, and
// `why` says so in place of the fit.
struct AmdahlOffer {
  bool offered = true;
  std::string why;  // empty when offered
};
AmdahlOffer amdahl_offer(const AmdahlFit& fit, const std::vector<Diagnosis>& diagnoses);

// Whether a point's Karp-Flatt fraction explains its loss: not at a point
// the model finds bandwidth-bound (nor without a prediction to say).
bool serial_fraction_explains(const CostModel& model, Program program, int threads);

}  // namespace report
