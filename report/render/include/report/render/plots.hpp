#pragma once

#include <chrono>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "report/analysis/amdahl_fit.hpp"
#include "report/analysis/derived.hpp"
#include "report/analysis/report_data.hpp"
#include "report/analysis/limits.hpp"
#include "report/records/samples.hpp"

namespace report {

// Text in a gnuplot script: a double-quoted string, with quotes and
// backslashes escaped ("a \"b\""), and a single-quoted one, where only a
// quote is special and is written twice ('it''s'), as file names are given.
std::string gnuplot_double_quoted(std::string_view text);
std::string gnuplot_single_quoted(std::string_view text);

enum class PlotAxis { x, y, y2 };

// A value a plot must show inside its frame, in its axis's units: a
// measured point's abscissa, the ends of its bar, a reference line's level.
// The script's ranges are set from these, so that nothing drawn is cut.
struct PlotMark {
  PlotAxis axis = PlotAxis::y;
  double value = 0.0;
  std::string what;  // the series or line it belongs to
};

// One figure of the report: a data file <name>.dat and a gnuplot script
// <name>.gp that draws it into <name>.svg and <name>.png. The script uses
// names relative to its folder, so `gnuplot <name>.gp` there redraws it.
struct Plot {
  std::string name;
  std::string title;
  std::string data;
  std::string script;
  std::vector<std::string> series;  // the title of every curve the script draws
  std::vector<PlotMark> marks;
  bool log_y = false;
  // What the key has no room for: what is drawn, against what, and why,
  // in a sentence or two under the plot in report.md.
  std::string caption;
};

// Every measured point is drawn with an error bar, the 95 % interval of its
// median or, with too few repetitions for one, the range from min to max;
// filled when steady and hollow when noisy, with the key saying so. Key
// entries stay short (the report's text explains); each figure has one
// baseline, named on its axis; times are in the tables' units (ms for the
// sums, µs for barriers and rank-total).
// The plots there is data for: strong-scaling speed-up (with the ideal line
// and the fitted Amdahl curve), parallel efficiency, read bandwidth against
// the measured limit, weak-scaling time and efficiency, barrier wait per
// thread id of the largest team, rank-total's times against the world
// size, the drift of the sums' times across the rounds beside their
// canaries, and the ceilings each canary read.
// `samples` marks the points measured while the machine was busy.
std::vector<Plot> plan_plots(const ReportData& data, const std::vector<Sample>& samples);

// What happened to the plots: the ones drawn (both images complete), why
// none were drawn at all, why any single one failed, and whether a stop
// request ended the drawing.
struct PlotOutcome {
  std::vector<std::string> drawn;
  std::string skipped;
  std::vector<std::string> failures;
  bool stopped = false;
};

// report.md's section of plots: each drawn plot embedded (SVG, linking its
// PNG), or the reason they were skipped.
std::string plots_markdown(const std::vector<Plot>& plots, const PlotOutcome& outcome);

// One line for the terminal.
std::string plots_summary(const std::vector<Plot>& plots, const PlotOutcome& outcome);

}  // namespace report
