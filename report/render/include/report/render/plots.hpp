#pragma once

#include <chrono>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "report/analysis/derived.hpp"
#include "report/analysis/limits.hpp"
#include "report/run/run_folder.hpp"
#include "report/records/samples.hpp"

namespace report {

// One figure of the report: a data file <name>.dat and a gnuplot script
// <name>.gp that draws it into <name>.svg and <name>.png. The script uses
// names relative to its folder, so `gnuplot <name>.gp` there redraws it.
struct Plot {
  std::string name;
  std::string title;
  std::string data;
  std::string script;
  std::vector<std::string> series;  // the title of every curve the script draws
};

// The serial fraction of the Amdahl curve on the speed-up plot, fitted to
// sweep-fixed's speed-ups over its own t = 1 (omp-sum's when sweep-fixed
// was not run), and whose they are.
// `noisy` when a point it is fitted to rests on a noisy time (CV > 5 %):
// the plot says so beside f, and f is not to be trusted.
struct AmdahlFit {
  double serial_fraction = 0.0;
  std::string program;
  bool noisy = false;
};
std::optional<AmdahlFit> amdahl_fit_of(const Figures& figures);

// Every measured point is drawn with its 95 % interval as an error bar,
// filled when steady and hollow when noisy, with the key saying so.
// The plots there is data for: strong-scaling speed-up (with the ideal line
// and the fitted Amdahl curve), parallel efficiency, read bandwidth against
// the measured limit, weak-scaling time and efficiency, barrier wait per
// thread id of the largest team, and rank-total's times against the world
// size.
std::vector<Plot> plan_plots(const Figures& figures, const MachineLimits& limits,
                             const std::vector<Sample>& samples);

// What happened to the plots: the ones drawn (both images complete), why
// none were drawn at all, why any single one failed, and whether a stop
// request ended the drawing.
struct PlotOutcome {
  std::vector<std::string> drawn;
  std::string skipped;
  std::vector<std::string> failures;
  bool stopped = false;
};

// Whether an image file is whole, from its first and last bytes: a PNG
// from its signature to its IEND chunk, an SVG from "<svg" to "</svg>". A
// full disk leaves gnuplot's images cut short without gnuplot failing.
bool image_complete(std::string_view name, std::string_view head, std::string_view tail);

// Writes every plot's data and script into `folder` (each checked to its
// close) and runs `gnuplot` (a name for execvp's PATH search, or a path) on
// each script: an argument vector, no shell. When gnuplot is not found the
// data and scripts are still written and `skipped` says why. A stop request
// ends the gnuplot at work and draws no more.
PlotOutcome write_plots(const RunFolder& folder, const std::vector<Plot>& plots,
                        const std::string& gnuplot, std::chrono::seconds timeout,
                        const std::function<bool()>& stop_requested);

// report.md's section of plots: each drawn plot embedded (SVG, linking its
// PNG), or the reason they were skipped.
std::string plots_markdown(const std::vector<Plot>& plots, const PlotOutcome& outcome);

// One line for the terminal.
std::string plots_summary(const std::vector<Plot>& plots, const PlotOutcome& outcome);

}  // namespace report
