/*
 * Judges each host's latest run against that host's earlier ones, and presents history rows as a
 * table and verdicts as lines of text. For each measurement of the latest run, judge_latest_runs
 * gathers the earlier medians and lets outside_history decide; judgement_lines then words the
 * results host by host. Rows must come oldest first, because their position, not their time stamp,
 * decides which run is the latest.
 */
#include "report/history/trend.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <cmath>
#include <map>

#include "report/render/units.hpp"
#include "suite/statistics.hpp"

namespace report {

namespace {

// The median distance from the median, which a single wild run hardly moves: for 1, 2, 4, 7, 20
// with median 4 the distances are 3, 2, 0, 3, 16 and the result is 3, as it would be with 200 in
// place of 20.
double median_absolute_deviation(const std::vector<double>& values, double median) {
  std::vector<double> deviations;
  deviations.reserve(values.size());
  for (const double value : values) {
    deviations.push_back(std::fabs(value - median));
  }
  return suite::median_of(std::move(deviations));
}

std::string measurement_text(const std::string& program, const std::string& quantity, int count) {
  return fmt::format("{} {} at {}", program, quantity, count);
}

std::string interval_text(const TrendRow& row) {
  if (!row.interval_low_seconds || !row.interval_high_seconds) {
    return "-";
  }
  return fmt::format("{} .. {}", time_text(*row.interval_low_seconds),
                     time_text(*row.interval_high_seconds));
}

}  // namespace

// Both tests must hold, and a faster run counts as much as a slower one. When the earlier medians
// are all equal their deviation is 0, so any difference passes the first test and the relative one
// alone keeps tiny changes from counting. The first comparison is strict, so a latest value equal
// to such a history is not outside.
bool outside_history(double latest, const std::vector<double>& earlier) {
  if (earlier.size() < kLeastHistoryRuns) {
    return false;
  }
  const double median = suite::median_of(earlier);
  const double distance = std::fabs(latest - median);
  return distance > kOutlierDeviations * median_absolute_deviation(earlier, median) &&
         distance >= kOutlierRelative * std::fabs(median);
}

// Hosts keep the order of their first row. A measurement that the host's latest run lacks gets no
// judgement, even if earlier runs have it.
std::vector<LatestJudgement> judge_latest_runs(const std::vector<TrendRow>& rows) {
  std::vector<std::string> hosts;
  std::map<std::string, std::string> latest_run;  // host -> run id of its last row
  for (const TrendRow& row : rows) {
    if (std::ranges::find(hosts, row.host) == hosts.end()) {
      hosts.push_back(row.host);
    }
    // Later rows overwrite earlier ones, which leaves the run id of the host's last row.
    latest_run[row.host] = row.run_id;
  }
  std::vector<LatestJudgement> judgements;
  for (const std::string& host : hosts) {
    for (const TrendRow& latest : rows) {
      if (latest.host != host || latest.run_id != latest_run[host]) {
        continue;
      }
      std::vector<double> earlier;
      for (const TrendRow& row : rows) {
        // Leaving out rows by run id keeps the latest run out of its own history. With runs a, b,
        // c of medians 1.0, 1.1, 2.0 for one measurement, c is judged against 1.0 and 1.1.
        if (row.host == host && row.run_id != latest.run_id && row.program == latest.program &&
            row.quantity == latest.quantity && row.threads_or_ranks == latest.threads_or_ranks) {
          earlier.push_back(row.median_seconds);
        }
      }
      LatestJudgement judgement{host, latest.run_id, latest.started_at, latest.program,
                                latest.quantity, latest.threads_or_ranks, latest.median_seconds,
                                earlier.size(), 0.0, 0.0, LatestVerdict::too_little_history};
      // The same limit as in outside_history, tested here as well because its false cannot tell a
      // short history from a run within it. Below the limit the history figures stay 0.0 and mean
      // nothing.
      if (earlier.size() >= kLeastHistoryRuns) {
        judgement.history_median_seconds = suite::median_of(earlier);
        judgement.history_mad_seconds =
            median_absolute_deviation(earlier, judgement.history_median_seconds);
        judgement.verdict = outside_history(latest.median_seconds, earlier)
                                ? LatestVerdict::outside
                                : LatestVerdict::within;
      }
      judgements.push_back(std::move(judgement));
    }
  }
  return judgements;
}

Table trend_table(const std::vector<TrendRow>& rows) {
  Table table;
  table.title = "History";
  table.columns = {{"started", Align::left}, {"host", Align::left},    {"state", Align::left},
                   {"program", Align::left}, {"quantity", Align::left}, {"t/P", Align::right},
                   {"median", Align::right}, {"95 % interval", Align::right},
                   {"reps", Align::right}};
  for (const TrendRow& row : rows) {
    table.rows.push_back({row.started_at, row.host, row.state, row.program, row.quantity,
                          std::to_string(row.threads_or_ranks), time_text(row.median_seconds),
                          interval_text(row), std::to_string(row.repetitions)});
  }
  if (rows.empty()) {
    table.notes.push_back("no run in the history matches");
  }
  return table;
}

// Expects the judgements of one host to concern one run, as judge_latest_runs gives them. Each
// host gets its outside lines first, then possibly a line for being within its history, then one
// for measurements with too little history.
std::vector<std::string> judgement_lines(const std::vector<LatestJudgement>& judgements) {
  std::vector<std::string> lines;
  std::vector<std::string> hosts;
  for (const LatestJudgement& j : judgements) {
    if (std::ranges::find(hosts, j.host) == hosts.end()) {
      hosts.push_back(j.host);
    }
  }
  for (const std::string& host : hosts) {
    std::size_t judged = 0;
    std::size_t too_little = 0;
    std::string started;
    bool any_outside = false;
    for (const LatestJudgement& j : judgements) {
      if (j.host != host) {
        continue;
      }
      started = j.started_at;
      if (j.verdict == LatestVerdict::too_little_history) {
        ++too_little;
        continue;
      }
      ++judged;
      if (j.verdict == LatestVerdict::outside) {
        any_outside = true;
        // A latest median of 1.2 against 1.0 gives 100 * (1.2 - 1) and prints as +20 %. A history
        // median of zero would divide by zero, so the change is then given as 0.
        const double change = j.history_median_seconds == 0.0
                                  ? 0.0
                                  : 100.0 * (j.latest_median_seconds / j.history_median_seconds - 1.0);
        lines.push_back(fmt::format(
            "{}: the latest run ({}) is outside its history for {}: median {} against {} "
            "({:+.0f} %, MAD {}) over {} earlier runs",
            host, j.started_at, measurement_text(j.program, j.quantity, j.threads_or_ranks),
            time_text(j.latest_median_seconds), time_text(j.history_median_seconds), change,
            time_text(j.history_mad_seconds), j.earlier_runs));
      }
    }
    // Needs at least one judged measurement, so a host with too little history throughout is not
    // reported as within it.
    if (judged > 0 && !any_outside) {
      lines.push_back(fmt::format("{}: the latest run ({}) is within its history", host, started));
    }
    // This can follow either kind of line above: with three measurements judged and two not, it
    // speaks of "2 measurements"; with none judged, of "any measurement".
    if (too_little > 0) {
      lines.push_back(fmt::format(
          "{}: too little history to judge {} of the latest run ({}): fewer than {} earlier runs",
          host,
          judged == 0 ? std::string("any measurement")
                      : fmt::format("{} measurement{}", too_little, too_little == 1 ? "" : "s"),
          started, kLeastHistoryRuns));
    }
  }
  return lines;
}

}  // namespace report
