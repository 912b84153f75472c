// limits-fresh-sum: what the cache holds of an array filled just before its
// sum, as the suite's programs fill theirs. Per repetition an array is
// allocated and filled, summed at once by the runtime's default team
// (fresh), then summed again (again): the two differ by whatever the fill
// left in the caches. One JSON document on standard output, at the sizes of
// sweep-grow's first pass and of omp-sum and sweep-fixed.

#include <iostream>
#include <vector>

#include <CLI/CLI.hpp>
#include <nlohmann/json.hpp>
#include <omp.h>

#include "bench-common.hpp"
#include "suite/programs.hpp"
#include "suite/statistics.hpp"

namespace {

constexpr int kMaxRepetitions = 1000;

// Seconds of one parallel_sum of the array.
double timed_sum(const double* values, int count, double& sum) {
  const timespec start = bench::monotonic_now();
  sum = bench::parallel_sum(values, count);
  const timespec end = bench::monotonic_now();
  return bench::elapsed_seconds(start, end);
}

nlohmann::json statistics_json(const std::vector<double>& seconds) {
  const suite::Statistics s = suite::summarize(seconds);
  return {{"samples_seconds", seconds}, {"median_seconds", s.median}, {"min_seconds", s.min},
          {"max_seconds", s.max}};
}

}  // namespace

int main(int argc, char** argv) {
  int repetitions = 5;
  CLI::App app{"Times the parallel sum of a freshly filled array against the same array summed "
               "again, at 10^7 and 10^8 doubles. Prints one JSON document."};
  app.add_option("--repetitions", repetitions, "Arrays filled and summed per size (default 5)")
      ->check(CLI::Range(1, kMaxRepetitions));
  CLI11_PARSE(app, argc, argv);

  // The team is started before anything is timed: the fresh sum is then the
  // fill's caches alone, not the runtime's first team.
  int threads = 1;
#pragma omp parallel default(none) shared(threads)
  {
    if (omp_get_thread_num() == 0) {
      threads = omp_get_num_threads();
    }
  }
  nlohmann::json sizes = nlohmann::json::array();
  double last_sum = 0.0;
  for (const int count : {suite::kWeakValuesPerThread, suite::kFixedSumValues}) {
    std::vector<double> fresh;
    std::vector<double> again;
    for (int r = 0; r < repetitions; ++r) {
      const bench::HeapArray<double> values = bench::allocate_array<double>(count);
      if (!values) {
        bench::report_allocation_failure();
        return 1;
      }
      bench::fill_uniform(values.get(), count);
      fresh.push_back(timed_sum(values.get(), count, last_sum));
      again.push_back(timed_sum(values.get(), count, last_sum));
    }
    // The team's partial sums reach the total in no fixed order, so two sums
    // of one array may differ in their last bits: the last is printed, so
    // that no sum can be dropped, and not compared.
    sizes.push_back({{"values", count},
                     {"last_sum", last_sum},
                     {"bytes", static_cast<long long>(count) * 8},
                     {"fresh", statistics_json(fresh)},
                     {"again", statistics_json(again)}});
  }
  std::cout << nlohmann::json{{"kind", "fresh-sum"}, {"threads", threads}, {"sizes", sizes}}.dump(2)
            << '\n';
  return 0;
}
