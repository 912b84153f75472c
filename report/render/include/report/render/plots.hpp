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

// Every measured point is drawn with its 95 % interval as an error bar,
// filled when steady and hollow when noisy, with the key saying so.
// The plots there is data for: strong-scaling speed-up (with the ideal line
// and the fitted Amdahl curve), parallel efficiency, read bandwidth against
// the measured limit, weak-scaling time and efficiency, barrier wait per
// thread id of the largest team, and rank-total's times against the world
// size.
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
