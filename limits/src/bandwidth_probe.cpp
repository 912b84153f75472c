#include "limits-core.hpp"

#include <omp.h>

#include <algorithm>
#include <cstdlib>
#include <string>
#include <utility>
#include <vector>

#include "bench-common.hpp"

namespace limits {

namespace {

// Cache-line alignment, and aligned_alloc wants a size that is a multiple
// of it.
constexpr std::size_t kAlignment = 64;

bench::HeapArray<double> allocate_aligned(std::size_t elements) {
  std::size_t bytes = elements * sizeof(double);
  bytes = (bytes + kAlignment - 1) / kAlignment * kAlignment;
  if (bytes == 0) {
    bytes = kAlignment;
  }
  return bench::HeapArray<double>(static_cast<double*>(std::aligned_alloc(kAlignment, bytes)));
}

}  // namespace

double probe_value(std::uint64_t index) {
  // The splitmix64 finaliser spreads consecutive indices over all 64 bits;
  // the top 20 bits are kept.
  std::uint64_t h = index + 0x9e3779b97f4a7c15ull;
  h = (h ^ (h >> 30)) * 0xbf58476d1ce4e5b9ull;
  h = (h ^ (h >> 27)) * 0x94d049bb133111ebull;
  h ^= h >> 31;
  // A division by a power of two is exact.
  return static_cast<double>(h >> 44) / 1048576.0;
}

int first_touch_fill(double* values, std::size_t count, int threads) {
  int team_size = 1;
#pragma omp parallel num_threads(threads) default(none) shared(values, count, team_size)
  {
    const int team = omp_get_num_threads();
    const int thread = omp_get_thread_num();
    const bench::Block<std::size_t> block = bench::block_of(count, team, thread);
    const std::size_t end = block.first + block.size;
    for (std::size_t i = block.first; i < end; ++i) {
      values[i] = probe_value(i);
    }
    if (thread == 0) {
      team_size = team;
    }
  }
  return team_size;
}

double team_read_sum(const ReadKernel& kernel, const double* values, std::size_t count,
                     int threads) {
  if (threads < 1) {
    threads = 1;
  }
  // One slot per thread, written once at the end of its block, so sharing
  // the cache line costs nothing measurable.
  std::vector<double> partials(static_cast<std::size_t>(threads), 0.0);
  int team_size = 1;
  const auto sum = kernel.sum;
#pragma omp parallel num_threads(threads) default(none) shared(values, count, partials, team_size, sum)
  {
    const int team = omp_get_num_threads();
    const int thread = omp_get_thread_num();
    const bench::Block<std::size_t> block = bench::block_of(count, team, thread);
    partials[static_cast<std::size_t>(thread)] = sum(values + block.first, block.size);
    if (thread == 0) {
      team_size = team;
    }
  }
  double total = 0.0;
  for (int thread = 0; thread < team_size; ++thread) {
    total += partials[static_cast<std::size_t>(thread)];
  }
  return total;
}

namespace {

// Timed sums of each read kernel before the trials: enough to rank kernels
// that differ by more than the noise of one sum, few enough to keep the
// selection short beside the trials.
constexpr int kSelectionSums = 2;

// Seconds of one team sum by `kernel`; `validated` turns false when the sum
// leaves the tolerance of the reference.
double timed_team_sum(const ReadKernel& kernel, const double* values, BandwidthResult& result,
                      int threads, bool& validated) {
  const timespec start = bench::monotonic_now();
  const double sum = team_read_sum(kernel, values, result.elements, threads);
  const timespec end = bench::monotonic_now();
  result.sum = sum;
  validated = validated &&
              within_relative_tolerance(sum, result.reference_sum, result.relative_tolerance);
  return bench::elapsed_seconds(start, end);
}

// Trials by `plan` of the one-stream kernel over `result`'s array; each sum
// is validated as the others are.
OneStreamRead one_stream_read(const double* values, BandwidthResult& result, int threads,
                              const TrialPlan& plan, bool& validated) {
  const ReadKernel one_stream = one_stream_kernel();
  const TrialSeries series = run_trials(
      [&] { return timed_team_sum(one_stream, values, result, threads, validated); }, plan);
  OneStreamRead read;
  read.kernel = one_stream.name;
  read.samples_seconds = series.seconds;
  read.trials = trial_count(series);
  read.best_seconds = series.seconds[series.best];
  read.gb_per_s = gb_per_s(result.bytes, read.best_seconds);
  return read;
}

}  // namespace

std::optional<BandwidthResult> measure_bandwidth(int threads, std::uint64_t bytes,
                                                 const TrialPlan& plan) {
  const std::size_t elements = static_cast<std::size_t>(bytes / sizeof(double));
  const bench::HeapArray<double> array = allocate_aligned(elements);
  if (!array) {
    return std::nullopt;
  }
  double* const values = array.get();
  BandwidthResult result{};
  result.elements = elements;
  result.bytes = static_cast<std::uint64_t>(elements) * sizeof(double);
  result.threads = first_touch_fill(values, elements, threads);
  result.reference_sum = bench::sequential_sum(values, elements);
  result.relative_tolerance = sum_relative_tolerance(elements);

  const std::vector<ReadKernel> kernels = read_kernels();
  // The warm-up pass brings the team up and the page tables in; STREAM
  // likewise never counts its first pass.
  bool validated = true;
  timed_team_sum(kernels.front(), values, result, threads, validated);

  // The selection: the kernel with the best sum runs the trials. Kernels
  // come widest first and a later one must be strictly faster to win.
  std::size_t chosen = 0;
  for (std::size_t k = 0; k < kernels.size(); ++k) {
    KernelBest best{kernels[k].name, 0.0, 0.0};
    for (int s = 0; s < kSelectionSums; ++s) {
      const double seconds = timed_team_sum(kernels[k], values, result, threads, validated);
      best.best_seconds = s == 0 ? seconds : std::min(best.best_seconds, seconds);
    }
    best.gb_per_s = gb_per_s(result.bytes, best.best_seconds);
    result.kernels.push_back(best);
    if (best.best_seconds < result.kernels[chosen].best_seconds) {
      chosen = k;
    }
  }
  result.kernel = kernels[chosen].name;

  const TrialSeries series = run_trials(
      [&] { return timed_team_sum(kernels[chosen], values, result, threads, validated); }, plan);

  result.samples_seconds = series.seconds;
  result.trials = trial_count(series);
  result.best_seconds = series.seconds[series.best];
  result.gb_per_s = gb_per_s(result.bytes, result.best_seconds);

  // The one-stream read of the same array, warm from the trials above, by
  // the same plan; it leaves result.sum at its last sum.
  result.one_stream = one_stream_read(values, result, threads, plan, validated);
  result.validated = validated;
  return result;
}

std::optional<std::vector<BandwidthResult>> measure_bandwidth_canary(
    const std::vector<int>& teams, std::uint64_t bytes, int trials) {
  std::vector<BandwidthResult> results;
  if (teams.empty()) {
    return results;
  }
  const std::size_t elements = static_cast<std::size_t>(bytes / sizeof(double));
  const bench::HeapArray<double> array = allocate_aligned(elements);
  if (!array) {
    return std::nullopt;
  }
  double* const values = array.get();
  first_touch_fill(values, elements, *std::ranges::max_element(teams));
  const double reference_sum = bench::sequential_sum(values, elements);
  const double tolerance = sum_relative_tolerance(elements);

  // The widest vectors with the most streams: what a single thread needs
  // most to keep its loads in flight, and close to the best at any team.
  const std::vector<ReadKernel> kernels = read_kernels();
  const ReadKernel* kernel = &kernels.front();
  for (const ReadKernel& k : kernels) {
    if (k.lanes == kernels.front().lanes && k.streams > kernel->streams) {
      kernel = &k;
    }
  }
  TrialPlan plan;
  plan = with_exact_trials(plan, std::max(1, trials));
  for (const int threads : teams) {
    BandwidthResult result{};
    result.elements = elements;
    result.bytes = static_cast<std::uint64_t>(elements) * sizeof(double);
    result.threads = threads;
    result.reference_sum = reference_sum;
    result.relative_tolerance = tolerance;
    bool validated = true;
    timed_team_sum(*kernel, values, result, threads, validated);  // the team's warm-up
    const TrialSeries series = run_trials(
        [&] { return timed_team_sum(*kernel, values, result, threads, validated); }, plan);
    result.samples_seconds = series.seconds;
    result.trials = trial_count(series);
    result.validated = validated;
    result.best_seconds = series.seconds[series.best];
    result.gb_per_s = gb_per_s(result.bytes, result.best_seconds);
    result.kernel = kernel->name;
    result.kernels.push_back(KernelBest{kernel->name, result.best_seconds, result.gb_per_s});
    // What one stream per thread fetches in the same minute, as the sums read.
    result.one_stream = one_stream_read(values, result, threads, plan, validated);
    result.validated = validated;
    results.push_back(std::move(result));
  }
  return results;
}

}  // namespace limits
