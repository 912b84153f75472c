/*
 * Renders tables as aligned plain text or as Markdown, one at a time or as a whole report. The two
 * report functions walk the list, skip blank tables and hand the rest to `render_text` or
 * `render_markdown`. Both renderers pass titles, cells and notes through `suite::visible` first,
 * so that widths and escapes apply to the text that is printed. `glossary_table` merges the terms
 * of several tables into a table that renders like the others.
 */
#include "report/render/tables.hpp"

#include <fmt/format.h>

#include <algorithm>

#include "suite/text.hpp"

namespace report {

namespace {

// Widths count characters, not bytes: "µs" is three bytes and two columns wide. Each code point
// counts as one column, including combining and double-width ones.
std::size_t display_width(const std::string& text) {
  std::size_t width = 0;
  for (const char c : text) {
    // Count every byte that does not continue a UTF-8 sequence.
    if ((static_cast<unsigned char>(c) & 0xC0) != 0x80) {
      ++width;
    }
  }
  return width;
}

std::string padded(const std::string& text, std::size_t width, Align align) {
  // The `min` keeps the unsigned subtraction from wrapping: a text of 6 in a width of 4 gets no
  // fill instead of a huge one.
  const std::size_t fill = width - std::min(width, display_width(text));
  return align == Align::left ? text + std::string(fill, ' ') : std::string(fill, ' ') + text;
}

// A table with no title, no row and no note has nothing to say: it is left
// out rather than printed as a blank.
bool is_blank(const Table& table) {
  return table.title.empty() && table.rows.empty() && table.notes.empty();
}

std::string markdown_cell(const std::string& raw) {
  const std::string text = suite::visible(raw);
  std::string cell;
  for (const char c : text) {
    // A bare pipe would end the cell early and shift the rest of the row.
    if (c == '|') {
      cell += '\\';
    }
    cell += c;
  }
  return cell;
}

}  // namespace

std::string render_text(const Table& table) {
  std::vector<std::vector<std::string>> rows;
  for (const auto& row : table.rows) {
    std::vector<std::string> shown;
    for (const auto& cell : row) {
      shown.push_back(suite::visible(cell));
    }
    rows.push_back(std::move(shown));
  }
  std::vector<std::size_t> widths(table.columns.size(), 0);
  for (std::size_t c = 0; c < table.columns.size(); ++c) {
    if (table.show_header) {
      widths[c] = display_width(suite::visible(table.columns[c].header));
    }
    for (const auto& row : rows) {
      // A row may be shorter than the columns; the missing cells print as blanks, and cells past
      // the last column are not shown.
      if (c < row.size()) {
        widths[c] = std::max(widths[c], display_width(row[c]));
      }
    }
  }
  // Takes a function from column index to cell, so that header, rule and rows share one layout.
  const auto line_of = [&](const auto& cell_of) {
    std::string line;
    for (std::size_t c = 0; c < table.columns.size(); ++c) {
      line += (c == 0 ? "" : "  ") + padded(cell_of(c), widths[c], table.columns[c].align);
    }
    // Padding of a last left-aligned column would otherwise leave trailing spaces.
    while (!line.empty() && line.back() == ' ') {
      line.pop_back();
    }
    return line + "\n";
  };
  std::string text = table.title.empty() ? "" : suite::visible(table.title) + "\n";
  if (table.show_header) {
    text += line_of([&](std::size_t c) { return suite::visible(table.columns[c].header); });
    text += line_of([&](std::size_t c) { return std::string(widths[c], '-'); });
  }
  for (const auto& row : rows) {
    text += line_of([&](std::size_t c) { return c < row.size() ? row[c] : std::string(); });
  }
  for (const auto& note : table.notes) {
    text += "  " + suite::visible(note) + "\n";
  }
  return text;
}

std::string render_markdown(const Table& table) {
  std::string text = table.title.empty() ? "" : "### " + suite::visible(table.title) + "\n\n";
  const auto row_of = [](const std::vector<std::string>& cells) {
    std::string line = "|";
    for (const auto& cell : cells) {
      line += " " + markdown_cell(cell) + " |";
    }
    return line + "\n";
  };
  // Without rows there is no table to draw, only the title and the notes as a list.
  if (table.rows.empty()) {
    for (const auto& note : table.notes) {
      text += "- " + suite::visible(note) + "\n";
    }
    return text + "\n";
  }
  std::vector<std::string> headers;
  std::vector<std::string> rule;
  for (const auto& column : table.columns) {
    // A Markdown table needs a header row, so a hidden header becomes empty cells instead of being
    // dropped.
    headers.push_back(table.show_header ? column.header : "");
    rule.push_back(column.align == Align::left ? ":---" : "---:");
  }
  text += row_of(headers);
  text += row_of(rule);
  for (const auto& row : table.rows) {
    std::vector<std::string> cells = row;
    // Brings the row to the header's width, filling with empty cells or cutting the surplus.
    cells.resize(table.columns.size());
    text += row_of(cells);
  }
  if (!table.notes.empty()) {
    text += "\n";
    for (const auto& note : table.notes) {
      text += "- " + suite::visible(note) + "\n";
    }
  }
  return text + "\n";
}

Table glossary_table(const std::vector<Table>& tables) {
  Table glossary{"Words and formulas", {{"word", Align::left}, {"meaning", Align::left}}, {}, {}, {}};
  for (const auto& table : tables) {
    for (const auto& entry : table.glossary) {
      // The first table to explain a term wins, and terms keep the order in which they first
      // appear.
      const bool known = std::ranges::any_of(
          glossary.rows, [&entry](const auto& row) { return row.front() == entry.term; });
      if (!known) {
        glossary.rows.push_back({entry.term, entry.meaning});
      }
    }
  }
  return glossary;
}

std::string markdown_report(const std::vector<Table>& tables) {
  constexpr std::string_view kTitle = "bench-report";
  std::string text = fmt::format("# {}\n\n", kTitle);
  for (std::size_t i = 0; i < tables.size(); ++i) {
    if (is_blank(tables[i])) {
      continue;
    }
    // The report's own heading already shows this title, so the first table is rendered from a
    // copy without it.
    if (i == 0 && tables[i].title == kTitle) {
      Table untitled = tables[i];
      untitled.title.clear();
      text += render_markdown(untitled);
    } else {
      text += render_markdown(tables[i]);
    }
  }
  return text;
}

std::string text_report(const std::vector<Table>& tables) {
  std::string text;
  for (const auto& table : tables) {
    if (is_blank(table)) {
      continue;
    }
    text += render_text(table) + "\n";
  }
  return text;
}

}  // namespace report
