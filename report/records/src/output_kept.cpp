/*
 * Limits how much of the children's captured output is kept, and words what was cut. keep_output
 * charges each run's streams to a shared tally, so what a stream may keep depends on the runs
 * filed before it. output_cut_line turns the same tally into the report's line, empty when nothing
 * was cut.
 */
#include "report/records/output_kept.hpp"

#include <fmt/format.h>

#include <algorithm>

namespace report {

namespace {

// Keeps at most `limit` bytes of `text` and returns how many it cut.
std::uint64_t cut_to(std::string& text, std::uint64_t limit) {
  if (text.size() <= limit) {
    return 0;
  }
  const std::uint64_t cut = text.size() - limit;
  text.resize(static_cast<std::size_t>(limit));
  text.shrink_to_fit();
  return cut;
}

// "64 MiB" for a whole number of MiB, else the bytes.
std::string allowance_text(std::uint64_t bytes) {
  constexpr std::uint64_t kMib = std::uint64_t{1} << 20;
  return bytes % kMib == 0 ? fmt::format("{} MiB", bytes / kMib) : fmt::format("{} bytes", bytes);
}

// The labels named on the report's line; the rest are counted.
constexpr std::size_t kRunsNamed = 3;

}  // namespace

void keep_output(OutputTally& tally, std::uint64_t allowance_bytes, ChildRun& run,
                 const std::string& label) {
  if (run.ok) {
    // Parsed into its samples; no file shows it.
    run.out.clear();
    run.out.shrink_to_fit();
  }
  // A run that is ok never raises the count, since && stops before the increment. The first
  // kFailuresKeptWhole failures are bounded by the allowance alone, later ones by kExcerptBytes
  // per stream as well.
  const bool excerpt = !run.ok && ++tally.failures > kFailuresKeptWhole;
  const auto keep = [&](std::string& text) {
    // The min keeps the unsigned subtraction from wrapping around: once kept_bytes reaches the
    // allowance, nothing is left.
    const std::uint64_t left = allowance_bytes - std::min(allowance_bytes, tally.kept_bytes);
    const std::uint64_t cut = cut_to(text, excerpt ? std::min(left, kExcerptBytes) : left);
    tally.kept_bytes += text.size();
    return cut;
  };
  // Standard error has first claim on the allowance: with 100 bytes left, 80 of err leave 20 for
  // out.
  run.err_not_kept_bytes = keep(run.err);
  run.out_not_kept_bytes = keep(run.out);
  const std::uint64_t cut = run.err_not_kept_bytes + run.out_not_kept_bytes;
  if (cut > 0) {
    tally.not_kept_bytes += cut;
    tally.runs_cut.push_back(label);
  }
}

std::string output_cut_line(const OutputTally& tally, std::uint64_t allowance_bytes) {
  if (tally.not_kept_bytes == 0) {
    return "";
  }
  const std::size_t runs = tally.runs_cut.size();
  const std::vector<std::string> named(
      tally.runs_cut.begin(),
      tally.runs_cut.begin() + static_cast<std::ptrdiff_t>(std::min(runs, kRunsNamed)));
  // With five runs cut, three are named and this gives " and 2 more".
  const std::string more = runs > kRunsNamed ? fmt::format(" and {} more", runs - kRunsNamed) : "";
  return fmt::format("not kept: {} bytes of the output of {} {} ({}{}); a run keeps {} of its "
                     "children's output in all (--keep-output), and of each failure after the "
                     "first {} the first {} bytes of each stream",
                     tally.not_kept_bytes, runs, runs == 1 ? "run" : "runs",
                     fmt::join(named, ", "), more, allowance_text(allowance_bytes),
                     kFailuresKeptWhole, kExcerptBytes);
}

}  // namespace report
