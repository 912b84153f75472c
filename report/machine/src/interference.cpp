/*
 * Estimates how much CPU time other work took while a child process ran. The texts of /proc/stat
 * and /proc/loadavg are parsed into a snapshot; from one taken before the child and one after, the
 * growth of the busy counters, less the child's own CPU time, is what others used. That time plus
 * steal is weighed against a limit that grows with wall time. Parsing is kept apart from reading,
 * so texts can be passed in directly, and one that does not parse leaves its part of the snapshot
 * empty.
 */
#include "report/machine/interference.hpp"

#include <fmt/format.h>
#include <unistd.h>

#include <charconv>
#include <fstream>
#include <sstream>

namespace report {

namespace {

std::vector<std::string_view> words_of(std::string_view line) {
  std::vector<std::string_view> words;
  std::size_t at = 0;
  while (at < line.size()) {
    const std::size_t begin = line.find_first_not_of(" \t", at);
    if (begin == std::string_view::npos) {
      break;
    }
    const std::size_t end = std::min(line.find_first_of(" \t", begin), line.size());
    words.push_back(line.substr(begin, end - begin));
    at = end;
  }
  return words;
}

// The whole word must be the number: "12x", an empty word and a value too large for the type all
// give nothing.
template <typename Number>
std::optional<Number> number_of(std::string_view word) {
  Number value{};
  const auto [end, error] = std::from_chars(word.data(), word.data() + word.size(), value);
  if (error != std::errc() || end != word.data() + word.size()) {
    return std::nullopt;
  }
  return value;
}

// Files in /proc report a size of 0, so the text is streamed to its end. An unreadable file gives
// empty text, which both parsers answer with nullopt.
std::string whole_file(const char* path) {
  std::ifstream file(path);
  std::stringstream text;
  text << file.rdbuf();
  return text.str();
}

// A counter's growth; nothing when it went backwards.
std::optional<std::uint64_t> growth(std::uint64_t before, std::uint64_t after) {
  if (after < before) {
    return std::nullopt;
  }
  return after - before;
}

// The counters busy() adds up, and steal, each grown or not.
bool any_went_backwards(const CpuTimes& before, const CpuTimes& after) {
  const std::uint64_t CpuTimes::*const busy_counters[] = {
      &CpuTimes::user, &CpuTimes::nice, &CpuTimes::system, &CpuTimes::irq, &CpuTimes::softirq};
  // Idle and iowait are not checked, as iowait may shrink on a healthy kernel.
  for (const auto counter : busy_counters) {
    if (!growth(before.*counter, after.*counter)) {
      return true;
    }
  }
  return before.steal && after.steal && !growth(*before.steal, *after.steal);
}

// Seven counters every kernel prints, and steal.
constexpr int kCountersRead = 8;

}  // namespace

std::optional<CpuTimes> parse_proc_stat(std::string_view text) {
  std::optional<CpuTimes> times;
  int cpu_lines = 0;
  std::size_t at = 0;
  while (at < text.size()) {
    const std::size_t end = std::min(text.find('\n', at), text.size());
    const auto words = words_of(text.substr(at, end - at));
    at = end + 1;
    if (words.empty()) {
      continue;
    }
    if (words[0] == "cpu" && !times) {
      if (words.size() < 8) {
        return std::nullopt;
      }
      std::uint64_t counters[8] = {};
      // Guest times after steal are ignored: the kernel already counts them in user and nice.
      const std::size_t read = std::min<std::size_t>(words.size() - 1, 8);
      for (std::size_t i = 0; i < read; ++i) {
        const auto value = number_of<std::uint64_t>(words[i + 1]);
        if (!value) {
          return std::nullopt;
        }
        counters[i] = *value;
      }
      times = CpuTimes{counters[0], counters[1], counters[2], counters[3], counters[4],
                       counters[5], counters[6], std::nullopt, 0};
      if (read == 8) {
        times->steal = counters[7];
      }
    } else if (words[0].starts_with("cpu") && number_of<int>(words[0].substr(3))) {
      // Counts lines such as "cpu7", whose rest is a number; the total later sets the rounding
      // allowance.
      ++cpu_lines;
    }
  }
  if (times) {
    times->cpu_lines = cpu_lines;
  }
  return times;
}

// "0.50 0.40 0.30 2/345 6789" gives the three averages, 2 runnable and 345 tasks; the fifth word
// is not read.
std::optional<LoadAverage> parse_loadavg(std::string_view text) {
  const auto words = words_of(text.substr(0, text.find('\n')));
  if (words.size() < 4) {
    return std::nullopt;
  }
  const auto one = number_of<double>(words[0]);
  const auto five = number_of<double>(words[1]);
  const auto fifteen = number_of<double>(words[2]);
  const auto slash = words[3].find('/');
  if (!one || !five || !fifteen || slash == std::string_view::npos) {
    return std::nullopt;
  }
  const auto runnable = number_of<int>(words[3].substr(0, slash));
  const auto tasks = number_of<int>(words[3].substr(slash + 1));
  if (!runnable || !tasks) {
    return std::nullopt;
  }
  return LoadAverage{*one, *five, *fifteen, *runnable, *tasks};
}

std::string load_text(const LoadAverage& load) {
  return fmt::format("{:.2f} {:.2f} {:.2f} (1, 5, 15 min; {} of {} tasks runnable)",
                     load.one_minute, load.five_minutes, load.fifteen_minutes, load.runnable,
                     load.tasks);
}

MachineSnapshot snapshot_of(std::string_view stat_text, std::string_view loadavg_text) {
  return MachineSnapshot{parse_proc_stat(stat_text), parse_loadavg(loadavg_text)};
}

MachineSnapshot read_machine_snapshot() {
  return snapshot_of(whole_file("/proc/stat"), whole_file("/proc/loadavg"));
}

double clock_ticks_per_second() {
  const long ticks = sysconf(_SC_CLK_TCK);
  return ticks > 0 ? static_cast<double>(ticks) : 100.0;
}

// With a threshold of 0.1 cores, 10 s of wall time and 0.16 s of resolution the limit is 1.16 s:
// 1.2 s of others and steal together is disturbed, 1.1 s is not.
bool is_disturbed(double others_cpu_seconds, double steal_seconds, double wall_seconds,
                  double resolution_seconds, double threshold_cores) {
  return others_cpu_seconds + steal_seconds > threshold_cores * wall_seconds + resolution_seconds;
}

Interference interference_between(const MachineSnapshot& before, const MachineSnapshot& after,
                                  const ChildCpu& child, double ticks_per_second,
                                  double threshold_cores) {
  Interference result;
  result.wall_seconds = child.wall_seconds;
  result.involuntary_context_switches = child.involuntary_context_switches;
  if (before.load) {
    result.load_before = before.load->one_minute;
  }
  if (after.load) {
    result.load_after = after.load->one_minute;
  }
  if (!before.cpu || !after.cpu) {
    return result;
  }
  const CpuTimes& b = *before.cpu;
  const CpuTimes& a = *after.cpu;
  // Must come before the subtractions below: the counters are unsigned, so a smaller later value
  // would wrap to a huge growth.
  if (any_went_backwards(b, a)) {
    result.counters_went_backwards = true;
    return result;
  }
  const auto seconds = [ticks_per_second](std::uint64_t ticks) {
    return static_cast<double>(ticks) / ticks_per_second;
  };
  const double busy_seconds = seconds(a.busy() - b.busy());
  // The child's time is measured apart from these ticks and can come out slightly larger, hence
  // the floor of 0.
  result.others_cpu_seconds = std::max(0.0, busy_seconds - child.cpu_seconds);
  if (b.steal && a.steal) {
    result.steal_seconds = seconds(*a.steal - *b.steal);
  }
  if (child.wall_seconds > 0.0) {
    result.others_cores = *result.others_cpu_seconds / child.wall_seconds;
    if (result.steal_seconds) {
      result.steal_cores = *result.steal_seconds / child.wall_seconds;
    }
  }
  // One tick for each CPU line and each counter read: 8 CPUs at 100 ticks per second allow (8 + 8)
  // / 100 = 0.16 s of rounding.
  result.resolution_seconds = seconds(static_cast<std::uint64_t>(a.cpu_lines + kCountersRead));
  result.disturbed = is_disturbed(*result.others_cpu_seconds, result.steal_seconds.value_or(0.0),
                                  child.wall_seconds, result.resolution_seconds, threshold_cores);
  return result;
}


}  // namespace report
