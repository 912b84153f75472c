#include "limits-core.hpp"

#include <algorithm>
#include <cstdlib>

#include "bench-common.hpp"

namespace {

// Cache-line alignment, and aligned_alloc wants a size that is a multiple
// of it.
constexpr std::size_t kAlignment = 64;

double* allocate_aligned(std::size_t elements) {
  std::size_t bytes = elements * sizeof(double);
  bytes = (bytes + kAlignment - 1) / kAlignment * kAlignment;
  if (bytes == 0) {
    bytes = kAlignment;
  }
  return static_cast<double*>(std::aligned_alloc(kAlignment, bytes));
}

}  // namespace

std::optional<BandwidthResult> measure_bandwidth(int threads, std::uint64_t bytes,
                                                 int repetitions) {
  const std::size_t elements = static_cast<std::size_t>(bytes / sizeof(double));
  double* values = allocate_aligned(elements);
  if (values == nullptr) {
    return std::nullopt;
  }
  BandwidthResult result{};
  result.elements = elements;
  result.bytes = static_cast<std::uint64_t>(elements) * sizeof(double);
  result.threads = first_touch_fill(values, elements, threads);
  result.reference_sum = sequential_reference_sum(values, elements);
  result.relative_tolerance = sum_relative_tolerance(elements);

  // The warm-up pass brings the team up and the page tables in; STREAM
  // likewise never counts its first pass.
  double sum = team_bandwidth_sum(values, elements, threads);
  bool validated = within_relative_tolerance(sum, result.reference_sum, result.relative_tolerance);
  for (int r = 0; r < repetitions; ++r) {
    const timespec start = monotonic_now();
    sum = team_bandwidth_sum(values, elements, threads);
    const timespec end = monotonic_now();
    result.samples_seconds.push_back(elapsed_seconds(start, end));
    validated = validated &&
                within_relative_tolerance(sum, result.reference_sum, result.relative_tolerance);
  }
  std::free(values);

  result.sum = sum;
  result.validated = validated;
  result.best_seconds = result.samples_seconds.empty()
                            ? 0.0
                            : *std::min_element(result.samples_seconds.begin(),
                                                result.samples_seconds.end());
  result.gb_per_s = gb_per_s(result.bytes, result.best_seconds);
  return result;
}
