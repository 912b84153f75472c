#include "limits-core.hpp"

#if defined(__x86_64__) || defined(__i386__)
#include <cpuid.h>
#include <x86intrin.h>
#endif

#if defined(__x86_64__) || defined(__i386__)

TickCounter tick_counter() {
  unsigned eax = 0, ebx = 0, ecx = 0, edx = 0;
  // Extended leaf 0x80000007, EDX bit 8: the TSC is invariant, ticking at
  // one constant rate in every P-, C- and T-state.
  if (__get_cpuid(0x80000007u, &eax, &ebx, &ecx, &edx) == 0) {
    return {false, "none: CPUID leaf 0x80000007 not available"};
  }
  if ((edx & (1u << 8)) == 0) {
    return {false, "none: TSC not invariant"};
  }
  return {true, "tsc"};
}

// No serialising instruction around it: the intervals measured are
// a tenth of a second and more, far beyond any reordering of a few
// instructions.
std::uint64_t read_ticks() {
  return __rdtsc();
}

#else

TickCounter tick_counter() {
  return {false, "none: no invariant tick counter on this architecture"};
}

std::uint64_t read_ticks() {
  return 0;
}

#endif
