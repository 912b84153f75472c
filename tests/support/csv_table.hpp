#pragma once

// A CSV file of the run folder read back the way a script reads it: the
// header names the columns, and each row's cells are found by name, so a
// cell that lands one column off reads as the wrong value.

#include <gtest/gtest.h>

#include <map>
#include <sstream>
#include <string>
#include <vector>

struct CsvTable {
  std::vector<std::string> header;
  std::vector<std::map<std::string, std::string>> rows;  // column name -> cell
};

// The cells of one line, split at every comma (the files quote nothing).
inline std::vector<std::string> csv_cells(const std::string& line) {
  std::vector<std::string> cells;
  std::string cell;
  std::istringstream in(line);
  while (std::getline(in, cell, ',')) {
    cells.push_back(cell);
  }
  if (!line.empty() && line.back() == ',') {
    cells.emplace_back();  // getline drops the empty last cell
  }
  return cells;
}

// Every line must end with its newline and have as many cells as the header.
inline CsvTable read_csv(const std::string& text) {
  CsvTable table;
  EXPECT_TRUE(text.empty() || text.back() == '\n') << "no newline at the end";
  std::istringstream in(text);
  std::string line;
  if (!std::getline(in, line)) {
    ADD_FAILURE() << "no header";
    return table;
  }
  table.header = csv_cells(line);
  while (std::getline(in, line)) {
    const std::vector<std::string> cells = csv_cells(line);
    EXPECT_EQ(cells.size(), table.header.size()) << line;
    std::map<std::string, std::string> row;
    for (std::size_t i = 0; i < cells.size() && i < table.header.size(); ++i) {
      row[table.header[i]] = cells[i];
    }
    table.rows.push_back(std::move(row));
  }
  return table;
}
