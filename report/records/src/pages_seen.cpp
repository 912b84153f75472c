#include "report/records/pages_seen.hpp"

#include <fmt/format.h>

#include <algorithm>

#include "suite/programs.hpp"

namespace report {

namespace {

constexpr double kBytesPerMib = 1024.0 * 1024.0;
// 4 KiB pages give 256 faults per MiB and 2 MiB pages half of one; a few
// hundred faults of the program's own start-up sit on top of either.
constexpr double kMostFaultsPerMibOfHugePages = 16.0;
constexpr double kFewestFaultsPerMibOfSmallPages = 128.0;

}  // namespace

std::optional<std::string> pages_seen(const SuiteRun& suite) {
  const auto first = std::ranges::find_if(suite.runs, [](const RunRecord& run) {
    return run.ok && run.step.program == suite::Program::seq_sum && run.minor_page_faults > 0;
  });
  if (first == suite.runs.end()) {
    return std::nullopt;
  }
  const double mib = static_cast<double>(suite::kFixedSumValues) * sizeof(double) / kBytesPerMib;
  const double per_mib = static_cast<double>(first->minor_page_faults) / mib;
  const char* pages = per_mib <= kMostFaultsPerMibOfHugePages        ? "2 MiB pages"
                      : per_mib >= kFewestFaultsPerMibOfSmallPages ? "4 KiB pages"
                                                                   : "2 MiB and 4 KiB pages mixed";
  return fmt::format("{} (seq-sum's first run: {} minor page faults filling {:.0f} MiB)", pages,
                     first->minor_page_faults, mib);
}

}  // namespace report
