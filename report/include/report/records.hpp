#pragma once

#include <optional>
#include <string>
#include <variant>
#include <vector>

namespace report {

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

using ProgramOutput = std::variant<SeqSumOutput, OmpSumOutput, SweepFixedOutput, SweepGrowOutput,
                                   SyncVisibilityOutput, SoloVisibilityOutput, RankTotalOutput>;

}  // namespace report
