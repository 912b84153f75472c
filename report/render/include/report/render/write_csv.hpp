#pragma once

#include <array>
#include <cstddef>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "report/records/samples.hpp"

namespace report {

// One CSV line of `cells` in order, comma-separated, with its newline. No
// cell may hold a comma, a quote or a newline: the files' cells are fixed
// names, words and printed numbers.
std::string csv_line(std::span<const std::string> cells);

// A number as the files print it: the shortest text that reads back to the
// same double; empty for none.
std::string csv_number(const std::optional<double>& value);

// results.csv: one tidy row per raw sample, appended and flushed as each run
// ends, so that a run that is interrupted or crashes keeps what it measured.
// The columns, in order: the sample as schema 1 wrote it (program, setting,
// repetition, quantity, index, seconds, value; setting and index mean what
// the program makes them mean), the run's interference (empty where not
// known), then where the sample comes from in columns of one meaning each
// (threads, ranks, thread_id, rank, pass; empty where they do not apply):
//   threads    the team that printed it: the run's for omp-sum and
//              sync-visibility, the pass's for the sweeps, 1 for seq-sum and
//              solo-visibility; none for rank-total;
//   ranks      rank-total's world size; none for the others;
//   thread_id  the thread of a sync-visibility barrier wait;
//   rank       the rank of a rank-total computation or communication time;
//   pass       the sweeps' pass, numbered by its team size (pass t runs t
//              threads).
// The first fourteen stay in place for the scripts that read them; setting
// and index are kept for one schema version only.
enum class SampleColumn {
  program,
  setting,
  repetition,
  quantity,
  index,
  seconds,
  value,
  others_cpu_seconds,
  others_cores,
  steal_cores,
  load_before,
  load_after,
  involuntary_switches,
  disturbed,
  threads,
  ranks,
  thread_id,
  rank,
  pass,
};
inline constexpr std::array<std::string_view, 19> kSampleColumns = {
    "program",     "setting",          "repetition",   "quantity",     "index",
    "seconds",     "value",            "others_cpu_seconds", "others_cores", "steal_cores",
    "load_before", "load_after",       "involuntary_switches", "disturbed", "threads",
    "ranks",       "thread_id",        "rank",         "pass"};
static_assert(kSampleColumns.size() == static_cast<std::size_t>(SampleColumn::pass) + 1);

std::string csv_header();
std::string csv_row(const Sample& sample);

// The rows of a run's samples, one line each.
std::string csv_rows(const std::vector<Sample>& samples);

}  // namespace report
