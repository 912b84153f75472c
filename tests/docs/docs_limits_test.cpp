// docs/reliability.md gives the caps and graces bench-report runs with in a
// table: each row's value must be the one the code holds.

#include <gtest/gtest.h>

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <map>
#include <regex>
#include <string>

#include "child-process.hpp"
#include "mpi-launch.hpp"
#include "report/records/settings.hpp"
#include "report/run/draw_plots.hpp"
#include "report/run/driver.hpp"
#include "report/run/html_report.hpp"

namespace {

// The rows "| `name` | value | ... |" of the table under `heading`, up to
// the next heading: name to value.
std::map<std::string, std::string> rows_under(const std::string& heading) {
  std::ifstream in(std::filesystem::path(SOURCE_ROOT) / "docs" / "reliability.md");
  const std::regex row(R"(^\| `([^`]+)` \| ([^|]+?) \|)");
  std::map<std::string, std::string> rows;
  bool under = false;
  for (std::string line; std::getline(in, line);) {
    if (line.starts_with("#")) {
      under = line == heading;
      continue;
    }
    std::smatch m;
    if (under && std::regex_search(line, m, row)) {
      rows[m[1]] = m[2];
    }
  }
  return rows;
}

// As the table writes them: whole MiB, whole seconds, else the plain unit.
std::string size_text(std::uint64_t bytes) {
  constexpr std::uint64_t kMiB = std::uint64_t{1} << 20;
  return bytes % kMiB == 0 ? std::to_string(bytes / kMiB) + " MiB" : std::to_string(bytes) + " bytes";
}

std::string duration_text(std::chrono::milliseconds duration) {
  const auto ms = duration.count();
  return ms % 1000 == 0 ? std::to_string(ms / 1000) + " s" : std::to_string(ms) + " ms";
}

TEST(DocsLimits, CapsAndGracesAreTheOnesInForce) {
  const ChildRequest child;
  const std::map<std::string, std::string> in_force = {
      {"output_limit_bytes", size_text(child.output_limit_bytes)},
      {"output_grace", duration_text(child.output_grace)},
      {"kLauncherTerminateGrace", duration_text(kLauncherTerminateGrace)},
      {"timeout", duration_text(report::Settings{}.timeout)},
      {"kPlotTimeout", duration_text(report::kPlotTimeout)},
      {"kSnapshotInterval", duration_text(report::kSnapshotInterval)},
      {"kLargestInlinedFileBytes", size_text(report::kLargestInlinedFileBytes)},
  };
  EXPECT_EQ(rows_under("## Caps and graces in force"), in_force);
}

}  // namespace
