#pragma once

#include <cstdint>

#include "limits-core.hpp"

// Seconds for `inner_repetitions` constructs, each around spin_delay(delay),
// run by a team of `threads`.
using ConstructLoop = double (*)(std::int64_t inner_repetitions, int threads, int delay);

// The EPCC method for one construct at one team size (see measure_fork_join).
OverheadResult measure_overhead(ConstructLoop loop, int threads, int outer_repetitions,
                                double target_seconds);
