#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "report/records/run_record.hpp"

namespace report {

// How much of its children's captured output one run of bench-report keeps
// in its records, results.json and the journal. run_child already caps each
// stream of a child (ChildRequest::output_limit_bytes); this bounds what all
// of them add up to, so that a run of many failing children has files and a
// memory of a size known in advance (Settings::output_allowance_bytes in
// all).
//
// The first kFailuresKeptWhole failed runs keep their output whole, as far
// as the allowance reaches; every later one keeps the first kExcerptBytes of
// each stream, which holds the start of its message. A run that succeeded
// keeps what the files show of it (standard error, which a launcher may
// write) within the allowance as well, and none of its standard output:
// its samples hold what it printed. Standard error is kept before standard
// output, as it is where a message is most likely to be.
inline constexpr std::size_t kFailuresKeptWhole = 3;
inline constexpr std::uint64_t kExcerptBytes = 4096;

// What the run has kept and cut so far, over every child of it.
struct OutputTally {
  std::uint64_t kept_bytes = 0;
  std::uint64_t not_kept_bytes = 0;  // of captured output, cut by the allowance or to an excerpt
  std::size_t failures = 0;          // failed runs seen, kept whole or not
  std::vector<std::string> runs_cut;  // the label of each child whose output was cut
};

// Cuts `run`'s output to what the tally still allows under `allowance_bytes`
// (see above), records the cut in `run` (out_not_kept_bytes,
// err_not_kept_bytes) and adds it to `tally` under `label`.
void keep_output(OutputTally& tally, std::uint64_t allowance_bytes, ChildRun& run,
                 const std::string& label);

// One line for the report when output was cut, "" when none was: how many
// bytes of how many runs, the first of them, and the rule.
std::string output_cut_line(const OutputTally& tally, std::uint64_t allowance_bytes);

}  // namespace report
