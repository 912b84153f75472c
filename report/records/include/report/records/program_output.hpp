#pragma once

#include <cstddef>
#include <string>
#include <type_traits>
#include <variant>
#include <vector>

#include "suite/programs.hpp"

namespace report {

using suite::Program;

// One line of each kind the programs print, as typed values. A printed sum
// keeps its text too: "the same sum" means the same digits, and comparing
// the text avoids asking whether two parses of "%f" round alike.

struct SumLine {  // seq-sum and omp-sum
  double sum = 0.0;
  std::string sum_text;
  double seconds = 0.0;
};

struct StrongPassLine {  // sweep-fixed, one per thread count
  int threads = 0;
  double seconds = 0.0;
  double sum = 0.0;
  std::string sum_text;
};

struct WeakPassLine {  // sweep-grow, one per thread count
  int threads = 0;
  int size = 0;
  double seconds = 0.0;
  double result = 0.0;
  std::string result_text;
};

struct VisibilityLine {  // the before and after lines of both visibility programs
  int tid = 0;
  int value = 0;
};

struct BarrierLine {
  int tid = 0;
  double seconds = 0.0;
};

struct RankTimeLine {  // rank-total's computation and communication lines
  int rank = 0;
  double seconds = 0.0;
};

// What one run of each program printed, in the shape the program prints it.

struct SeqSumOutput {
  SumLine line;
};

struct OmpSumOutput {
  SumLine line;
};

struct SweepFixedOutput {
  int size = 0;  // of the size line
  std::vector<StrongPassLine> passes;
};

struct SweepGrowOutput {
  int per_thread_size = 0;  // of the header line
  std::vector<WeakPassLine> passes;
};

struct SyncVisibilityOutput {
  std::vector<VisibilityLine> before;
  std::vector<BarrierLine> barriers;
  std::vector<VisibilityLine> after;
  double execution_seconds = 0.0;
};

struct SoloVisibilityOutput {
  VisibilityLine before;
  VisibilityLine after;
  double execution_seconds = 0.0;
};

struct RankTotalOutput {
  std::vector<RankTimeLine> computation;
  std::vector<RankTimeLine> communication;
  std::vector<long long> totals;  // one expected; more is a fault validation reports
  int line_count = 0;
};

// One alternative per program, in the order of suite::Program: a visitor
// that misses a program's output does not compile.
using ProgramOutput = std::variant<SeqSumOutput, OmpSumOutput, SweepFixedOutput, SweepGrowOutput,
                                   SyncVisibilityOutput, SoloVisibilityOutput, RankTotalOutput>;

// What one run of `program` prints, as parsed.
template <Program program>
using OutputOf = std::variant_alternative_t<static_cast<std::size_t>(program), ProgramOutput>;

static_assert(std::variant_size_v<ProgramOutput> == suite::kPrograms.size());
static_assert(std::is_same_v<OutputOf<Program::seq_sum>, SeqSumOutput> &&
              std::is_same_v<OutputOf<Program::omp_sum>, OmpSumOutput> &&
              std::is_same_v<OutputOf<Program::sweep_fixed>, SweepFixedOutput> &&
              std::is_same_v<OutputOf<Program::sweep_grow>, SweepGrowOutput> &&
              std::is_same_v<OutputOf<Program::sync_visibility>, SyncVisibilityOutput> &&
              std::is_same_v<OutputOf<Program::solo_visibility>, SoloVisibilityOutput> &&
              std::is_same_v<OutputOf<Program::rank_total>, RankTotalOutput>);

// The std::visit idiom: one lambda per alternative in one visitor.
template <typename... Handlers>
struct overloaded : Handlers... {
  using Handlers::operator()...;
};
template <typename... Handlers>
overloaded(Handlers...) -> overloaded<Handlers...>;

}  // namespace report
