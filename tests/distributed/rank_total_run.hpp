#pragma once

// What one job of rank-total under `mpirun --tag-output` must print, read back
// from mpirun's standard output. The rules come back as a list of faults so
// that each one can be shown on a transcript made to break it, as well as on
// real runs.

#include <map>
#include <optional>
#include <string>
#include <vector>

// Open MPI's --tag-output prefixes every line that rank r of job j writes
// with "[j,r]<stdout>:" (or "<stderr>:"). A rank's lines keep their order;
// the lines of different ranks interleave in any order.
struct TaggedLine {
  int job = 0;
  int rank = 0;
  std::string stream;  // "stdout" or "stderr"
  std::string text;
};

std::optional<TaggedLine> parse_tagged_line(const std::string& line);

// Each rank's standard-output lines in the order it printed them, and a fault
// for every line that carries no tag, another stream's tag, a second job's
// tag or a rank outside 0 .. world_size-1.
struct RankLines {
  std::map<int, std::vector<std::string>> by_rank;
  std::vector<std::string> faults;
};
RankLines lines_by_rank(const std::vector<std::string>& lines, int world_size);

// The whole run of a world of `world_size` ranks: 2 * P lines; every rank's
// first line is its own "Computation Time[r]: %f seconds"; rank 0's second is
// "Total Sum: %lld" with the sum of 0 .. P * 1,000,000 - 1, every other rank's
// second is its own "Communication Time[r]: %f seconds"; nothing else.
std::vector<std::string> check_rank_total_run(const std::vector<std::string>& lines,
                                              int world_size);
