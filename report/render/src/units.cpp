/*
 * Turns times and counts into short text for readers. A `TimeColumn` fixes one unit and one
 * resolution, so that the cells under a header can be compared; `time_column` picks the unit from
 * the values, and `cell` rounds to the resolution and then to about three significant figures.
 * `time_text` uses the same path for a single value.
 */
#include "report/render/units.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <cmath>
#include <string>

namespace report {

double seconds_per_unit(TimeUnit unit) {
  switch (unit) {
    case TimeUnit::s: return 1.0;
    case TimeUnit::ms: return 1e-3;
    case TimeUnit::us: break;
  }
  return 1e-6;
}

int significant_decimals(double value, int finest) {
  if (value == 0.0 || !std::isfinite(value)) {
    return 0;
  }
  // The decimals that leave three significant figures, counted after the
  // rounding they cause: 9.996 to two decimals is 10.00, which needs one.
  const auto decimals_for = [](double v) {
    // Two minus the power of ten: 123 needs 0 decimals, 0.0456 needs 4.
    return 2 - static_cast<int>(std::floor(std::log10(std::abs(v))));
  };
  int decimals = std::clamp(decimals_for(value), 0, finest);
  const double shown = std::round(value * std::pow(10.0, decimals)) / std::pow(10.0, decimals);
  // A value that rounds to zero has no logarithm to take and keeps the first count.
  if (shown != 0.0) {
    decimals = std::clamp(decimals_for(shown), 0, decimals);
  }
  return decimals;
}

std::string_view unit_name(TimeUnit unit) {
  switch (unit) {
    case TimeUnit::s: return "s";
    case TimeUnit::ms: return "ms";
    case TimeUnit::us: break;
  }
  return "µs";
}

// Goes by magnitude, so a negative difference gets the same unit as a positive one.
TimeUnit unit_for(double seconds) {
  const double magnitude = std::abs(seconds);
  if (magnitude >= 1.0) {
    return TimeUnit::s;
  }
  return magnitude >= 1e-3 ? TimeUnit::ms : TimeUnit::us;
}

std::string TimeColumn::header(std::string_view name) const {
  return fmt::format("{} {}", name, unit_name(unit));
}

std::string TimeColumn::cell(double seconds) const {
  const double scale = seconds_per_unit(unit);
  // The decimals at which the resolution is still visible: 1e-6 s in a column of ms gives 3. The
  // resolution has to be above 0.
  const int finest =
      std::max(0, static_cast<int>(std::lround(std::log10(scale / resolution_seconds))));
  // With a resolution of 1e-6, 0.0123456 s becomes 12.346 ms here and prints as "12.3".
  const double value = std::round(seconds / resolution_seconds) * resolution_seconds / scale;
  return fmt::format("{:.{}f}", value, significant_decimals(value, finest));
}

TimeColumn time_column(const std::vector<double>& seconds, double resolution_seconds) {
  // The middle magnitude, so that one outlier (a probe disturbed by other
  // load) does not put every other cell into a unit too large for it.
  std::vector<double> magnitudes;
  for (const double value : seconds) {
    magnitudes.push_back(std::abs(value));
  }
  if (magnitudes.empty()) {
    return TimeColumn{TimeUnit::us, resolution_seconds};
  }
  std::ranges::sort(magnitudes);
  const std::size_t middle = magnitudes.size() / 2;
  const double typical = magnitudes.size() % 2 == 1
                             ? magnitudes[middle]
                             : (magnitudes[middle - 1] + magnitudes[middle]) / 2.0;
  return TimeColumn{unit_for(typical), resolution_seconds};
}

std::string time_text(double seconds, double resolution_seconds) {
  // The unit of the value as shown, to three figures: 999.6 µs shows as
  // 1.00 ms, not as 1000 µs.
  const double shown = std::stod(fmt::format("{:.2e}", seconds));
  const TimeColumn column = time_column({shown}, resolution_seconds);
  return fmt::format("{} {}", column.cell(seconds), unit_name(column.unit));
}

std::string clock_text(double seconds) {
  // Rounds before splitting, so 59.6 gives "1:00" and not "0:60"; a negative time shows as "0:00".
  const long long whole = std::llround(std::max(0.0, seconds));
  if (whole >= 3600) {
    return fmt::format("{}:{:02}:{:02}", whole / 3600, whole / 60 % 60, whole % 60);
  }
  return fmt::format("{}:{:02}", whole / 60, whole % 60);
}

std::string values_text(std::int64_t values) {
  if (values <= 0) {
    return "none";
  }
  int exponent = 0;
  // Counts digits by whole division, which is exact where a floating logarithm could miss at a
  // power of ten.
  for (std::int64_t rest = values; rest >= 10; rest /= 10) {
    ++exponent;
  }
  const double mantissa = static_cast<double>(values) / std::pow(10.0, exponent);
  std::string digits = fmt::format("{:.2f}", mantissa);
  while (digits.back() == '0') {
    digits.pop_back();
  }
  if (digits.back() == '.') {
    digits.pop_back();
  }
  if (exponent == 0) {
    return digits;
  }
  const std::string power = exponent == 1 ? "10" : fmt::format("10^{}", exponent);
  // 1500000 gives "1.5 x 10^6", and 1000 gives just "10^3".
  return digits == "1" ? power : digits + " x " + power;
}

}  // namespace report
