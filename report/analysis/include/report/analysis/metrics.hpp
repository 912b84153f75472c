#pragma once

#include <optional>

namespace report {

// The interval of a figure derived from medians, from the 95 % intervals of
// the medians it is derived from: every value the figure takes with its
// inputs anywhere inside their intervals.
struct Range {
  double low = 0.0;
  double high = 0.0;
  bool contains(double value) const { return low <= value && value <= high; }
  friend bool operator==(const Range&, const Range&) = default;
};

// The derived figures, each from two times of the same kind (the report
// passes medians over the repetitions).

// S = T(baseline) / T(p).
double speedup(double baseline_seconds, double seconds);

// E = S / p.
double efficiency(double speedup, int workers);

// Karp-Flatt experimentally determined serial fraction
// e = (1/S - 1/p) / (1 - 1/p); undefined for p = 1, where every program is
// all serial.
std::optional<double> karp_flatt(double speedup, int workers);

// Bytes summed per second: `values` doubles of 8 bytes each read once.
double bytes_per_second(long long values, double seconds);

// Weak-scaling efficiency T(1) / T(p) at a fixed amount of work per thread:
// 1 when p threads sum p times the data in the time one thread sums its share.
double weak_scaling_efficiency(double one_thread_seconds, double seconds);

// The intervals that follow: a ratio of times T(a)/T(b) (speed-up, weak
// efficiency) from [low_a / high_b, high_a / low_b]; E = S/p from S's; the
// Karp-Flatt fraction, which falls as S rises, from e(high S) to e(low S);
// bytes per second, which falls as the time rises, from the time's high to
// its low end. nullopt where an input has no interval or the figure none.
std::optional<Range> ratio_interval(const std::optional<Range>& numerator,
                                    const std::optional<Range>& denominator);
std::optional<Range> efficiency_interval(const std::optional<Range>& speedup, int workers);
std::optional<Range> karp_flatt_interval(const std::optional<Range>& speedup, int workers);
std::optional<Range> bytes_per_second_interval(long long values, const std::optional<Range>& seconds);

// A figure the noise leaves meaningless: an efficiency above 1 whose interval
// reaches down to 1, a fraction below 0 whose interval reaches up to 0.
bool above_one_within_noise(const std::optional<double>& figure, const std::optional<Range>& range);
bool below_zero_within_noise(const std::optional<double>& figure, const std::optional<Range>& range);

}  // namespace report
