#pragma once

#include <array>
#include <optional>
#include <string_view>

namespace report {

// The seven programs of the suite, in the order a run visits them.
enum class Program {
  seq_sum,
  omp_sum,
  sweep_fixed,
  sweep_grow,
  sync_visibility,
  solo_visibility,
  rank_total,
};

inline constexpr std::array<Program, 7> kAllPrograms = {
    Program::seq_sum,         Program::omp_sum,         Program::sweep_fixed,
    Program::sweep_grow,      Program::sync_visibility, Program::solo_visibility,
    Program::rank_total,
};

// "seq-sum", "omp-sum", ...: the executable's name.
std::string_view program_name(Program program);

// The folder of the build tree that holds the executable: "sums", "sweeps",
// "visibility" or "distributed".
std::string_view program_family(Program program);

std::optional<Program> program_from_name(std::string_view name);

// What the setting of one run counts: a team size (OMP_NUM_THREADS), a world
// size (MPI ranks), or nothing (seq-sum and solo-visibility run as they are).
enum class SettingKind { none, threads, ranks };
SettingKind setting_kind(Program program);

}  // namespace report
