#pragma once

// Reading the report lines of sync-visibility and solo-visibility, and the
// rules a whole run of sync-visibility must keep. The rules come back as a
// list of faults, so a test can show each one on a transcript made to break
// it as well as on the programs' real output.

#include <algorithm>
#include <cstdint>
#include <limits>
#include <map>
#include <optional>
#include <regex>
#include <string>
#include <vector>

enum class VisibilityLineKind { before, barrier_wait, after, total };

struct VisibilityLine {
  VisibilityLineKind kind;
  int tid = 0;                    // before, barrier wait, after
  int value = 0;                  // before, after: A[9] as the thread read it
  std::int64_t microseconds = 0;  // barrier wait, total: the printed "%f", exactly
  bool negative = false;          // barrier wait, total: printed with a minus sign
};

// "%f" text ("-?digits.dddddd") as a whole number of microseconds, so two
// printed times compare without any floating-point rounding.
inline std::int64_t printed_microseconds(const std::string& fixed) {
  const std::size_t dot = fixed.find('.');
  const std::size_t digits_from = fixed[0] == '-' ? 1 : 0;
  const std::int64_t whole = std::stoll(fixed.substr(digits_from, dot - digits_from));
  const std::int64_t fraction = std::stoll(fixed.substr(dot + 1));
  return whole * 1'000'000 + fraction;
}

// One line without its '\n', matched whole against the four formats
// (trailing blank of the before and after lines included); nullopt for
// anything else.
inline std::optional<VisibilityLine> parse_visibility_line(const std::string& line) {
  static const std::regex before(R"(Before - The tid is (-?[0-9]+) and the array A\[9\] is (-?[0-9]+) )");
  static const std::regex after(R"(After - The tid is (-?[0-9]+) and the array A\[9\] is (-?[0-9]+) )");
  static const std::regex barrier(R"(Barrier time\[(-?[0-9]+)\] is (-?[0-9]+\.[0-9]{6}) seconds)");
  static const std::regex total(R"(Execution time is (-?[0-9]+\.[0-9]{6}) seconds)");
  std::smatch m;
  VisibilityLine parsed{};
  if (std::regex_match(line, m, before) || std::regex_match(line, m, after)) {
    parsed.kind = line[0] == 'B' ? VisibilityLineKind::before : VisibilityLineKind::after;
    parsed.tid = std::stoi(m[1].str());
    parsed.value = std::stoi(m[2].str());
    return parsed;
  }
  if (std::regex_match(line, m, barrier)) {
    parsed.kind = VisibilityLineKind::barrier_wait;
    parsed.tid = std::stoi(m[1].str());
    parsed.microseconds = printed_microseconds(m[2].str());
    parsed.negative = m[2].str()[0] == '-';
    return parsed;
  }
  if (std::regex_match(line, m, total)) {
    parsed.kind = VisibilityLineKind::total;
    parsed.microseconds = printed_microseconds(m[1].str());
    parsed.negative = m[1].str()[0] == '-';
    return parsed;
  }
  return std::nullopt;
}

struct SyncRunCheck {
  int team_size = 0;  // the number of before lines
  std::vector<std::string> faults;
};

// The rules one run of sync-visibility keeps, for a team of `expected_team`
// threads when the caller knows it and never more than `max_team`:
// - each line has one of the four formats, and the total line is the one last;
// - one before, one barrier wait and one after line for each tid 0 .. T-1;
// - every before line comes ahead of every barrier wait and after line, and
//   each thread's barrier wait line ahead of its own after line;
// - thread 0 reads 22 before the barrier (it loads before it stores), every
//   other thread 22 or 999, and every thread 999 after it;
// - no barrier time is negative, and the total, which spans the whole region,
//   is at least the longest barrier time. Both are rounded to the printed
//   microsecond on their own, so 1 us is allowed between them.
inline SyncRunCheck check_sync_run(const std::vector<std::string>& lines,
                                   std::optional<int> expected_team,
                                   int max_team = std::numeric_limits<int>::max()) {
  SyncRunCheck check;
  auto fault = [&check](const std::string& text) { check.faults.push_back(text); };

  std::vector<VisibilityLine> parsed;
  for (std::size_t i = 0; i < lines.size(); ++i) {
    const auto line = parse_visibility_line(lines[i]);
    if (!line) {
      fault("line " + std::to_string(i + 1) + " has no known format: \"" + lines[i] + "\"");
      continue;
    }
    parsed.push_back(*line);
  }
  if (!check.faults.empty()) {
    return check;
  }

  const auto is = [](VisibilityLineKind kind) {
    return [kind](const VisibilityLine& line) { return line.kind == kind; };
  };
  const auto totals = std::count_if(parsed.begin(), parsed.end(), is(VisibilityLineKind::total));
  if (totals != 1 || parsed.back().kind != VisibilityLineKind::total) {
    fault("expected one total line, last; found " + std::to_string(totals));
  }

  check.team_size = static_cast<int>(std::count_if(parsed.begin(), parsed.end(), is(VisibilityLineKind::before)));
  const int team = check.team_size;
  if (team < 1 || team > max_team) {
    fault("team of " + std::to_string(team) + " outside 1 .. " + std::to_string(max_team));
  }
  if (expected_team && team != *expected_team) {
    fault("team of " + std::to_string(team) + ", expected " + std::to_string(*expected_team));
  }

  // Position of each thread's line of each kind; a second one is a fault.
  std::map<int, std::size_t> before_at, barrier_at, after_at;
  std::int64_t longest_barrier_us = 0;
  std::optional<std::size_t> last_before, first_later;
  for (std::size_t i = 0; i < parsed.size(); ++i) {
    const VisibilityLine& line = parsed[i];
    const std::string who = "tid " + std::to_string(line.tid);
    if (line.kind == VisibilityLineKind::total) {
      continue;
    }
    if (line.tid < 0 || line.tid >= team) {
      fault(who + " outside the team of " + std::to_string(team));
    }
    auto& seen = line.kind == VisibilityLineKind::before         ? before_at
                 : line.kind == VisibilityLineKind::barrier_wait ? barrier_at
                                                                 : after_at;
    if (!seen.emplace(line.tid, i).second) {
      fault(who + " has a second line of one kind at line " + std::to_string(i + 1));
    }
    switch (line.kind) {
      case VisibilityLineKind::before:
        last_before = i;
        if (line.tid == 0 && line.value != 22) {
          fault("tid 0 read " + std::to_string(line.value) + " before the barrier, not 22");
        } else if (line.value != 22 && line.value != 999) {
          fault(who + " read " + std::to_string(line.value) + " before the barrier");
        }
        break;
      case VisibilityLineKind::barrier_wait:
        if (!first_later) first_later = i;
        if (line.negative) {
          fault(who + " has a negative barrier time");
        }
        longest_barrier_us = std::max(longest_barrier_us, line.microseconds);
        break;
      case VisibilityLineKind::after:
        if (!first_later) first_later = i;
        if (line.value != 999) {
          fault(who + " read " + std::to_string(line.value) + " after the barrier, not 999");
        }
        break;
      case VisibilityLineKind::total:
        break;
    }
  }
  if (last_before && first_later && *last_before > *first_later) {
    fault("a before line (line " + std::to_string(*last_before + 1) +
          ") follows a barrier wait or after line (line " + std::to_string(*first_later + 1) + ")");
  }
  for (int tid = 0; tid < team; ++tid) {
    const std::string who = "tid " + std::to_string(tid);
    for (const auto* seen : {&before_at, &barrier_at, &after_at}) {
      if (!seen->contains(tid)) {
        fault(who + " lacks " +
              std::string(seen == &before_at ? "a before" : seen == &barrier_at ? "a barrier wait" : "an after") +
              " line");
      }
    }
    if (barrier_at.contains(tid) && after_at.contains(tid) && barrier_at[tid] > after_at[tid]) {
      fault(who + " prints its after line ahead of its barrier wait line");
    }
  }
  const auto total_line = std::find_if(parsed.begin(), parsed.end(), is(VisibilityLineKind::total));
  if (total_line != parsed.end()) {
    const VisibilityLine& total = *total_line;
    if (total.negative) {
      fault("negative total time");
    } else if (total.microseconds + 1 < longest_barrier_us) {
      fault("total of " + std::to_string(total.microseconds) + " us is below the longest barrier time of " +
            std::to_string(longest_barrier_us) + " us");
    }
  }
  return check;
}
