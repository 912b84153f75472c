#pragma once

// The tests' own account of the bandwidth probe's data, worked out in
// integers so that it is exact whatever order the probe adds in.

#include <cstddef>
#include <cstdint>

#include "limits-core.hpp"

// probe_value(i) * 2^20 as the integer it is meant to be.
inline std::uint64_t probe_units(std::uint64_t index) {
  return static_cast<std::uint64_t>(limits::probe_value(index) * 1048576.0);
}

// The exact sum of probe_value(0 .. count-1), taken in integers of 2^-20.
inline double exact_probe_sum(std::size_t count) {
  std::uint64_t units = 0;
  for (std::size_t i = 0; i < count; ++i) {
    units += probe_units(i);
  }
  return static_cast<double>(units) / 1048576.0;
}
