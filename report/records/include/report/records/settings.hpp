#pragma once

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "report/machine/interference.hpp"
#include "report/machine/slurm.hpp"
#include "report/records/program_output.hpp"

namespace report {

// The suite's seven programs in the order a run visits them.
std::vector<Program> all_programs();

// `--repetitions auto`: every measurement is repeated, from `start`
// repetitions on, until the 95 % interval of its median lies within
// +-target_width of the median, or until its step has used its budget: at
// most `max_repetitions` runs or `budget` of wall time over its runs.
struct AutoRepetitions {
  int start = 5;
  double target_width = 0.02;  // relative half-width, 0.02 = +-2 %
  int max_repetitions = 20;
  std::chrono::seconds budget{60};
};

// Of the children's captured output, what one run keeps in all by default
// (see keep_output).
inline constexpr std::uint64_t kDefaultOutputAllowanceBytes = std::uint64_t{64} << 20;

// What one invocation of bench-report measures and how.
struct Settings {
  std::vector<int> threads;  // team sizes of omp-sum and sync-visibility
  std::vector<int> ranks;    // world sizes of rank-total
  int repetitions = 5;
  // With --repetitions auto: `repetitions` is the rule's start, then more.
  std::optional<AutoRepetitions> auto_repetitions;
  // --budget: the whole run's wall time in seconds. resolve_settings fits
  // the repetitions and sweep-grow's team to it, and -r auto adds no round
  // that would pass it.
  std::optional<double> budget_seconds;
  std::vector<Program> programs = all_programs();
  bool pin = true;  // OMP_PROC_BIND=close, OMP_PLACES=cores
  // glibc's malloc asks for transparent huge pages (GLIBC_TUNABLES
  // glibc.malloc.hugetlb=1): the programs' fills fault 2 MiB pages instead of
  // 4 KiB ones, which shortens the untimed part of a run and leaves the
  // timed sums and their digits as they are.
  bool huge_pages = true;
  // The largest team of sweep-grow, whose last pass fills max x 10^7 values
  // and whose run fills max(max+1)/2 x 10^7 (1.2 x 10^9 at 15): by default
  // the cores, and never above the largest team size measured.
  int grow_max = 0;
  std::chrono::seconds timeout{300};  // per child
  // Bytes of the children's captured output the run keeps in all
  // (--keep-output).
  std::uint64_t output_allowance_bytes = kDefaultOutputAllowanceBytes;
  // The launcher's words; "-n P" is appended unless a word is "{ranks}",
  // which is replaced by P. Empty: Open MPI's mpirun with -np P,
  // --tag-output, and --oversubscribe when P exceeds the cores.
  std::vector<std::string> launcher;
  int cores = 1;  // physical cores, for the defaults and --oversubscribe
  std::filesystem::path bin_dir;
  // Run the machine-limit probes beside the suite (off with --no-limits);
  // `quick` asks them for their short form as well.
  bool measure_limits = true;
  bool quick = false;
  // Others' cores beside a run above which it is disturbed
  // (--disturbed-threshold); a disturbed run ends with
  // kDisturbedExitStatus when `require_quiet`.
  double disturbed_threshold_cores = kDisturbedThresholdCores;
  bool require_quiet = false;
  // The Slurm allocation bench-report runs in, which gave the defaults of
  // the counts and the launcher; empty outside one.
  std::optional<SlurmJob> slurm;

  bool measures(Program program) const;
};

// The maximum thread count of sweep-fixed: the largest team size measured.
int sweep_fixed_max(const Settings& settings);
// The maximum thread count of sweep-grow: grow_max, bounded by the largest
// team size measured and by the largest team whose pass fits an int (214).
int sweep_grow_max(const Settings& settings);

// "1,2,8".
std::string counts_text(const std::vector<int>& counts);

// results.json's "settings", as written and as compare reads them back.
struct SettingsRecord {
  std::vector<int> threads;
  std::vector<int> ranks;
  int repetitions = 0;
  std::vector<std::string> programs;
  int sweep_fixed_max = 0;
  int sweep_grow_max = 0;
  bool pin = true;
  long long timeout_seconds = 0;
  std::vector<std::string> launcher;  // empty: "default"
  std::string bin_dir;
  bool quick = false;  // --quick; false in files written before it was recorded
  double disturbed_threshold_cores = kDisturbedThresholdCores;
};
SettingsRecord record_of(const Settings& settings);

// One child process of the run: a program at one setting, one repetition.
struct Step {
  Program program = Program::seq_sum;
  int setting = 1;  // team size, sweep maximum or world size; 1 where none applies
  int repetition = 1;
};

// "omp-sum t=4", "rank-total P=2", "seq-sum": a program at a team or world
// size, where it has one.
std::string setting_label(Program program, int setting);

// "omp-sum t=4 rep 2", "rank-total P=2 rep 1", "seq-sum rep 1".
std::string run_label(Program program, int setting, int repetition);

// The run goes in rounds: every program at every setting once, then again,
// so that a slow drift of the machine (heat, other load) touches every
// measurement alike and an interrupted run has some of everything.
std::vector<Step> plan_steps(const Settings& settings);

}  // namespace report
