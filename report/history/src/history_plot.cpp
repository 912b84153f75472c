#include "report/history/history_plot.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <cstring>
#include <fstream>
#include <map>
#include <optional>
#include <tuple>

#include "child-process.hpp"
#include "report/history/recorded_run.hpp"
#include "report/history/trend.hpp"
#include "report/records/settings.hpp"
#include "report/render/plots.hpp"
#include "suite/programs.hpp"
#include "report/render/units.hpp"

namespace report {

namespace {

// One run's point: x in local clock seconds, y and its bar in the axis's
// unit.
struct RunPoint {
  double x = 0.0;
  double median = 0.0;
  std::optional<double> low;
  std::optional<double> high;
};

struct HostSeries {
  std::string host;
  std::vector<RunPoint> points;
};

// The data file's rows of points: x, median, bar low, bar high (the median
// for a point without a bar); `bars_only`: only points with a bar of some
// length, which the error bars are drawn from.
std::string point_rows(const std::vector<RunPoint>& points, bool bars_only) {
  std::string text;
  for (const RunPoint& p : points) {
    if (bars_only && !(p.low && p.high && *p.high > *p.low)) {
      continue;
    }
    text += fmt::format("{:.0f} {:.9g} {:.9g} {:.9g}\n", p.x, p.median, p.low.value_or(p.median),
                        p.high.value_or(p.median));
  }
  return text;
}

// Tick labels of the time axis: the date over the time of day, with its
// seconds when the runs span less than ten minutes.
std::string time_format(double span_seconds) {
  return span_seconds < 600.0 ? "%m-%d\\n%H:%M:%S" : "%m-%d\\n%H:%M";
}

// The step between the time axis's ticks: the shortest of a clock's usual
// steps that leaves at most kMostTimeTicks ticks over the span, so that
// the tick labels (a date over a time of day) stand apart.
constexpr int kMostTimeTicks = 6;

double tick_step(double span_seconds) {
  constexpr double kMinute = 60.0;
  constexpr double kHour = 3600.0;
  constexpr double kDay = 86400.0;
  constexpr double kSteps[] = {1.0,          2.0,          5.0,          10.0,        15.0,
                               30.0,         kMinute,      2 * kMinute,  5 * kMinute, 10 * kMinute,
                               15 * kMinute, 30 * kMinute, kHour,        2 * kHour,   3 * kHour,
                               6 * kHour,    12 * kHour,   kDay,         2 * kDay,    7 * kDay,
                               14 * kDay,    28 * kDay,    91 * kDay,    182 * kDay,  364 * kDay};
  for (const double step : kSteps) {
    if (span_seconds / step <= kMostTimeTicks) {
      return step;
    }
  }
  return span_seconds / kMostTimeTicks;
}

using MeasurementOf = std::tuple<std::string, std::string, int>;  // program, quantity, t/P

// "omp-sum t=4", "rank-total P=2", "seq-sum": the setting as the report
// names it; a program this version does not know keeps the plain count.
std::string measurement_label(const std::string& program, int count) {
  if (const auto known = suite::program_from_name(program)) {
    return setting_label(*known, count);
  }
  return fmt::format("{} at {}", program, count);
}

Plot plot_of(const MeasurementOf& measurement, const std::vector<const TrendRow*>& rows) {
  const auto& [program, quantity, count] = measurement;
  Plot plot;
  plot.name = history_plot_name(program, quantity, count);
  plot.title = fmt::format("History of {} {}: median per run", measurement_label(program, count),
                           quantity);

  std::vector<double> medians;
  for (const TrendRow* row : rows) {
    medians.push_back(row->median_seconds);
  }
  const TimeUnit unit = time_column(medians).unit;
  const double per = seconds_per_unit(unit);

  std::vector<HostSeries> hosts;
  std::vector<TrendRow> judged_rows;
  for (const TrendRow* row : rows) {
    const std::optional<long long> x = local_clock_seconds_of(row->started_at);
    if (!x) {
      continue;
    }
    auto host = std::ranges::find(hosts, row->host, &HostSeries::host);
    if (host == hosts.end()) {
      hosts.push_back(HostSeries{row->host, {}});
      host = hosts.end() - 1;
    }
    RunPoint point{static_cast<double>(*x), row->median_seconds / per, std::nullopt, std::nullopt};
    if (row->interval_low_seconds && row->interval_high_seconds) {
      point.low = *row->interval_low_seconds / per;
      point.high = *row->interval_high_seconds / per;
    }
    host->points.push_back(point);
    judged_rows.push_back(*row);
  }

  // The latest run of each host that lies outside its history, ringed.
  std::vector<RunPoint> outside;
  for (const LatestJudgement& judgement : judge_latest_runs(judged_rows)) {
    if (judgement.verdict != LatestVerdict::outside) {
      continue;
    }
    if (const auto x = local_clock_seconds_of(judgement.started_at)) {
      outside.push_back(RunPoint{static_cast<double>(*x), judgement.latest_median_seconds / per,
                                 std::nullopt, std::nullopt});
    }
  }

  std::string data = fmt::format("# {} (bench-report)\n", plot.title);
  std::vector<std::string> curves;
  std::size_t index = 0;
  bool any_bar = false;
  const std::string file = gnuplot_double_quoted(plot.name + ".dat");
  const auto block = [&](const std::string& what, const std::string& rows_text) {
    data += fmt::format("# index {}: {}\n# started (local clock, s), median {u}, bar low {u}, "
                        "bar high {u}\n{}\n\n",
                        index, what, rows_text, fmt::arg("u", unit_name(unit)));
    return index++;
  };
  for (std::size_t i = 0; i < hosts.size(); ++i) {
    const HostSeries& series = hosts[i];
    const std::string title = plotted_host(series.host);
    const std::size_t line = block(series.host, point_rows(series.points, false));
    curves.push_back(fmt::format("{} index {} using 1:2 with linespoints pointtype 7 pointsize "
                                 "1.2 linewidth 2 linecolor {} title {}",
                                 file, line, i + 1, gnuplot_double_quoted(title)));
    plot.series.push_back(title);
    const std::string bars = point_rows(series.points, true);
    if (!bars.empty()) {
      any_bar = true;
      const std::size_t at = block(series.host + ", bars", bars);
      curves.push_back(fmt::format("{} index {} using 1:2:3:4 with yerrorbars pointtype 7 "
                                   "pointsize 1.2 linewidth 1.5 linecolor {} notitle",
                                   file, at, i + 1));
    }
    for (const RunPoint& p : series.points) {
      plot.marks.push_back(PlotMark{PlotAxis::x, p.x, series.host});
      for (const double y : {p.median, p.low.value_or(p.median), p.high.value_or(p.median)}) {
        plot.marks.push_back(PlotMark{PlotAxis::y, y, series.host});
      }
    }
  }
  if (any_bar) {
    // Drawn from no data: the entry only says what the bars are.
    const std::string title = "bars: each run's interval of its median";
    curves.push_back(fmt::format("NaN with yerrorbars pointtype 0 linecolor rgb \"black\" title {}",
                                 gnuplot_double_quoted(title)));
    plot.series.push_back(title);
  }
  if (!outside.empty()) {
    const std::string title = "ringed: latest run outside its history";
    const std::size_t at = block("latest runs outside their history", point_rows(outside, false));
    curves.push_back(fmt::format("{} index {} using 1:2 with points pointtype 6 pointsize 3 "
                                 "linewidth 2 linecolor rgb \"red\" title {}",
                                 file, at, gnuplot_double_quoted(title)));
    plot.series.push_back(title);
  }
  plot.data = data;

  // The ranges from the marks: a little room either side of the first and
  // last run (an hour when all runs started at once), and from 0 to a
  // little above the highest bar.
  double x_low = 0.0;
  double x_high = 0.0;
  double y_high = 0.0;
  bool first = true;
  for (const PlotMark& mark : plot.marks) {
    if (mark.axis == PlotAxis::x) {
      x_low = first ? mark.value : std::min(x_low, mark.value);
      x_high = first ? mark.value : std::max(x_high, mark.value);
      first = false;
    } else {
      y_high = std::max(y_high, mark.value);
    }
  }
  const double span = x_high - x_low;
  const double x_room = span > 0.0 ? 0.06 * span : 3600.0;
  const double y_top = y_high > 0.0 ? 1.08 * y_high : 1.0;

  std::string s = fmt::format(
      "# {}: drawn by bench-report from {}.dat; `gnuplot {}.gp` in this folder redraws it.\n",
      plot.title, plot.name, plot.name);
  s += "set encoding utf8\n";
  s += fmt::format("set title {}\n", gnuplot_double_quoted(plot.title));
  s += fmt::format("set xlabel {}\n", gnuplot_double_quoted("run started (each host's local time)"));
  s += fmt::format("set ylabel {}\n", gnuplot_double_quoted(fmt::format("median {} ({})", quantity,
                                                            unit_name(unit))));
  // The abscissa is plain seconds; only its tick labels read as dates.
  const double shown = span + 2.0 * x_room;
  s += fmt::format("set xtics {:.0f} time format \"{}\"\n", tick_step(shown), time_format(shown));
  // Room right of the frame for half of the last tick's label.
  s += "set rmargin 6\n";
  // One column below the plot, where it never hides a curve; gnuplot sets
  // it below the axis label without making room: a line of margin per
  // entry, the label's, the tick labels' second line and one below the key.
  s += "set key below box opaque maxcols 1\n";
  s += fmt::format("set bmargin {}\n", 6 + plot.series.size());
  s += "set grid\nset style textbox opaque noborder\n";
  s += fmt::format("set xrange [{:.0f}:{:.0f}]\n", x_low - x_room, x_high + x_room);
  s += fmt::format("set yrange [0:{:.9g}]\n", y_top);
  s += "set terminal svg size 800,600 font \"sans-serif,12\" background \"white\"\n";
  s += fmt::format("set output {}\n", gnuplot_double_quoted(plot.name + ".svg"));
  s += "plot";
  for (std::size_t i = 0; i < curves.size(); ++i) {
    s += (i == 0 ? " " : ", \\\n     ") + curves[i];
  }
  s += "\n";
  s += "if (strstrt(GPVAL_TERMINALS, \"pngcairo\") > 0) {\n"
       "  set terminal pngcairo size 800,600 font \"sans-serif,11\" background \"white\"\n"
       "} else {\n"
       "  set terminal png size 800,600 background \"#ffffff\"\n"
       "}\n";
  s += fmt::format("set output {}\nreplot\nset output\n", gnuplot_double_quoted(plot.name + ".png"));
  plot.script = std::move(s);
  plot.caption = fmt::format("{} {}: each host's median per run over the local time its runs "
                             "started",
                             measurement_label(program, count), quantity);
  return plot;
}

// The file is whole when its stream closed without a fault.
std::string write_file(const std::filesystem::path& path, const std::string& text) {
  std::ofstream stream(path, std::ios::binary | std::ios::trunc);
  stream << text;
  stream.close();
  if (!stream) {
    return fmt::format("cannot write {}: {}", path.string(), std::strerror(errno));
  }
  return "";
}

bool not_empty(const std::filesystem::path& path) {
  std::error_code error;
  const auto size = std::filesystem::file_size(path, error);
  return !error && size > 0;
}

}  // namespace

std::string history_plot_name(const std::string& program, const std::string& quantity,
                              int threads_or_ranks) {
  return fmt::format("history-{}-{}-t{}", program, quantity, threads_or_ranks);
}

std::string plotted_host(const std::string& host) {
  if (host.size() <= kLongestPlottedHost) {
    return host;
  }
  constexpr std::string_view kElided = "...";
  const std::size_t kept = kLongestPlottedHost - kElided.size();
  const std::size_t head = (kept + 1) / 2;
  return host.substr(0, head) + std::string(kElided) + host.substr(host.size() - (kept - head));
}

std::vector<Plot> plan_history_plots(const std::vector<TrendRow>& rows) {
  std::vector<MeasurementOf> order;
  std::map<MeasurementOf, std::vector<const TrendRow*>> of;
  for (const TrendRow& row : rows) {
    const MeasurementOf key{row.program, row.quantity, row.threads_or_ranks};
    if (!of.contains(key)) {
      order.push_back(key);
    }
    of[key].push_back(&row);
  }
  std::vector<Plot> plots;
  for (const MeasurementOf& key : order) {
    Plot plot = plot_of(key, of[key]);
    if (!plot.marks.empty()) {
      plots.push_back(std::move(plot));
    }
  }
  return plots;
}

HistoryPlotOutcome draw_history_plots(const std::vector<Plot>& plots,
                                      const std::filesystem::path& folder,
                                      const std::string& gnuplot, std::chrono::seconds timeout) {
  HistoryPlotOutcome outcome;
  if (plots.empty()) {
    return outcome;
  }
  std::error_code made;
  std::filesystem::create_directories(folder, made);
  if (made) {
    outcome.failures.push_back(
        fmt::format("cannot make the folder {}: {}", folder.string(), made.message()));
    return outcome;
  }
  std::vector<const Plot*> written;
  for (const Plot& plot : plots) {
    std::string fault = write_file(folder / (plot.name + ".dat"), plot.data);
    if (fault.empty()) {
      fault = write_file(folder / (plot.name + ".gp"), plot.script);
    }
    if (fault.empty()) {
      written.push_back(&plot);
    } else {
      outcome.failures.push_back(fmt::format("{}: {}", plot.name, fault));
    }
  }
  const std::string here = "cd " + gnuplot_single_quoted(folder.string());
  for (const Plot* plot : written) {
    ChildRequest request;
    request.argv = {gnuplot, "-e", here, plot->name + ".gp"};
    request.timeout = timeout;
    const ChildResult result = run_child(request);
    if (!result.started && result.start_error.find(std::strerror(ENOENT)) != std::string::npos) {
      outcome.skipped = fmt::format(
          "{} was not found on PATH (Debian package gnuplot-nox); the data files and gnuplot "
          "scripts are written, `gnuplot <name>.gp` in {} draws them",
          gnuplot, folder.string());
      return outcome;
    }
    const std::filesystem::path png = folder / (plot->name + ".png");
    if (result.succeeded() && not_empty(png) && not_empty(folder / (plot->name + ".svg"))) {
      outcome.drawn.push_back(png);
      continue;
    }
    std::string why = result.err.substr(0, result.err.find('\n'));
    outcome.failures.push_back(fmt::format("{}: gnuplot {}{}", plot->name, describe_end(result),
                                           why.empty() ? "" : ": " + why));
  }
  return outcome;
}

std::filesystem::path default_plot_folder(const std::filesystem::path& history) {
  const std::filesystem::path folder = history.parent_path();
  return folder.empty() ? std::filesystem::path(".") : folder;
}

}  // namespace report
