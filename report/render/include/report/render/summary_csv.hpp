#pragma once

#include <array>
#include <cstddef>
#include <string>
#include <string_view>

#include "report/analysis/report_data.hpp"
#include "report/records/suite_run.hpp"

namespace report {

inline constexpr const char* kSummaryName = "summary.csv";

// summary.csv: one row per measurement (a program's quantity at a team or
// world size), in program order, then by team or world size, then by
// quantity. Every time is in seconds (the `unit` column says so per row);
// a figure that does not apply or was not measured is an empty cell.
//   program, measurement          the program and what is measured (the
//                                 quantity's name, as in results.json)
//   threads, ranks                the team (the pass's t for the sweeps, 1 for
//                                 seq-sum and solo-visibility) or world size
//   unit, repetitions, median     the median over the repetitions
//   interval_low, interval_high,  the median's interval and the probability
//   interval_coverage             it covers the true median (a fraction)
//   speedup, speedup_baseline,    omp-sum's and sweep-fixed's figures against
//   efficiency                    seq-sum, or against their own t = 1 when
//                                 seq-sum was not measured (which one, in
//                                 speedup_baseline)
//   weak_efficiency               sweep-grow's T(1) / T(t)
//   gb_per_s                      10^9 bytes summed per second at the median
//   ceiling, ceiling_figure       the machine's floor the median was set
//                                 against and the limit it comes from
//   prediction, regime            the cost model's time and its regime
//   flags                         words from kSummaryFlags, ";"-separated
enum class SummaryColumn {
  program,
  measurement,
  threads,
  ranks,
  unit,
  repetitions,
  median,
  interval_low,
  interval_high,
  interval_coverage,
  speedup,
  speedup_baseline,
  efficiency,
  weak_efficiency,
  gb_per_s,
  ceiling,
  ceiling_figure,
  prediction,
  regime,
  flags,
};
inline constexpr std::array<std::string_view, 20> kSummaryColumns = {
    "program",      "measurement",      "threads",       "ranks",
    "unit",         "repetitions",      "median",        "interval_low",
    "interval_high", "interval_coverage", "speedup",     "speedup_baseline",
    "efficiency",   "weak_efficiency",  "gb_per_s",      "ceiling",
    "ceiling_figure", "prediction",     "regime",        "flags"};
static_assert(kSummaryColumns.size() == static_cast<std::size_t>(SummaryColumn::flags) + 1);

// The words of the flags column, each the name of the record's field it
// comes from where there is one:
//   disturbed                    a value comes from a run judged disturbed
//   noisy                        its coefficient of variation is above 5 %
//   efficiency_within_noise      above 100 %, its interval reaching 100 %
//   weak_efficiency_within_noise the same of sweep-grow's weak efficiency
//   beats_floor                  faster than its floor beyond the floor's spread
//   floor_not_reliable           and still after the floors' recheck
//   floor_unstable               the floor moved between before and after
//   below_every_term             below every term of the model
//   unexplained_loss             above the prediction by more than the model explains
//   interpolated                 the prediction or the ceiling read between
//                                measured team sizes
//   long_wait                    the longest barrier wait has a cause beyond
//                                the barrier (the report names it)
//   departure_skew               a send slower than predicted by the ranks'
//                                departure from MPI_Init
enum class SummaryFlag {
  disturbed,
  noisy,
  efficiency_within_noise,
  weak_efficiency_within_noise,
  beats_floor,
  floor_not_reliable,
  floor_unstable,
  below_every_term,
  unexplained_loss,
  interpolated,
  long_wait,
  departure_skew,
};
inline constexpr std::array<std::string_view, 12> kSummaryFlags = {
    "disturbed",        "noisy",          "efficiency_within_noise", "weak_efficiency_within_noise",
    "beats_floor",      "floor_not_reliable", "floor_unstable",      "below_every_term",
    "unexplained_loss", "interpolated",   "long_wait",               "departure_skew"};
static_assert(kSummaryFlags.size() == static_cast<std::size_t>(SummaryFlag::departure_skew) + 1);

// The whole file, its header first. Rendered from the analysis and the
// samples' interference only: every figure is the one the tables show.
std::string summary_csv(const SuiteRun& suite, const ReportData& data);

}  // namespace report
