#pragma once

// The rules one run of rank-total under `mpirun --tag-output` keeps, read
// from mpirun's standard output. The rules come back as a list of faults, so
// a test can show each one on a transcript made to break it as well as on
// real runs across the test hosts.

#include <cstdint>
#include <map>
#include <regex>
#include <string>
#include <vector>

// The sum of the integers 0 .. P * 1,000,000 - 1, which rank 0 prints as its
// total: (P * 10^6)(P * 10^6 - 1) / 2, exact in 64 bits for P up to 2,147.
inline std::int64_t expected_total(int world_size) {
  const std::int64_t count = std::int64_t{world_size} * 1'000'000;
  return count * (count - 1) / 2;
}

// mpirun --tag-output prefixes each line of rank r of job j with
// "[j,r]<stdout>:". The lines of one rank keep their order; across ranks
// they interleave in any order.
struct TaggedLine {
  int job = 0;
  int rank = 0;
  std::string text;
};

inline std::vector<TaggedLine> parse_tagged_lines(const std::vector<std::string>& lines,
                                                  std::vector<std::string>& faults) {
  static const std::regex tagged(R"(\[([0-9]+),([0-9]+)\]<stdout>:(.*))");
  std::vector<TaggedLine> parsed;
  for (const auto& line : lines) {
    std::smatch m;
    if (!std::regex_match(line, m, tagged)) {
      faults.push_back("line without a rank tag: \"" + line + "\"");
      continue;
    }
    parsed.push_back({std::stoi(m[1].str()), std::stoi(m[2].str()), m[3].str()});
  }
  return parsed;
}

// The rules for a world of `world_size` ranks:
// - every line carries a tag of one job and a rank 0 .. P-1;
// - each rank prints exactly two lines: first "Computation Time[r]: %f
//   seconds" with its own rank, then "Total Sum: %lld" on rank 0 (with
//   expected_total(P)) or "Communication Time[r]: %f seconds" on the others;
// - so the run has 2 * P lines.
inline std::vector<std::string> check_tagged_run(const std::vector<std::string>& lines,
                                                 int world_size) {
  std::vector<std::string> faults;
  const std::vector<TaggedLine> parsed = parse_tagged_lines(lines, faults);
  if (lines.size() != 2 * static_cast<std::size_t>(world_size)) {
    faults.push_back(std::to_string(lines.size()) + " lines for " + std::to_string(world_size) +
                     " ranks");
  }

  std::map<int, std::vector<std::string>> by_rank;
  for (const auto& line : parsed) {
    if (line.job != parsed.front().job) {
      faults.push_back("lines of two jobs: " + std::to_string(parsed.front().job) + " and " +
                       std::to_string(line.job));
    }
    if (line.rank >= world_size) {
      faults.push_back("rank " + std::to_string(line.rank) + " outside a world of " +
                       std::to_string(world_size));
      continue;
    }
    by_rank[line.rank].push_back(line.text);
  }

  const std::string fixed = "-?[0-9]+\\.[0-9]{6}";
  for (int rank = 0; rank < world_size; ++rank) {
    const std::vector<std::string>& own = by_rank[rank];
    const std::string who = "rank " + std::to_string(rank) + ": ";
    if (own.size() != 2) {
      faults.push_back(who + std::to_string(own.size()) + " lines");
      continue;
    }
    const std::regex computation("Computation Time\\[" + std::to_string(rank) + "\\]: " + fixed +
                                 " seconds");
    if (!std::regex_match(own[0], computation)) {
      faults.push_back(who + "first line is not its computation line: \"" + own[0] + "\"");
    }
    const std::string second_should_be =
        rank == 0 ? "Total Sum: " + std::to_string(expected_total(world_size))
                  : "Communication Time\\[" + std::to_string(rank) + "\\]: " + fixed + " seconds";
    if (!std::regex_match(own[1], std::regex(second_should_be))) {
      faults.push_back(who + "second line is not \"" + second_should_be + "\": \"" + own[1] + "\"");
    }
  }
  return faults;
}
