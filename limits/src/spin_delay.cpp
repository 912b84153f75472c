#include "limits-core.hpp"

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
