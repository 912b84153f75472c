#pragma once

// The suite's seven programs as data: what each is called, where it is
// built, what one run's setting counts, which runtime it needs, how large
// its arrays are, the lines it prints and what they must say. The programs
// print with these very formats, the driver plans, runs, parses and
// validates from this table, and the tests read it, so a fact about a
// program is written here once.

#include <array>
#include <climits>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string_view>
#include <vector>

namespace suite {

// ---- Sizes ------------------------------------------------------------------

// Doubles summed by seq-sum, omp-sum and sweep-fixed: 800,000,000 bytes.
inline constexpr int kFixedSumValues = 100'000'000;

// Doubles per thread in sweep-grow: pass t sums t * kWeakValuesPerThread.
inline constexpr int kWeakValuesPerThread = 10'000'000;

// The largest team whose weak pass size still fits in an int:
// 214 * 10,000,000 = 2,140,000,000 <= 2,147,483,647 < 215 * 10,000,000.
inline constexpr int kLargestWeakTeam = INT_MAX / kWeakValuesPerThread;

// Consecutive ints in each rank's block of rank-total: 4,000,000 bytes.
inline constexpr int kRankBlockValues = 1'000'000;

// The largest world whose last element, P * 10^6 - 1, fits in an int:
// 2,146,999,999 for P = 2,147; rank 2,147 would reach 2,147,999,999.
inline constexpr int kLargestWorld =
    static_cast<int>((std::int64_t{INT_MAX} + 1) / kRankBlockValues);

// The largest team the driver plans: far past any machine's cores, and far
// below the counts at which an OpenMP runtime fails to start a team.
inline constexpr int kLargestTeam = 4096;

// ---- Expected results ------------------------------------------------------

// The element count of sweep-grow's pass for `threads` threads, or nullopt
// when it does not fit in an int (threads > 214) or threads < 1. The product
// is formed in 64 bits, so no thread count makes it wrap.
constexpr std::optional<int> weak_pass_size(int threads) {
  if (threads < 1) {
    return std::nullopt;
  }
  const std::int64_t count = std::int64_t{threads} * kWeakValuesPerThread;
  if (count > INT_MAX) {
    return std::nullopt;
  }
  return static_cast<int>(count);
}

// Whether rank-total can fill a world of `world_size` processes.
constexpr bool world_size_fits(int world_size) {
  return world_size >= 1 && world_size <= kLargestWorld;
}

// rank-total's total in a world of P: the sum of 0 .. P * 10^6 - 1,
// (P * 10^6)(P * 10^6 - 1) / 2, which fits in 64 bits for every world that
// fits.
constexpr std::int64_t expected_rank_total(int world_size) {
  const std::int64_t count = std::int64_t{world_size} * kRankBlockValues;
  return count * (count - 1) / 2;
}

// ---- Lines -----------------------------------------------------------------

// The programs' printf formats, each printed by one call. Odd spacing is
// part of the text: scripts parse it, so the size line's ')' and the blanks
// before some newlines stay.
namespace formats {
inline constexpr char sequential_sum[] = "Sequential sum: %f, Time: %f seconds\n";
inline constexpr char parallel_sum[] = "Parallel sum: %f, Time: %f seconds\n";
inline constexpr char strong_size[] = "Strong Scaling Size: %d)\n";
inline constexpr char strong_pass[] = "Threads: %d, Time: %f seconds, Sum: %f\n";
inline constexpr char weak_header[] = "Weak Scaling start size: %d \n";
inline constexpr char weak_pass[] = "Threads: %d, Size: %d, Time: %f seconds, Result: %f\n";
inline constexpr char weak_unsized[] =
    "Sweep stopped: %d threads need a pass of %lld elements, more than %d\n";
inline constexpr char before[] = "Before - The tid is %d and the array A[9] is %d \n";
inline constexpr char barrier[] = "Barrier time[%d] is %f seconds\n";
inline constexpr char after[] = "After - The tid is %d and the array A[9] is %d \n";
inline constexpr char execution[] = "Execution time is %f seconds\n";
inline constexpr char computation[] = "Computation Time[%d]: %f seconds\n";
inline constexpr char communication[] = "Communication Time[%d]: %f seconds\n";
inline constexpr char total_sum[] = "Total Sum: %lld\n";
inline constexpr char world_too_large[] =
    "World of %d processes is too large: rank-total supports at most %d\n";
// Printed with puts(), which adds the newline.
inline constexpr char allocation_failed[] = "Memory allocation failed!";
}  // namespace formats

// A format without its final newline: the text of one line as a reader of
// the output splits it.
constexpr std::string_view line_format(std::string_view format) {
  return format.ends_with('\n') ? format.substr(0, format.size() - 1) : format;
}

// The values a visibility program stores in A[9]: before, then thread 0's.
inline constexpr int kValueBefore = 22;
inline constexpr int kValueAfter = 999;

// ---- The table -------------------------------------------------------------

// The seven programs, in the order a run visits them.
enum class Program {
  seq_sum,
  omp_sum,
  sweep_fixed,
  sweep_grow,
  sync_visibility,
  solo_visibility,
  rank_total,
};

// What the setting of one run counts: a team size (OMP_NUM_THREADS), a world
// size (MPI ranks), or nothing (the program runs as it is).
enum class SettingKind { none, threads, ranks };

// The settings a run of the suite gives a program: once; once per team size
// asked for; once at the largest team size (a sweep runs every t up to its
// maximum itself); once at sweep-grow's own maximum; once per world size.
enum class RunsAt { once, each_team, largest_team, grow_maximum, each_world };

// Team sizes (and world sizes) a run measures when none are asked for: 1, 2, 4, ... below `max`,
// then `max` itself (just 1 for max <= 1).
inline std::vector<int> default_team_sizes(int max) {
  std::vector<int> sizes;
  for (int size = 1; size < max; size *= 2) {
    sizes.push_back(size);
  }
  sizes.push_back(max > 1 ? max : 1);
  return sizes;
}

struct ProgramInfo {
  Program program;
  std::string_view name;    // the executable
  std::string_view family;  // its folder in the source and build trees
  SettingKind setting;
  RunsAt runs_at;
  bool links_openmp;  // reads the OMP_* settings when it loads
  bool uses_mpi;      // started by an MPI launcher
  // Doubles one run fills at a setting (rand() draws, most of its wall time).
  std::int64_t (*values_filled)(int setting);
  // Seconds, roughly, that starting it costs besides its fill.
  double start_seconds;
};

namespace detail {
constexpr std::int64_t no_values(int) { return 0; }
constexpr std::int64_t fixed_values(int) { return kFixedSumValues; }
// Passes 1 .. max fill max(max + 1) / 2 * 10^7 values between them.
constexpr std::int64_t weak_sweep_values(int maximum) {
  return std::int64_t{maximum} * (maximum + 1) / 2 * kWeakValuesPerThread;
}
}  // namespace detail

inline constexpr std::array<ProgramInfo, 7> kPrograms{{
    {Program::seq_sum, "seq-sum", "sums", SettingKind::none, RunsAt::once, false, false,
     detail::fixed_values, 0.02},
    {Program::omp_sum, "omp-sum", "sums", SettingKind::threads, RunsAt::each_team, true, false,
     detail::fixed_values, 0.02},
    {Program::sweep_fixed, "sweep-fixed", "sweeps", SettingKind::threads, RunsAt::largest_team,
     true, false, detail::fixed_values, 0.02},
    {Program::sweep_grow, "sweep-grow", "sweeps", SettingKind::threads, RunsAt::grow_maximum, true,
     false, detail::weak_sweep_values, 0.02},
    {Program::sync_visibility, "sync-visibility", "visibility", SettingKind::threads,
     RunsAt::each_team, true, false, detail::no_values, 0.02},
    {Program::solo_visibility, "solo-visibility", "visibility", SettingKind::none, RunsAt::once,
     true, false, detail::no_values, 0.02},
    {Program::rank_total, "rank-total", "distributed", SettingKind::ranks, RunsAt::each_world,
     false, true, detail::no_values, 0.3},
}};

constexpr const ProgramInfo& info(Program program) {
  return kPrograms[static_cast<std::size_t>(program)];
}

constexpr std::string_view program_name(Program program) { return info(program).name; }

constexpr std::optional<Program> program_from_name(std::string_view name) {
  for (const ProgramInfo& row : kPrograms) {
    if (row.name == name) {
      return row.program;
    }
  }
  return std::nullopt;
}

// The table is indexed by the enumeration: row i describes Program(i).
static_assert([] {
  for (std::size_t i = 0; i < kPrograms.size(); ++i) {
    if (kPrograms[i].program != static_cast<Program>(i)) {
      return false;
    }
  }
  return true;
}());

}  // namespace suite
