/*
 * Joins tables, in the order given, into one report, as Markdown under a title or as plain text.
 */
#include "report/write_markdown.hpp"

namespace report {

std::string markdown_report(const std::vector<Table>& tables) {
  std::string text = "# bench-report\n\n";
  for (const auto& table : tables) {
    text += render_markdown(table);
  }
  return text;
}

// No tables give an empty string.
std::string text_report(const std::vector<Table>& tables) {
  std::string text;
  for (const auto& table : tables) {
    text += render_text(table) + "\n";
  }
  return text;
}

}  // namespace report
