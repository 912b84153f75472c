#pragma once

#include <cstddef>
#include <string>
#include <vector>

#include "report/history/history_db.hpp"
#include "report/render/tables.hpp"

namespace report {

// The latest run of a host stands out of its history when its median is
// more than kOutlierDeviations median absolute deviations from the median
// of that host's earlier runs AND at least kOutlierRelative of it away:
// the first keeps a quiet history's small wobble from counting, the second
// a history with no spread (MAD 0) from naming every change.
inline constexpr double kOutlierDeviations = 3.0;
inline constexpr double kOutlierRelative = 0.20;
// Fewer earlier runs than this leave the median and MAD of the history
// meaningless.
inline constexpr std::size_t kLeastHistoryRuns = 3;

enum class LatestVerdict { within, outside, too_little_history };

// One measurement of a host's latest run against the same measurement in
// that host's earlier runs.
struct LatestJudgement {
  std::string host;
  std::string run_id;
  std::string started_at;
  std::string program;
  std::string quantity;
  int threads_or_ranks = 1;
  double latest_median_seconds = 0.0;
  std::size_t earlier_runs = 0;
  double history_median_seconds = 0.0;  // 0 with too little history
  double history_mad_seconds = 0.0;
  LatestVerdict verdict = LatestVerdict::too_little_history;
};

// Whether `latest` lies outside the history `earlier` (at least
// kLeastHistoryRuns values) by the rule above.
bool outside_history(double latest, const std::vector<double>& earlier);

// Every measurement of each host's latest run in `rows` (oldest first),
// judged against the earlier rows of that host; hosts in the order of
// their first row.
std::vector<LatestJudgement> judge_latest_runs(const std::vector<TrendRow>& rows);

// The trend: one row per run and measurement, oldest first.
Table trend_table(const std::vector<TrendRow>& rows);

// One line per host: the measurements of its latest run that lie outside
// its history, or that it is within it, or that there is too little
// history to say.
std::vector<std::string> judgement_lines(const std::vector<LatestJudgement>& judgements);

}  // namespace report
