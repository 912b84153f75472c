#include "limits-core.hpp"

// The dependent chains the probes time, in a unit of their own: a caller
// sees only an opaque call, which the compiler can neither fold nor move
// across the clock readings around it. Built with the suite's exact
// floating-point flags: without reassociation a chain can be neither split
// nor turned into a product, so every addition waits for the one before.

namespace limits {

double dependent_additions(double start, double addend, std::int64_t additions) {
  double x = start;
  for (std::int64_t i = 0; i < additions; ++i) {
    x += addend;
  }
  return x;
}

double spin_delay(int iterations) {
  double x = 0.0;
  for (int i = 0; i < iterations; ++i) {
    x += 1.0;
    // An empty statement that claims to read and write x in memory: the
    // loop can be neither folded nor dropped, even when inlined.
    __asm__ __volatile__("" : "+m"(x));
  }
  return x;
}

}  // namespace limits
