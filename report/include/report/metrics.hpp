#pragma once

#include <optional>

namespace report {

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

}  // namespace report
