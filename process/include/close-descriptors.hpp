#pragma once

// Closing every inherited descriptor in a child between fork and exec, so
// that a descriptor some part of the parent opened without O_CLOEXEC cannot
// leak into the program the child becomes. Only async-signal-safe calls: no
// allocation, no locks.

enum class DescriptorSweep {
  close_range,   // one system call (Linux 5.9 and later)
  proc_listing,  // the numbers listed in /proc/self/fd
  every_number,  // every number below the descriptor limit
};

// Closes every descriptor numbered `first` or above except `keep` (pass -1
// to keep none) by the given means. False, with nothing closed, when those
// means are not available here (no close_range in this kernel, no /proc).
bool close_descriptors_from(int first, int keep, DescriptorSweep how);

// The same by the first means that works, in the order above.
void close_descriptors_from(int first, int keep);
