#pragma once

#include <string>
#include <vector>

namespace report {

// The CPUs this process may run on (sched_getaffinity), in increasing
// order; empty when the kernel does not say. A cgroup, taskset or a batch
// system's allocation can make them fewer than the machine's.
std::vector<int> allowed_cpus();

// The kernel's list notation, ranges of consecutive CPUs joined:
// {0,1,2,3,8,10,11} gives "0-3,8,10-11"; no CPUs give "".
std::string cpu_list_text(const std::vector<int>& cpus);

}  // namespace report
