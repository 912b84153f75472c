#pragma once

// One chain of additions, left to right from 0.0: the printed digits depend
// on the order, so this loop must not be split, paired or vectorised.
// A count <= 0 gives 0.0; a single -0.0 gives +0.0 (0.0 + -0.0).
double sequential_sum(const double* values, int count);
