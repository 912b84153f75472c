#include "limits-core.hpp"

#include <array>
#include <cstring>

// The read kernels of the bandwidth probe, one per vector width and stream
// count. This file alone is built for speed over order (see
// limits/CMakeLists.txt); no flag changes what any one addition computes:
// the reassociation is the one written here. Each wider variant is compiled
// for its instruction set by a target attribute and called only when the
// CPU reports that set, so the binary runs on any x86-64 (or, without the
// x86 variants, on any CPU at all).

namespace limits {

namespace {

// A vector of `Lanes` doubles in GCC's vector extension: its + is one
// element-wise addition, compiled for the instruction set of the function
// it is inlined into.
template <std::size_t Lanes>
using Vector [[gnu::vector_size(Lanes * sizeof(double))]] = double;

// The shared body of every variant: `Streams` contiguous segments of
// values[0 .. count-1], read side by side, each into `Accumulators`
// independent vector accumulators. Segment s is
// values[s * segment .. (s + 1) * segment - 1] with `segment` the largest multiple of
// Lanes * Accumulators elements that fits Streams times; the tail after the
// last segment is added to a scalar. Always inlined, so that its vector code is
// generated for the caller's target.
template <std::size_t Lanes, std::size_t Streams, std::size_t Accumulators>
[[gnu::always_inline]] inline double read_sum_body(const double* values, std::size_t count) {
  using V = Vector<Lanes>;
  constexpr std::size_t kStep = Lanes * Accumulators;
  const std::size_t segment = count / (Streams * kStep) * kStep;
  V accumulators[Streams][Accumulators] = {};
  for (std::size_t i = 0; i < segment; i += kStep) {
    for (std::size_t s = 0; s < Streams; ++s) {
      const double* at = values + s * segment + i;
      for (std::size_t a = 0; a < Accumulators; ++a) {
        V loaded;
        // An unaligned load: a thread's block starts wherever block_of puts it.
        std::memcpy(&loaded, at + a * Lanes, sizeof loaded);
        accumulators[s][a] += loaded;
      }
    }
  }
  double tail = 0.0;
  for (std::size_t i = Streams * segment; i < count; ++i) {
    tail += values[i];
  }
  V total = {};
  for (std::size_t s = 0; s < Streams; ++s) {
    for (std::size_t a = 0; a < Accumulators; ++a) {
      total += accumulators[s][a];
    }
  }
  double sum = tail;
  for (std::size_t lane = 0; lane < Lanes; ++lane) {
    sum += total[lane];
  }
  return sum;
}

// Eight vector accumulators in all per variant, split among its 2, 4 or 8
// streams: enough independent additions to cover an addition's latency at
// one load per cycle, few enough for the 16 vector registers of AVX2. One
// stream alone reads slower than two or more on the machines measured
// (the prefetchers follow several streams at once), so it is not offered.
#define LIMITS_READ_KERNEL(name, target_attribute, lanes, streams)                  \
  target_attribute double name(const double* values, std::size_t count) {          \
    return read_sum_body<lanes, streams, 8 / streams>(values, count);               \
  }

#define LIMITS_BASELINE

LIMITS_READ_KERNEL(read_sum_baseline_2, LIMITS_BASELINE, 2, 2)
LIMITS_READ_KERNEL(read_sum_baseline_4, LIMITS_BASELINE, 2, 4)
LIMITS_READ_KERNEL(read_sum_baseline_8, LIMITS_BASELINE, 2, 8)

#if defined(__x86_64__)
#define LIMITS_AVX2 __attribute__((target("avx2")))
#define LIMITS_AVX512 __attribute__((target("avx512f")))
LIMITS_READ_KERNEL(read_sum_avx2_2, LIMITS_AVX2, 4, 2)
LIMITS_READ_KERNEL(read_sum_avx2_4, LIMITS_AVX2, 4, 4)
LIMITS_READ_KERNEL(read_sum_avx2_8, LIMITS_AVX2, 4, 8)
LIMITS_READ_KERNEL(read_sum_avx512_2, LIMITS_AVX512, 8, 2)
LIMITS_READ_KERNEL(read_sum_avx512_4, LIMITS_AVX512, 8, 4)
LIMITS_READ_KERNEL(read_sum_avx512_8, LIMITS_AVX512, 8, 8)

bool has_avx2() { return __builtin_cpu_supports("avx2") != 0; }
bool has_avx512f() { return __builtin_cpu_supports("avx512f") != 0; }
#endif

bool always() { return true; }

struct KernelEntry {
  ReadKernel kernel;
  bool (*supported)();
};

// Widest first, so that where two variants tie the wider one is kept.
constexpr auto kKernels = std::to_array<KernelEntry>({
#if defined(__x86_64__)
    {{"avx512f x2", 8, 2, read_sum_avx512_2}, has_avx512f},
    {{"avx512f x4", 8, 4, read_sum_avx512_4}, has_avx512f},
    {{"avx512f x8", 8, 8, read_sum_avx512_8}, has_avx512f},
    {{"avx2 x2", 4, 2, read_sum_avx2_2}, has_avx2},
    {{"avx2 x4", 4, 4, read_sum_avx2_4}, has_avx2},
    {{"avx2 x8", 4, 8, read_sum_avx2_8}, has_avx2},
#endif
    {{"baseline x2", 2, 2, read_sum_baseline_2}, always},
    {{"baseline x4", 2, 4, read_sum_baseline_4}, always},
    {{"baseline x8", 2, 8, read_sum_baseline_8}, always},
});

}  // namespace

std::vector<ReadKernel> read_kernels() {
  std::vector<ReadKernel> kernels;
  for (const KernelEntry& entry : kKernels) {
    if (entry.supported()) {
      kernels.push_back(entry.kernel);
    }
  }
  return kernels;
}

}  // namespace limits
