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

double spin_delay(int iterations, double start) {
  double x = start;
  for (int i = 0; i < iterations; ++i) {
    x += 1.0;
    // An empty statement that claims to read and write x: the loop can be
    // neither folded nor dropped, even when inlined. It names a vector
    // register, not memory: a chain through memory leaves a store per
    // addition in the store buffer, which the barrier's atomic operations
    // then wait to drain, and that wait was counted as the barrier's cost
    // although the reference loop (no atomics) never paid it.
#if defined(__x86_64__) || defined(__i386__)
    __asm__ __volatile__("" : "+x"(x));
#elif defined(__aarch64__)
    __asm__ __volatile__("" : "+w"(x));
#else
    __asm__ __volatile__("" : "+m"(x));
#endif
  }
  return x;
}

}  // namespace limits
