#include "report/run/draw_plots.hpp"

#include <fmt/format.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <cstring>

#include "child-process.hpp"
#include "report/run/runner.hpp"

namespace report {

namespace {

// What execvp says when no folder of PATH holds the program.
bool not_found(const ChildResult& result) {
  return !result.started && result.start_error.find(std::strerror(ENOENT)) != std::string::npos;
}

}  // namespace

bool image_complete(std::string_view name, std::string_view head, std::string_view tail) {
  if (name.ends_with(".png")) {
    // The signature first, the IEND chunk (length 0, type, CRC) last.
    constexpr std::string_view signature("\x89PNG\r\n\x1a\n", 8);
    constexpr std::string_view end("\0\0\0\0IEND\xae\x42\x60\x82", 12);
    return head.starts_with(signature) && tail.ends_with(end);
  }
  if (name.ends_with(".svg")) {
    while (!tail.empty() && std::isspace(static_cast<unsigned char>(tail.back())) != 0) {
      tail.remove_suffix(1);
    }
    return head.find("<svg") != std::string_view::npos && tail.ends_with("</svg>");
  }
  return false;
}

PlotOutcome write_plots(const RunFolder& folder, const std::vector<Plot>& plots,
                        const std::string& gnuplot, std::chrono::seconds timeout,
                        const std::function<bool()>& stop_requested) {
  FileLedger files;
  return write_plots(folder, plots, gnuplot, timeout, stop_requested, files);
}

PlotOutcome write_plots(const RunFolder& folder, const std::vector<Plot>& plots,
                        const std::string& gnuplot, std::chrono::seconds timeout,
                        const std::function<bool()>& stop_requested, FileLedger& files) {
  PlotOutcome outcome;
  for (const auto& plot : plots) {
    bool written = true;
    for (const auto& [name, text] : {std::pair{plot.name + ".dat", std::string_view(plot.data)},
                                     std::pair{plot.name + ".gp", std::string_view(plot.script)}}) {
      const Written file = folder.write_atomically(name, text);
      files.note_whole(name, file.reason());
      written = written && static_cast<bool>(file);
    }
    if (!written) {
      outcome.failures.push_back(fmt::format("{}: cannot write its data or script", plot.name));
    }
  }
  if (plots.empty()) {
    outcome.skipped = "no figures to plot";
    return outcome;
  }
  // gnuplot writes its images by name: it is sent into the folder this
  // process holds open, wherever that folder now is.
  const std::string here = "cd " + gnuplot_single_quoted(folder.path_for_children());
  for (const auto& plot : plots) {
    ChildRequest request;
    // Looked up by execvp in the child, on PATH (the system's folders when
    // PATH is unset, never the current one).
    request.argv = {gnuplot, "-e", here, plot.name + ".gp"};
    request.timeout = timeout;
    request.stop_requested = stop_requested;
    const ChildResult result = run_child(request);
    if (not_found(result)) {
      // Only the data and scripts can have failed so far: a full disk must
      // not be passed over as written.
      outcome.skipped = fmt::format(
          "{} was not found on PATH (Debian package gnuplot-nox); {}, `gnuplot <name>.gp` in "
          "this folder draws them",
          gnuplot,
          outcome.failures.empty() ? "the data files and gnuplot scripts are written"
                                   : "not all data files and gnuplot scripts could be written");
      outcome.failures.clear();
      return outcome;
    }
    if (result.stopped) {
      outcome.stopped = true;
      outcome.failures.push_back(fmt::format("{}: gnuplot {}", plot.name, describe_end(result)));
      return outcome;
    }
    std::vector<std::string> incomplete;
    for (const char* extension : {".svg", ".png"}) {
      const std::string image = plot.name + extension;
      const auto contents = folder.read_ends(image, 64);
      if (!contents || !image_complete(image, contents->head, contents->tail)) {
        incomplete.push_back(image);
      }
    }
    if (result.succeeded() && incomplete.empty()) {
      outcome.drawn.push_back(plot.name);
    } else {
      const std::string why = first_line(result.err);
      std::string images;
      for (const auto& image : incomplete) {
        images += (images.empty() ? "" : " and ") + image;
      }
      outcome.failures.push_back(fmt::format(
          "{}: gnuplot {}{}{}", plot.name, describe_end(result),
          incomplete.empty() ? "" : fmt::format(", {} missing or incomplete", images),
          why.empty() ? "" : ": " + why));
    }
  }
  return outcome;
}

}  // namespace report
