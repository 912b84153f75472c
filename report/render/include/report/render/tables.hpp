#pragma once

#include <string>
#include <vector>

namespace report {

enum class Align { left, right };

// A word or formula a table uses, said once in the report's glossary at
// the end however many tables use it.
struct GlossaryEntry {
  std::string term;
  std::string meaning;
};

struct Column {
  std::string header;
  Align align = Align::right;
};

// A table as a person reads it: a title, columns, rows of already formatted
// cells and notes under it. The same table renders as aligned text for the
// terminal and as Markdown for report.md.
struct Table {
  std::string title;
  std::vector<Column> columns;
  std::vector<std::vector<std::string>> rows;
  std::vector<std::string> notes;
  std::vector<GlossaryEntry> glossary;  // not printed under the table
  bool show_header = true;
};

// "Words and formulas": every table's glossary entries, each term once (the
// first meaning given wins), in the order the tables use them.
Table glossary_table(const std::vector<Table>& tables);

// Columns padded to their widest cell, two blanks apart, with a rule under
// the header; display width counts UTF-8 code points, not bytes.
std::string render_text(const Table& table);

// A "### title" heading, a pipe table with alignment markers, notes as a list.
std::string render_markdown(const Table& table);

// report.md: one "# bench-report" heading, then every table in Markdown; a
// first table titled "bench-report" (the context) sits under it untitled.
std::string markdown_report(const std::vector<Table>& tables);

// The same tables as the terminal shows them.
std::string text_report(const std::vector<Table>& tables);

}  // namespace report
