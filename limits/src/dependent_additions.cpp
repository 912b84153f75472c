#include "limits-core.hpp"

// Built with the suite's exact floating-point flags: without reassociation
// the compiler can neither split this chain nor fold it into a product, so
// every addition waits for the one before.
double dependent_additions(double start, double addend, std::int64_t additions) {
  double x = start;
  for (std::int64_t i = 0; i < additions; ++i) {
    x += addend;
  }
  return x;
}
