/*
 * Draws a run's figures with gnuplot and words the result, as Markdown for the report and as plain
 * text for the terminal. write_plots first puts a data file and a script per plot on disk, then
 * runs one gnuplot child per plot and sorts the plots into drawn and failures. The two text
 * functions only read that PlotOutcome, so they come after it. Without a gnuplot path, which
 * find_on_path can supply, the drawing is skipped but the input files stay for drawing by hand.
 */
#include <fmt/format.h>
#include <unistd.h>

#include <algorithm>
#include <fstream>
#include <system_error>

#include "child-process.hpp"
#include "report/plots.hpp"
#include "report/runner.hpp"

namespace report {

namespace {

bool write_text(const std::filesystem::path& path, const std::string& text) {
  std::ofstream file(path, std::ios::trunc);
  file << text;
  // A failed open also leaves the stream not good, so this one test covers the open and the
  // insertion.
  return file.good();
}

bool non_empty_file(const std::filesystem::path& path) {
  std::error_code error;
  // file_size returns the largest uintmax_t on failure, which would pass the > 0 test; the error
  // code is therefore tested last.
  return std::filesystem::is_regular_file(path, error) &&
         std::filesystem::file_size(path, error) > 0 && !error;
}

// A gnuplot single-quoted string: a quote inside is written twice.
std::string single_quoted(const std::string& text) {
  // The text it's comes out as 'it''s', so a quote in a folder name cannot end the string early.
  std::string out = "'";
  for (const char c : text) {
    out += c;
    if (c == '\'') {
      out += '\'';
    }
  }
  return out + "'";
}

}  // namespace

std::optional<std::filesystem::path> find_on_path(std::string_view program,
                                                  std::string_view path_variable) {
  std::size_t begin = 0;
  // The bound is <= so that a trailing empty entry is visited: for "/bin:" (size 5) begin goes 0,
  // then 5 for the empty entry, then 6, which ends the loop.
  while (begin <= path_variable.size()) {
    // find gives npos once no colon is left; min turns that into the end of the list.
    const std::size_t end = std::min(path_variable.find(':', begin), path_variable.size());
    const std::string_view folder = path_variable.substr(begin, end - begin);
    // An empty entry is the current folder, as for execvp.
    const std::filesystem::path candidate =
        std::filesystem::path(folder.empty() ? "." : std::string(folder)) / std::string(program);
    std::error_code error;
    // Folders usually pass the X_OK test too, hence the regular-file test before it.
    if (std::filesystem::is_regular_file(candidate, error) &&
        ::access(candidate.c_str(), X_OK) == 0) {
      return candidate;
    }
    begin = end + 1;
  }
  return std::nullopt;
}

PlotOutcome write_plots(const std::filesystem::path& folder, const std::vector<Plot>& plots,
                        const std::optional<std::filesystem::path>& gnuplot,
                        std::chrono::seconds timeout) {
  PlotOutcome outcome;
  // Written before both early returns below, so a skipped drawing still leaves its inputs.
  for (const auto& plot : plots) {
    if (!write_text(folder / (plot.name + ".dat"), plot.data) ||
        !write_text(folder / (plot.name + ".gp"), plot.script)) {
      outcome.failures.push_back(fmt::format("{}: cannot write its data or script", plot.name));
    }
  }
  if (plots.empty()) {
    outcome.skipped = "no figures to plot";
    return outcome;
  }
  if (!gnuplot) {
    outcome.skipped = "gnuplot was not found on PATH (Debian package gnuplot-nox); the data files "
                      "and gnuplot scripts are written, `gnuplot <name>.gp` in this folder draws them";
    return outcome;
  }
  const std::string absolute = std::filesystem::absolute(folder).string();
  for (const auto& plot : plots) {
    ChildRequest request;
    // gnuplot runs the -e command before it loads the script, so the script and the relative names
    // in it are found in the run folder.
    request.argv = {gnuplot->string(), "-e", "cd " + single_quoted(absolute), plot.name + ".gp"};
    request.timeout = timeout;
    const ChildResult result = run_child(request);
    const bool images = non_empty_file(folder / (plot.name + ".svg")) &&
                        non_empty_file(folder / (plot.name + ".png"));
    // An exit status of success is not enough: both images must exist and hold something.
    if (result.succeeded() && images) {
      outcome.drawn.push_back(plot.name);
    } else {
      const std::string why = first_line(result.err);
      outcome.failures.push_back(fmt::format("{}: gnuplot {}{}{}", plot.name, describe_end(result),
                                             images ? "" : ", images missing or empty",
                                             why.empty() ? "" : ": " + why));
    }
  }
  return outcome;
}

std::string plots_markdown(const std::vector<Plot>& plots, const PlotOutcome& outcome) {
  std::string text = "## Plots\n\n";
  if (!outcome.skipped.empty()) {
    text += fmt::format("Plots skipped: {}.\n\n", outcome.skipped);
  }
  for (const auto& plot : plots) {
    // Only drawn plots get a section, so the report links to no image that failed.
    if (std::find(outcome.drawn.begin(), outcome.drawn.end(), plot.name) != outcome.drawn.end()) {
      text += fmt::format("### {}\n\n![{}]({}.svg)\n\n[PNG]({}.png) · data `{}.dat` · script "
                          "`{}.gp`\n\n",
                          plot.title, plot.title, plot.name, plot.name, plot.name, plot.name);
    }
  }
  for (const auto& failure : outcome.failures) {
    text += fmt::format("- not drawn: {}\n", failure);
  }
  if (!outcome.failures.empty()) {
    text += "\n";
  }
  return text;
}

std::string plots_summary(const std::vector<Plot>& plots, const PlotOutcome& outcome) {
  if (!outcome.skipped.empty()) {
    return fmt::format("Plots skipped: {}\n", outcome.skipped);
  }
  std::string text = fmt::format("Plots: {} of {} drawn (SVG and PNG)\n", outcome.drawn.size(),
                                 plots.size());
  for (const auto& failure : outcome.failures) {
    text += fmt::format("  not drawn: {}\n", failure);
  }
  return text;
}

}  // namespace report
