/*
 * Finds where each scaling family stops scaling and gathers what is needed to explain it. For the
 * two fixed-size families and the growing one, the rows are searched for the first efficiency
 * below the threshold; the throughput, machine limits and cost model point are then taken at that
 * same thread count. Families with fewer than two rows yield no diagnosis.
 */
#include "report/analysis/diagnosis.hpp"

#include <algorithm>

namespace report {

namespace {

// The pointer refers into model.sums, so it holds only as long as the model does; null means the
// model has no such point.
const SumPoint* point_of(const CostModel& model, Program program, int threads) {
  const auto it = std::ranges::find_if(model.sums, [&](const SumPoint& p) {
    return p.program == program && p.threads == threads;
  });
  return it == model.sums.end() ? nullptr : &*it;
}

// `efficiency_at(t)` for each measured t in order; the first below the
// rule is where the family stops scaling.
template <typename Row, typename Efficiency>
std::optional<Diagnosis> diagnosis_of(Program program, bool weak, const std::vector<Row>& rows,
                                      Efficiency efficiency_at, const CostModel& model,
                                      const MachineLimits& limits) {
  if (rows.size() < 2) {
    return std::nullopt;
  }
  Diagnosis d;
  d.program = program;
  d.weak = weak;
  // Starts at the last row, so a family that never falls below the threshold is described at its
  // final measurement.
  const Row* at = &rows.back();
  for (const Row& row : rows) {
    d.largest_threads = std::max(d.largest_threads, row.threads);
    const std::optional<double> e = efficiency_at(row);
    // The first row below the threshold is kept even if a later one recovers. A row without an
    // efficiency cannot stop the family, and the loop runs on to find the largest team.
    if (!d.stops_at && e && *e < kScalingEfficiency) {
      d.stops_at = row.threads;
      at = &row;
    }
  }
  d.efficiency = efficiency_at(*at);
  d.gb_per_s = at->gb_per_s;
  // Accepts an interpolated limit too, so a team size the probe did not run still gets a ceiling.
  if (const auto limit = limit_at(limits.gb_per_s, at->threads)) {
    d.limit_gb_per_s = limit->value;
  }
  if (const auto one_stream = limit_at(limits.one_stream_gb_per_s, at->threads)) {
    d.one_stream_gb_per_s = one_stream->value;
  }
  if (const SumPoint* p = point_of(model, program, at->threads)) {
    d.point = *p;
  } else {
    // Without a model point, the program and thread count are still filled in, so the diagnosis
    // says which run it is about.
    d.point.program = program;
    d.point.threads = at->threads;
  }
  return d;
}

}  // namespace

std::vector<Diagnosis> diagnose(const Figures& figures, const CostModel& model,
                                const MachineLimits& limits) {
  std::vector<Diagnosis> diagnoses;
  const auto strong = [](const ScalingRow& row) -> std::optional<double> {
    if (!row.speedup_vs_one || row.threads <= 0) {
      return std::nullopt;
    }
    // Measured against the family's own t = 1 run, not the sequential program: a speedup of 6 on 8
    // threads gives 0.75.
    return *row.speedup_vs_one / row.threads;
  };
  for (const auto& [program, rows] : {std::pair{Program::omp_sum, &figures.omp_sum},
                                      std::pair{Program::sweep_fixed, &figures.sweep_fixed}}) {
    if (auto d = diagnosis_of(program, false, *rows, strong, model, limits)) {
      diagnoses.push_back(std::move(*d));
    }
  }
  const auto weak = [](const WeakRow& row) { return row.weak_efficiency; };
  if (auto d = diagnosis_of(Program::sweep_grow, true, figures.sweep_grow, weak, model, limits)) {
    diagnoses.push_back(std::move(*d));
  }
  return diagnoses;
}

}  // namespace report
