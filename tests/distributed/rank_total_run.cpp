/*
 * Checks a captured transcript of one rank-total run and returns its faults as text; an empty list
 * means the run passed. Each line is split into its tag and text, then filed under its rank, with
 * lines that break a tagging rule reported on the way. The final check starts from those faults
 * and adds its own on line counts and wording, so one bad line can appear in several faults.
 */
#include "rank_total_run.hpp"

#include <regex>

#include "suite/programs.hpp"

std::optional<TaggedLine> parse_tagged_line(const std::string& line) {
  // Built once, on the first call. The whole line must match, so text ahead of the tag makes it
  // untagged.
  static const std::regex tagged(R"(\[([0-9]+),([0-9]+)\]<(stdout|stderr)>:(.*))");
  std::smatch m;
  if (!std::regex_match(line, m, tagged)) {
    return std::nullopt;
  }
  return TaggedLine{std::stoi(m[1].str()), std::stoi(m[2].str()), m[3].str(), m[4].str()};
}

RankLines lines_by_rank(const std::vector<std::string>& lines, int world_size) {
  RankLines result;
  std::optional<int> job;
  for (const auto& line : lines) {
    const std::optional<TaggedLine> tagged = parse_tagged_line(line);
    if (!tagged) {
      result.faults.push_back("line without a rank tag: \"" + line + "\"");
      continue;
    }
    if (tagged->stream != "stdout") {
      result.faults.push_back("line on " + tagged->stream + ": \"" + line + "\"");
      continue;
    }
    if (!job) {
      job = tagged->job;
    } else if (tagged->job != *job) {
      // The first stdout line sets the job. A line of another job is reported but still filed, so
      // its rank's count stays right.
      result.faults.push_back("lines of two jobs, " + std::to_string(*job) + " and " +
                              std::to_string(tagged->job));
    }
    // The pattern admits digits alone, so a rank cannot be negative and the upper bound is enough.
    if (tagged->rank >= world_size) {
      result.faults.push_back("rank " + std::to_string(tagged->rank) + " outside a world of " +
                              std::to_string(world_size));
      continue;
    }
    result.by_rank[tagged->rank].push_back(tagged->text);
  }
  return result;
}

std::vector<std::string> check_rank_total_run(const std::vector<std::string>& lines,
                                              int world_size) {
  RankLines ranks = lines_by_rank(lines, world_size);
  std::vector<std::string> faults = ranks.faults;
  if (lines.size() != 2 * static_cast<std::size_t>(world_size)) {
    faults.push_back(std::to_string(lines.size()) + " lines from a world of " +
                     std::to_string(world_size));
  }

  const std::string fixed = "-?[0-9]+\\.[0-9]{6}";
  for (int rank = 0; rank < world_size; ++rank) {
    // Indexing creates an empty list for a silent rank, which is then reported as having 0 lines.
    const std::vector<std::string>& own = ranks.by_rank[rank];
    const std::string who = "rank " + std::to_string(rank) + ": ";
    if (own.size() != 2) {
      faults.push_back(who + std::to_string(own.size()) + " lines, not 2");
      continue;
    }
    const std::string computation =
        "Computation Time\\[" + std::to_string(rank) + "\\]: " + fixed + " seconds";
    if (!std::regex_match(own[0], std::regex(computation))) {
      faults.push_back(who + "first line is not its computation line: \"" + own[0] + "\"");
    }
    const std::string second =
        rank == 0 ? "Total Sum: " + std::to_string(suite::expected_rank_total(world_size))
                  : "Communication Time\\[" + std::to_string(rank) + "\\]: " + fixed + " seconds";
    if (!std::regex_match(own[1], std::regex(second))) {
      faults.push_back(who + "second line is not /" + second + "/: \"" + own[1] + "\"");
    }
  }
  return faults;
}
