/*
 * Chooses the series that Amdahl's law is fitted to and decides whether a serial fraction is a
 * fair account of its loss. amdahl_fit_of turns scaling rows into points and marks the fit noisy
 * where its inputs are; amdahl_offer and serial_fraction_explains then consult the cost model's
 * regime, since a loss caused by memory bandwidth would otherwise pass for serial work.
 */
#include "report/analysis/amdahl_fit.hpp"

#include <fmt/format.h>

#include <algorithm>

namespace report {

// A speed-up divides by the time at t = 1, so noise in that row taints every other row as well.
bool noisy_against_one(const std::vector<ScalingRow>& rows, const ScalingRow& row) {
  const auto one = std::ranges::find(rows, 1, &ScalingRow::threads);
  return row.time.noisy || (one != rows.end() && one->time.noisy);
}

std::vector<SpeedupPoint> speedup_points(const std::vector<ScalingRow>& rows) {
  std::vector<SpeedupPoint> points;
  for (const auto& row : rows) {
    if (row.speedup_vs_one) {
      points.push_back(SpeedupPoint{row.threads, *row.speedup_vs_one});
    }
  }
  return points;
}

std::optional<AmdahlFit> amdahl_fit_of(const Figures& figures) {
  // The order is the preference: omp-sum is tried only when sweep-fixed yields no fit, for example
  // when it has no row above one thread.
  for (const auto& [program, rows] : {std::pair{"sweep-fixed", &figures.sweep_fixed},
                                      std::pair{"omp-sum", &figures.omp_sum}}) {
    // A copy, not the structured binding: clang 14 does not let a lambda
    // capture one.
    const std::vector<ScalingRow>* series = rows;
    const auto points = speedup_points(*series);
    if (const auto f = fit_amdahl_serial_fraction(points)) {
      // Only rows that contributed a point to the fit count.
      const bool noisy = std::ranges::any_of(*series, [series](const ScalingRow& row) {
        return row.speedup_vs_one && noisy_against_one(*series, row);
      });
      return AmdahlFit{*f, program, noisy};
    }
  }
  return std::nullopt;
}

namespace {

bool bandwidth_bound(const SumPoint& p) {
  return p.terms && p.terms->regime == Regime::bandwidth_bound;
}

}  // namespace

// The point judged is where the family stops scaling, or its largest team when it scales
// throughout. Without a diagnosis for the fitted program the default offer is returned.
AmdahlOffer amdahl_offer(const AmdahlFit& fit, const std::vector<Diagnosis>& diagnoses) {
  const auto d = std::ranges::find_if(diagnoses, [&fit](const Diagnosis& diagnosis) {
    return suite::program_name(diagnosis.program) == fit.program;
  });
  if (d == diagnoses.end() || !bandwidth_bound(d->point)) {
    return {};
  }
  return AmdahlOffer{
      false, fmt::format("no Amdahl fit: {} is bandwidth-bound at t = {} (where it {}), so its "
                         "loss is memory bandwidth, not serial work",
                         fit.program, d->point.threads,
                         d->stops_at ? "stops scaling" : "ends")};
}

// False also when the model has no such point or no terms for it: an unknown regime supports no
// explanation.
bool serial_fraction_explains(const CostModel& model, Program program, int threads) {
  const auto p = std::ranges::find_if(model.sums, [&](const SumPoint& point) {
    return point.program == program && point.threads == threads;
  });
  return p != model.sums.end() && p->terms && !bandwidth_bound(*p);
}

}  // namespace report
