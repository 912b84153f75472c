#pragma once

#include <chrono>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "report/records/file_writes.hpp"
#include "report/render/plots.hpp"
#include "report/run/run_folder.hpp"

namespace report {

// Whether an image file is whole, from its first and last bytes: a PNG
// from its signature to its IEND chunk, an SVG from "<svg" to "</svg>". A
// full disk leaves gnuplot's images cut short without gnuplot failing.
bool image_complete(std::string_view name, std::string_view head, std::string_view tail);

// How long one gnuplot may draw one plot before it is killed: a few
// seconds at most for the largest plot here.
inline constexpr std::chrono::seconds kPlotTimeout{60};

// Writes every plot's data and script into `folder` (each checked to its
// close) and runs `gnuplot` (a name for execvp's PATH search, or a path) on
// each script: an argument vector, no shell. When gnuplot is not found the
// data and scripts are still written and `skipped` says why. A stop request
// ends the gnuplot at work and draws no more.
// Each data file and script is noted in `files`.
PlotOutcome write_plots(const RunFolder& folder, const std::vector<Plot>& plots,
                        const std::string& gnuplot, std::chrono::seconds timeout,
                        const std::function<bool()>& stop_requested, FileLedger& files);
PlotOutcome write_plots(const RunFolder& folder, const std::vector<Plot>& plots,
                        const std::string& gnuplot, std::chrono::seconds timeout,
                        const std::function<bool()>& stop_requested);

}  // namespace report
