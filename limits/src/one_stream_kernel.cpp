#include "limits-core.hpp"

// The one-stream read: what one thread fetches reading its block front to
// back with scalar loads, the access pattern of the suite's sums without
// their one chain of additions. This file is built without the vectoriser
// (see limits/CMakeLists.txt), so that the loads stay 8-byte loads of one
// sequential stream whatever the build type.

namespace limits {

namespace {

// Eight independent accumulators over consecutive elements: enough
// additions in flight to cover an addition's latency at two scalar loads
// per cycle, so that the loop runs at the speed of the stream's loads. Each
// accumulator takes every eighth element; they are added together at the
// end, then the tail after the last whole step.
constexpr std::size_t kAccumulators = 8;

double one_stream_sum(const double* values, std::size_t count) {
  double accumulators[kAccumulators] = {};
  const std::size_t whole = count / kAccumulators * kAccumulators;
  for (std::size_t i = 0; i < whole; i += kAccumulators) {
    for (std::size_t a = 0; a < kAccumulators; ++a) {
      accumulators[a] += values[i + a];
    }
  }
  double sum = 0.0;
  for (const double accumulator : accumulators) {
    sum += accumulator;
  }
  for (std::size_t i = whole; i < count; ++i) {
    sum += values[i];
  }
  return sum;
}

}  // namespace

ReadKernel one_stream_kernel() { return ReadKernel{"scalar x1", 1, 1, one_stream_sum}; }

}  // namespace limits
