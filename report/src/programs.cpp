/*
 * Maps the Program enum to its printed name, its family and the meaning of its step setting, and
 * maps a name back to the enum. The name switch is the one source of spelling, since the reverse
 * lookup compares against it rather than keeping a second table.
 */
#include "report/programs.hpp"

namespace report {

std::string_view program_name(Program program) {
  switch (program) {
    case Program::seq_sum: return "seq-sum";
    case Program::omp_sum: return "omp-sum";
    case Program::sweep_fixed: return "sweep-fixed";
    case Program::sweep_grow: return "sweep-grow";
    case Program::sync_visibility: return "sync-visibility";
    case Program::solo_visibility: return "solo-visibility";
    case Program::rank_total: return "rank-total";
  }
  return "?";
}

std::string_view program_family(Program program) {
  switch (program) {
    case Program::seq_sum:
    case Program::omp_sum: return "sums";
    case Program::sweep_fixed:
    case Program::sweep_grow: return "sweeps";
    case Program::sync_visibility:
    case Program::solo_visibility: return "visibility";
    case Program::rank_total: return "distributed";
  }
  return "?";
}

std::optional<Program> program_from_name(std::string_view name) {
  // A linear search over kAllPrograms, so a program missing from that list can't be found by name.
  for (const Program program : kAllPrograms) {
    if (program_name(program) == name) {
      return program;
    }
  }
  return std::nullopt;
}

SettingKind setting_kind(Program program) {
  switch (program) {
    case Program::seq_sum:
    case Program::solo_visibility: return SettingKind::none;
    case Program::rank_total: return SettingKind::ranks;
    // Covers omp_sum, sync_visibility and both sweeps; a new enumerator lands here too unless it
    // gets its own case.
    default: return SettingKind::threads;
  }
}

}  // namespace report
