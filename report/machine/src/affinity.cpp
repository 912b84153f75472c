/*
 * Reads which CPUs the calling thread may run on and writes such a list as compact text. The
 * reader returns the ids in ascending order, which the formatter relies on to find runs.
 */
#include "report/machine/affinity.hpp"

#include <fmt/format.h>
#include <sched.h>

#include <cerrno>
#include <memory>

namespace report {

namespace {

struct CpuSetDeleter {
  void operator()(cpu_set_t* set) const { CPU_FREE(set); }
};

}  // namespace

std::vector<int> allowed_cpus() {
  // A fixed cpu_set_t holds 1024 CPUs; larger machines need a larger set,
  // which EINVAL asks for.
  for (int capacity = 1024; capacity <= (1 << 22); capacity *= 2) {
    const std::unique_ptr<cpu_set_t, CpuSetDeleter> set(CPU_ALLOC(capacity));
    if (!set) {
      return {};
    }
    // CPU_ALLOC rounds up to whole words, so the kernel and the _S macros need this size in bytes,
    // not the capacity in CPUs.
    const std::size_t bytes = CPU_ALLOC_SIZE(capacity);
    CPU_ZERO_S(bytes, set.get());
    if (sched_getaffinity(0, bytes, set.get()) == 0) {
      std::vector<int> cpus;
      for (int cpu = 0; cpu < capacity; ++cpu) {
        if (CPU_ISSET_S(cpu, bytes, set.get())) {
          cpus.push_back(cpu);
        }
      }
      return cpus;
    }
    if (errno != EINVAL) {
      return {};
    }
  }
  return {};
}

// {0, 1, 2, 5} becomes "0-2,5"; an empty list gives empty text.
std::string cpu_list_text(const std::vector<int>& cpus) {
  std::string text;
  for (std::size_t i = 0; i < cpus.size();) {
    std::size_t last = i;
    while (last + 1 < cpus.size() && cpus[last + 1] == cpus[last] + 1) {
      ++last;
    }
    text += text.empty() ? "" : ",";
    text += last == i ? fmt::format("{}", cpus[i]) : fmt::format("{}-{}", cpus[i], cpus[last]);
    i = last + 1;
  }
  return text;
}

}  // namespace report
