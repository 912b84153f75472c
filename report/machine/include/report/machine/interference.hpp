#pragma once

// What else the machine was doing while a child ran: the CPU time other
// processes used, the time a hypervisor gave to other guests (steal), the
// load average and how often the scheduler took a CPU away from the child.
// The readers take the text of /proc/stat and /proc/loadavg, so that the
// arithmetic is the same for the machine and for a test's stand-in text.

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

namespace report {

// Beside a measurement, other processes (and other guests of a hypervisor)
// using more than this share of a core on average mark it disturbed.
inline constexpr double kDisturbedThresholdCores = 0.5;

// The machine-wide counters of /proc/stat's "cpu" line, in clock ticks
// (USER_HZ). Steal is missing before Linux 2.6.11. Guest time is already
// inside user and nice, so it is not read.
struct CpuTimes {
  std::uint64_t user = 0;
  std::uint64_t nice = 0;
  std::uint64_t system = 0;
  std::uint64_t idle = 0;
  std::uint64_t iowait = 0;
  std::uint64_t irq = 0;
  std::uint64_t softirq = 0;
  std::optional<std::uint64_t> steal;
  int cpu_lines = 0;  // "cpuN" lines: the CPUs the counters add up

  // Ticks some process or interrupt ran: neither idle, waiting for I/O nor
  // stolen.
  std::uint64_t busy() const { return user + nice + system + irq + softirq; }
};

// The "cpu" line of /proc/stat's text; nothing when there is none or it has
// fewer than the seven counters every kernel since 2.6 prints.
std::optional<CpuTimes> parse_proc_stat(std::string_view text);

// /proc/loadavg: "0.52 0.58 0.59 2/1234 5678".
struct LoadAverage {
  double one_minute = 0.0;
  double five_minutes = 0.0;
  double fifteen_minutes = 0.0;
  int runnable = 0;  // scheduling entities runnable now, this reader included
  int tasks = 0;     // that exist
};

std::optional<LoadAverage> parse_loadavg(std::string_view text);

// "1.02 0.87 0.80 (1, 5, 15 min; 3 of 1234 tasks runnable)".
std::string load_text(const LoadAverage& load);

// Both files at one moment; one that cannot be read or parsed is absent.
struct MachineSnapshot {
  std::optional<CpuTimes> cpu;
  std::optional<LoadAverage> load;
};

MachineSnapshot snapshot_of(std::string_view stat_text, std::string_view loadavg_text);
// This machine's /proc/stat and /proc/loadavg now.
MachineSnapshot read_machine_snapshot();
// Taken just before a child starts and just after it is reaped.
using SnapshotReader = std::function<MachineSnapshot()>;

// sysconf(_SC_CLK_TCK): the unit of /proc/stat.
double clock_ticks_per_second();

// What one child saw of the rest of the machine. Absent figures could not be
// known: a file could not be read, or a counter went backwards (a CPU taken
// offline drops its counts from the totals; a 32-bit counter wraps).
struct Interference {
  double wall_seconds = 0.0;
  // Busy CPU time of the whole machine during the run minus the child's own
  // user and system time (wait4's rusage, its reaped descendants included),
  // never below 0: other processes, this driver itself and interrupts.
  std::optional<double> others_cpu_seconds;
  std::optional<double> others_cores;  // others_cpu_seconds / wall_seconds
  std::optional<double> steal_seconds;
  std::optional<double> steal_cores;
  // What the counters cannot tell apart: one tick per CPU (each CPU's state
  // is sampled once per tick) and one per counter (each is truncated to a
  // tick when printed). Zero when the counters were not read.
  double resolution_seconds = 0.0;
  bool counters_went_backwards = false;
  std::optional<double> load_before;  // one-minute load average
  std::optional<double> load_after;
  std::int64_t involuntary_context_switches = 0;  // ru_nivcsw of the child
  bool disturbed = false;
};

// The rule: others' CPU time and steal together exceed `threshold_cores`
// for the whole wall time by more than the counters' resolution, so that a
// sample is not called disturbed on rounding alone.
bool is_disturbed(double others_cpu_seconds, double steal_seconds, double wall_seconds,
                  double resolution_seconds, double threshold_cores);

struct ChildCpu {
  double wall_seconds = 0.0;
  double cpu_seconds = 0.0;  // user + system
  std::int64_t involuntary_context_switches = 0;
};

Interference interference_between(const MachineSnapshot& before, const MachineSnapshot& after,
                                  const ChildCpu& child, double ticks_per_second,
                                  double threshold_cores);

}  // namespace report
