#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "report/machine/slurm.hpp"
#include "report/records/plan.hpp"
#include "report/records/settings.hpp"

namespace report {

// The run's options as the command line gave them, checked but with no
// default filled in: an empty list, an empty text or a nullopt was not
// given.
struct CommandLine {
  std::vector<int> threads;
  std::vector<int> ranks;
  std::optional<std::string> repetitions;  // a count or "auto"
  double target_percent = AutoRepetitions{}.target_width * 100.0;
  int max_repetitions = AutoRepetitions{}.max_repetitions;
  int repetition_budget_seconds = static_cast<int>(AutoRepetitions{}.budget.count());
  std::vector<std::string> only;
  bool quick = false;
  std::optional<int> grow_max;
  std::optional<std::string> launcher;  // split into words
  int timeout_seconds = static_cast<int>(Settings{}.timeout.count());
  // --keep-output, in MiB: the children's captured output the run keeps in all.
  int keep_output_mib = static_cast<int>(kDefaultOutputAllowanceBytes >> 20);
  std::string bin_dir;
  bool no_pin = false;
  bool no_huge_pages = false;
  bool no_limits = false;
  std::string budget;  // "10m"; empty without --budget
  double disturbed_threshold_cores = kDisturbedThresholdCores;
  bool require_quiet = false;
};

// What the defaults are read from besides the options.
struct MachineFacts {
  int usable_cores = 1;                 // usable_cores(): affinity and cgroup quota
  std::filesystem::path default_bin_dir;  // default_bin_dir()
  // calibrate_seconds_per_value() with the run's huge pages: what one value
  // filled costs here, which the plan's estimate and --budget scale by.
  double seconds_per_value = RunCost{}.seconds_per_value;
};

struct ResolvedSettings {
  Settings settings;
  RunCost cost;                          // the plan's rates: the fill and the probes' phase
  std::optional<double> budget_seconds;  // --budget, read
  std::string budget_choice;             // what --budget chose, "" without one
  std::string error;                     // why the options cannot run; "" when they can
};

// Every default of a run, decided once. In a Slurm job (SLURM_JOB_ID in
// `environment`) the allocation says how far to go: its CPUs for the teams,
// its tasks for the worlds (all of them even with --quick: the job was sized
// for them), srun to start the ranks. --quick means one repetition at teams
// 1 and the cores, worlds 1 and 2, sweep-grow to at most 4 threads.
// -r auto starts at the rule's first count. --budget then chooses the
// repetitions (at most those of -r) and sweep-grow's largest team (at most
// --grow-max) to fit, from the machine's fill rate. Explicit options always
// win over the defaults.
ResolvedSettings resolve_settings(const CommandLine& options, const Environment& environment,
                                  const MachineFacts& machine);

// The words of a --launcher text, split at blanks.
std::vector<std::string> words_of(const std::string& text);

}  // namespace report
