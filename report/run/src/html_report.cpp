/*
 * Builds the HTML page from the markdown, inlining files from the run folder, and writes it there;
 * the returned text is the reason for a failure, whether building threw or the write failed.
 */
#include "report/run/html_report.hpp"

#include <exception>
#include <optional>
#include <string>
#include <string_view>

#include "report/render/html_page.hpp"

namespace report {

namespace {

std::optional<std::string> whole_file(const RunFolder& folder, const std::string& name) {
  std::optional<RunFolder::Contents> contents = folder.read_ends(name, kLargestInlinedFileBytes);
  // A file over the limit is refused outright, since its head would be only a part of it.
  if (!contents || contents->size > kLargestInlinedFileBytes) {
    return std::nullopt;
  }
  return std::move(contents->head);
}

}  // namespace

std::string write_html_report(const RunFolder& folder, const std::string& markdown) {
  std::string page;
  try {
    page = html_page(markdown, [&folder](std::string_view name) {
      return whole_file(folder, std::string(name));
    });
  } catch (const std::exception& failure) {
    return failure.what();
  }
  return folder.write_atomically(kPageName, page).reason();
}

}  // namespace report
