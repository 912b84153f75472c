#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace report {

// The programs print seconds with six decimals: 1 µs is the finest step a
// printed time resolves, and no table shows a digit below it.
inline constexpr double kPrintedResolutionSeconds = 1e-6;

enum class TimeUnit { s, ms, us };

// "s", "ms", "µs".
std::string_view unit_name(TimeUnit unit);

// Seconds in one of `unit`: 1, 1e-3, 1e-6.
double seconds_per_unit(TimeUnit unit);

// The unit for a magnitude: s from 1 s, ms from 1 ms, µs below.
TimeUnit unit_for(double seconds);

// A column of times in one unit, chosen for its values, named in its header.
struct TimeColumn {
  TimeUnit unit = TimeUnit::s;
  double resolution_seconds = kPrintedResolutionSeconds;

  // "median ms" of "median".
  std::string header(std::string_view name) const;
  // The value in the column's unit to three significant figures, and never
  // a decimal below the resolution: "73.9", "8.78", "0.252"; whole
  // microseconds at 1 µs ("319", "3"). Rounds to the resolution first, so
  // a median of two printed times that falls between steps shows one step.
  std::string cell(double seconds) const;
};

// The decimals that show `value` to three significant figures, at most
// `finest` and never fewer than 0 (a value of 1000 or more keeps its whole
// digits); 0 for 0.
int significant_decimals(double value, int finest);

// The unit of the column's median magnitude (µs for an empty column).
TimeColumn time_column(const std::vector<double>& seconds,
                       double resolution_seconds = kPrintedResolutionSeconds);

// One time on its own, unit named: "3 µs", "11.919 ms", "1.512345 s".
std::string time_text(double seconds, double resolution_seconds = kPrintedResolutionSeconds);

// A duration as a clock reads: "1:05" or "12:03:09".
std::string clock_text(double seconds);

// "none", "10^8", "1.2 x 10^9", "2.08 x 10^10": three significant digits at
// most, trailing zeros dropped.
std::string values_text(std::int64_t values);

}  // namespace report
