// docs/report.md names every column of the run folder's CSV files and every
// word of summary.csv's flags, in the order the files have them: the tables
// there are checked against the lists the writers use.

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <regex>
#include <string>
#include <string_view>
#include <vector>

#include "report/render/summary_csv.hpp"
#include "report/render/write_csv.hpp"

namespace {

// The first cells of the Markdown tables under `heading` (a line of its
// own), up to the next heading: each cell's `name` in backticks, one list
// per table.
std::vector<std::vector<std::string>> table_names_under(const std::string& heading) {
  std::ifstream in(std::filesystem::path(SOURCE_ROOT) / "docs" / "report.md");
  const std::regex first_cell(R"(^\| `([^`]+)` \|)");
  std::vector<std::vector<std::string>> tables;
  bool under = false;
  bool in_table = false;
  for (std::string line; std::getline(in, line);) {
    if (line.starts_with("#")) {
      under = line == heading;
      in_table = false;
      continue;
    }
    if (!under) {
      continue;
    }
    if (!line.starts_with("|")) {
      in_table = false;
      continue;
    }
    if (!in_table) {
      tables.emplace_back();
      in_table = true;
    }
    std::smatch m;
    if (std::regex_search(line, m, first_cell)) {
      tables.back().push_back(m[1]);
    }
  }
  return tables;
}

template <std::size_t n>
std::vector<std::string> names_of(const std::array<std::string_view, n>& names) {
  return {names.begin(), names.end()};
}

TEST(DocsColumns, SummaryCsvsColumnsAndFlagsAreDocumentedInOrder) {
  const auto tables = table_names_under("### `summary.csv`");
  ASSERT_EQ(tables.size(), 2u) << "a table of the columns, then one of the flags";
  EXPECT_EQ(tables[0], names_of(report::kSummaryColumns));
  EXPECT_EQ(tables[1], names_of(report::kSummaryFlags));
}

TEST(DocsColumns, ResultsCsvsColumnsAreDocumentedInOrder) {
  const auto tables = table_names_under("### `results.csv`");
  ASSERT_EQ(tables.size(), 1u);
  EXPECT_EQ(tables[0], names_of(report::kSampleColumns));
}

}  // namespace
