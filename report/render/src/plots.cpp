#include "report/render/plots.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <map>
#include <set>

#include "report/analysis/amdahl.hpp"
#include "report/analysis/amdahl_fit.hpp"
#include "report/analysis/cost_model.hpp"
#include "report/analysis/metrics.hpp"
#include "report/analysis/timing.hpp"

namespace report {

namespace {

// A gnuplot double-quoted string.
std::string gp_string(std::string_view text) {
  std::string out = "\"";
  for (const char c : text) {
    if (c == '"' || c == '\\') {
      out += '\\';
    }
    out += c;
  }
  return out + "\"";
}

// A point of a measured series: its figure, the interval of the figure,
// and whether a measurement it comes from is noisy.
struct MeasuredPoint {
  double x = 0.0;
  double y = 0.0;
  std::optional<Range> bar;
  bool noisy = false;
};

std::optional<Range> scaled(const std::optional<Range>& range, double factor) {
  if (!range) {
    return std::nullopt;
  }
  return Range{range->low * factor, range->high * factor};
}

// One series of points; a plot's data file holds its series as blocks two
// blank lines apart, which gnuplot selects with `index`.
struct Block {
  std::string title;
  std::string columns;  // a comment naming the columns with their units
  std::vector<std::vector<double>> rows;
};

std::string data_text(const std::string& title, const std::vector<Block>& blocks) {
  std::string text = fmt::format("# {} (bench-report)\n", title);
  for (std::size_t i = 0; i < blocks.size(); ++i) {
    text += fmt::format("# index {}: {}\n# {}\n", i, blocks[i].title, blocks[i].columns);
    for (const auto& row : blocks[i].rows) {
      std::string line;
      for (const double value : row) {
        line += (line.empty() ? "" : " ") + fmt::format("{:.9g}", value);
      }
      text += line + "\n";
    }
    text += "\n\n";
  }
  return text;
}

struct Axes {
  std::string x;
  std::string y;
  std::string y2;  // empty: no second axis
  bool log_y = false;
  // Below the plot, where it never hides a curve.
  std::string key = "below";
  std::vector<std::string> extra;  // further settings, e.g. a label
};

// The script draws the SVG, then the same plot as PNG (pngcairo where the
// build has it, else libgd's png).
std::string script_text(const std::string& name, const std::string& title, const Axes& axes,
                        const std::vector<std::string>& curves, std::size_t key_entries) {
  std::string s = fmt::format(
      "# {}: drawn by bench-report from {}.dat; `gnuplot {}.gp` in this folder redraws it.\n",
      title, name, name);
  s += "set encoding utf8\n";
  s += fmt::format("set title {}\n", gp_string(title));
  s += fmt::format("set xlabel {}\n", gp_string(axes.x));
  s += fmt::format("set ylabel {}\n", gp_string(axes.y));
  if (!axes.y2.empty()) {
    s += fmt::format("set y2label {}\nset ytics nomirror\nset y2tics\n", gp_string(axes.y2));
  }
  if (axes.log_y) {
    s += "set logscale y\n";
  }
  s += fmt::format("set key {} box opaque\n", axes.key);
  if (axes.key == "below") {
    // gnuplot sets the key below the axis label without making room for
    // it: a line of margin per entry, and the label's.
    s += fmt::format("set bmargin {}\n", 4 + key_entries);
  }
  s += "set grid\nset samples 400\n";
  for (const auto& line : axes.extra) {
    s += line + "\n";
  }
  s += "set terminal svg size 800,600 font \"Sans,12\" background \"white\"\n";
  s += fmt::format("set output {}\n", gp_string(name + ".svg"));
  s += "plot";
  for (std::size_t i = 0; i < curves.size(); ++i) {
    s += (i == 0 ? " " : ", \\\n     ") + curves[i];
  }
  s += "\n";
  s += "if (strstrt(GPVAL_TERMINALS, \"pngcairo\") > 0) {\n"
       "  set terminal pngcairo size 800,600 font \"Sans,11\" background \"white\"\n"
       "} else {\n"
       "  set terminal png size 800,600 background \"#ffffff\"\n"
       "}\n";
  s += fmt::format("set output {}\nreplot\nset output\n", gp_string(name + ".png"));
  return s;
}

class PlotBuilder {
 public:
  PlotBuilder(std::string name, std::string title) : name_(std::move(name)), title_(std::move(title)) {}

  // A series from block `index` of the data file.
  void points(const Block& block, const std::string& using_columns, const std::string& style) {
    const std::size_t index = blocks_.size();
    blocks_.push_back(block);
    curves_.push_back(fmt::format("{} index {} using {} with {} title {}", gp_string(name_ + ".dat"),
                                  index, using_columns, style, gp_string(block.title)));
    series_.push_back(block.title);
  }

  // A measured series: its line, titled, through every point; each point
  // with its interval as an error bar (none: a bar of no length), filled
  // where the measurement is steady and hollow where it is noisy. `point`
  // is a filled gnuplot point type (5 square, 7 circle, 9 triangle), whose
  // hollow one is point - 1. `axes` e.g. " axes x1y2".
  void measured(const std::string& title, const std::string& columns,
                const std::vector<MeasuredPoint>& values, int point, const std::string& axes = "") {
    const int color = static_cast<int>(++measured_series_);
    Block line{title, columns, {}};
    Block steady{title + ", steady points", columns + "; interval low, high", {}};
    Block noisy{title + ", noisy points", columns + "; interval low, high", {}};
    for (const auto& v : values) {
      line.rows.push_back({v.x, v.y});
      const Range bar = v.bar.value_or(Range{v.y, v.y});
      (v.noisy ? noisy : steady).rows.push_back({v.x, v.y, bar.low, bar.high});
    }
    const auto add = [this](const Block& block, const std::string& style, bool titled) {
      const std::size_t index = blocks_.size();
      blocks_.push_back(block);
      curves_.push_back(fmt::format("{} index {} using {} with {} {}", gp_string(name_ + ".dat"),
                                    index, block.rows.empty() || block.rows[0].size() == 2 ? "1:2" : "1:2:3:4",
                                    style, titled ? "title " + gp_string(block.title) : "notitle"));
      if (titled) {
        series_.push_back(block.title);
      }
    };
    add(line, fmt::format("lines linewidth 2 linecolor {}{}", color, axes), true);
    for (const auto* block : {&steady, &noisy}) {
      if (!block->rows.empty()) {
        add(*block,
            fmt::format("yerrorbars pointtype {} pointsize 1.2 linewidth 1.5 linecolor {}{}",
                        block == &steady ? point : point - 1, color, axes),
            false);
      }
    }
  }

  // The key's entries saying what the markers and bars of measured series
  // mean: drawn from no data (NaN), so they only appear in the key.
  void marker_key(bool bars = true) {
    function("NaN", "filled marker: steady (CV <= 5 %)",
             "points pointtype 7 linecolor rgb \"black\"");
    function("NaN", "hollow marker: noisy (CV > 5 %) or disturbed (other processes beside the run)",
             "points pointtype 6 linecolor rgb \"black\"");
    if (bars) {
      function("NaN", "bars: 95 % interval (none with fewer than 6 repetitions)",
               "yerrorbars pointtype 0 linecolor rgb \"black\"");
    }
  }

  // A curve of x.
  void function(const std::string& expression, const std::string& title, const std::string& style) {
    curves_.push_back(fmt::format("{} with {} title {}", expression, style, gp_string(title)));
    series_.push_back(title);
  }

  Plot build(const Axes& axes) const {
    return Plot{name_, title_, data_text(title_, blocks_), script_text(name_, title_, axes, curves_, series_.size()),
                series_};
  }

 private:
  std::string name_;
  std::string title_;
  std::vector<Block> blocks_;
  std::vector<std::string> curves_;
  std::vector<std::string> series_;
  std::size_t measured_series_ = 0;
};

int largest_threads(const std::vector<ScalingRow>& a, const std::vector<ScalingRow>& b) {
  int largest = 1;
  for (const auto* rows : {&a, &b}) {
    for (const auto& row : *rows) {
      largest = std::max(largest, row.threads);
    }
  }
  return largest;
}

std::optional<Plot> speedup_plot(const Figures& figures, const MachineLimits& limits,
                                 const std::vector<Diagnosis>& diagnoses) {
  PlotBuilder plot("speedup", "Strong scaling: speed-up of the sum of 10^8 doubles");
  bool any = false;
  for (const auto& [program, rows] : {std::pair{"sweep-fixed", &figures.sweep_fixed},
                                      std::pair{"omp-sum", &figures.omp_sum}}) {
    std::vector<MeasuredPoint> values;
    for (const auto& row : *rows) {
      if (row.speedup_vs_one) {
        values.push_back({static_cast<double>(row.threads), *row.speedup_vs_one,
                          row.speedup_vs_one_range, noisy_against_one(*rows, row)});
      }
    }
    if (!values.empty()) {
      plot.measured(fmt::format("{} (median times)", program), "threads t, speed-up T(1)/T(t)",
                    values, 7);
      any = true;
    }
  }
  if (!any) {
    return std::nullopt;
  }
  plot.marker_key();
  Axes axes{"threads t", "speed-up S = T(1) / T(t)", "", false, "below", {}};
  const int largest = largest_threads(figures.sweep_fixed, figures.omp_sum);
  // Half a thread either side, so that no error bar runs along the frame.
  axes.extra.push_back(fmt::format("set xrange [0.5:{}]", std::max(2, largest) + 0.5));
  axes.extra.push_back("set yrange [0:*]");
  plot.function("x", "ideal S = t", "lines dashtype 2 linecolor rgb \"gray40\"");
  // The cost model's T(1)/T(t) from the measured floors; open points where
  // a floor of t was read between the team sizes the probes measured.
  Block measured_floors{"predicted (cost model)", "threads t, predicted speed-up T(1)/T(t)", {}};
  Block interpolated{"predicted (cost model, floors interpolated)",
                     "threads t, predicted speed-up T(1)/T(t)", {}};
  for (const auto& point : predicted_speedups(limits, largest)) {
    (point.interpolated ? interpolated : measured_floors)
        .rows.push_back({static_cast<double>(point.threads), point.speedup});
  }
  if (!measured_floors.rows.empty()) {
    plot.points(measured_floors, "1:2", "points pointtype 5 pointsize 1.3 linecolor rgb \"dark-blue\"");
  }
  if (!interpolated.rows.empty()) {
    plot.points(interpolated, "1:2", "points pointtype 4 pointsize 1.3 linecolor rgb \"dark-blue\"");
  }
  if (const auto change = regime_change_threads(limits, [](int) -> std::int64_t {
        return suite::kFixedSumValues;
      }, largest); change && *change > 1) {
    axes.extra.push_back(fmt::format(
        "set arrow 1 from {0}, graph 0 to {0}, graph 1 nohead dashtype 3 linecolor rgb \"dark-blue\"",
        *change));
    axes.extra.push_back(fmt::format(
        "set label 2 {} at {}, graph 0.05 offset 0.5, 0 front textcolor rgb \"dark-blue\"",
        gp_string(fmt::format("bandwidth-bound from t = {}", *change)), *change));
  }
  const auto fit = amdahl_fit_of(figures);
  const AmdahlOffer offer = fit ? amdahl_offer(*fit, diagnoses) : AmdahlOffer{};
  if (fit && !offer.offered) {
    // Two lines, so that the reason stays inside the frame.
    const std::size_t split = offer.why.find(", so ");
    const std::string first = offer.why.substr(0, split == std::string::npos ? split : split + 1);
    axes.extra.push_back(
        fmt::format("set label 1 {} at graph 0.03, graph 0.93 front", gp_string(first)));
    if (split != std::string::npos) {
      axes.extra.push_back(fmt::format("set label 3 {} at graph 0.03, graph 0.88 front",
                                       gp_string(offer.why.substr(split + 2))));
    }
  } else if (fit) {
    const double f = fit->serial_fraction;
    const std::string noisy = fit->noisy ? ", noisy or disturbed points: f uncertain" : "";
    plot.function(fmt::format("1.0 / ({:.9g} + (1.0 - {:.9g}) / x)", f, f),
                  fmt::format("Amdahl fit (reads any flattening as serial work) to {}: f = {:.4f}{}",
                              fit->program, f, fit->noisy ? " (noisy or disturbed points)" : ""),
                  "lines linewidth 2 linecolor rgb \"dark-red\"");
    axes.extra.push_back(fmt::format(
        "set label 1 {} at graph 0.03, graph 0.93 front",
        gp_string(fmt::format("least-squares serial fraction f = {:.4f} ({}{})", f, fit->program,
                              noisy))));
  }
  return plot.build(axes);
}

std::optional<Plot> efficiency_plot(const Figures& figures) {
  PlotBuilder plot("efficiency", "Parallel efficiency of the sum of 10^8 doubles");
  bool any = false;
  double top = 0.0;
  for (const auto& [program, rows] : {std::pair{"sweep-fixed", &figures.sweep_fixed},
                                      std::pair{"omp-sum", &figures.omp_sum}}) {
    std::vector<MeasuredPoint> values;
    for (const auto& row : *rows) {
      if (row.efficiency) {
        values.push_back({static_cast<double>(row.threads), *row.efficiency * 100.0,
                          scaled(row.efficiency_range, 100.0),
                          row.time.noisy || (figures.seq_sum && figures.seq_sum->noisy &&
                                             row.speedup_vs_seq) ||
                              (!row.speedup_vs_seq && noisy_against_one(*rows, row))});
        top = std::max(top, values.back().bar ? values.back().bar->high : values.back().y);
      }
    }
    if (!values.empty()) {
      plot.measured(program, "threads t, efficiency E = S/t in %", values, 7);
      any = true;
    }
  }
  if (!any) {
    return std::nullopt;
  }
  plot.marker_key();
  plot.function("100", "ideal E = 100 %", "lines dashtype 2 linewidth 2 linecolor rgb \"gray40\"");
  // The ideal stays inside the frame: room above 100 % and above every bar.
  Axes axes{"threads t",
            fmt::format("efficiency E = S / t (%), S against {}", figures.efficiency_baseline), "",
            false, "below",
            {fmt::format("set yrange [0:{:.0f}]", std::max(110.0, top * 1.05)),
             fmt::format("set xrange [0.5:{}]",
                         largest_threads(figures.sweep_fixed, figures.omp_sum) + 0.5)}};
  return plot.build(axes);
}

std::optional<Plot> bandwidth_plot(const Figures& figures, const MachineLimits& limits,
                                   const CostModel& model) {
  PlotBuilder plot("bandwidth", "Read bandwidth of the sums against the machine's limit");
  bool any = false;
  if (figures.seq_sum_gb_per_s) {
    plot.measured("seq-sum", "threads t, GB/s",
                  {{1.0, *figures.seq_sum_gb_per_s, figures.seq_sum_gb_per_s_range,
                    figures.seq_sum->noisy}},
                  9);
    any = true;
  }
  for (const auto& [program, rows] : {std::pair{"sweep-fixed", &figures.sweep_fixed},
                                      std::pair{"omp-sum", &figures.omp_sum}}) {
    std::vector<MeasuredPoint> values;
    for (const auto& row : *rows) {
      values.push_back(
          {static_cast<double>(row.threads), row.gb_per_s, row.gb_per_s_range, row.time.noisy});
    }
    if (!values.empty()) {
      plot.measured(fmt::format("{} achieved", program),
                    "threads t, GB/s = 8 x 10^8 bytes / median time / 10^9", values, 7);
      any = true;
    }
  }
  if (!any) {
    return std::nullopt;
  }
  plot.marker_key();
  if (!limits.gb_per_s.empty()) {
    Block block{"machine limit (bench-limits, best of its repetitions)", "threads t, GB/s", {}};
    for (const auto& [threads, gb] : limits.gb_per_s) {
      block.rows.push_back({static_cast<double>(threads), gb});
    }
    plot.points(block, "1:2", "linespoints pointtype 5 linewidth 2 dashtype 3 linecolor rgb \"black\"");
  }
  Axes axes{"threads t", "read bandwidth (GB/s = 10^9 bytes/s)", "", false, "below",
            {"set yrange [0:*]",
             fmt::format("set xrange [0.5:{}]",
                         largest_threads(figures.sweep_fixed, figures.omp_sum) + 0.5)}};
  // Where the floor is in doubt, the plot says so rather than show a sum
  // above the machine's limit as if it were one.
  std::vector<std::string> doubts;
  for (const auto& row : model.sums) {
    if (row.program == Program::seq_sum || !row.floor_seconds) {
      continue;
    }
    const std::string where = fmt::format("{} t={}", suite::program_name(row.program), row.threads);
    if (row.floor_not_reliable) {
      doubts.push_back(fmt::format("floor not reliable at {} ({:.2f} GB/s achieved, limit {:.2f})",
                                   where, bytes_per_second(row.program == Program::sweep_grow
                                                               ? std::int64_t{row.threads} *
                                                                     suite::kWeakValuesPerThread
                                                               : suite::kFixedSumValues,
                                                           row.median_seconds) /
                                              1e9,
                                   *measured_limit_at(limits.gb_per_s, row.threads)));
    } else if (row.floor_unstable) {
      doubts.push_back(fmt::format("unstable floor at {}", where));
    }
  }
  for (std::size_t i = 0; i < doubts.size() && i < 4; ++i) {
    axes.extra.push_back(fmt::format("set label {} {} at graph 0.03, graph {:.2f} front", 10 + i,
                                     gp_string(doubts[i]), 0.93 - 0.06 * static_cast<double>(i)));
  }
  return plot.build(axes);
}

std::optional<Plot> weak_plot(const Figures& figures) {
  if (figures.sweep_grow.empty()) {
    return std::nullopt;
  }
  PlotBuilder plot("weak_scaling", "Weak scaling: sweep-grow, 10^7 doubles per thread");
  std::vector<MeasuredPoint> time;
  std::vector<MeasuredPoint> efficiency;
  double top_percent = 100.0;
  const auto one = std::ranges::find(figures.sweep_grow, 1, &WeakRow::threads);
  for (const auto& row : figures.sweep_grow) {
    time.push_back({static_cast<double>(row.threads), row.time.median, median_range(row.time),
                    row.time.noisy});
    if (row.weak_efficiency) {
      efficiency.push_back({static_cast<double>(row.threads), *row.weak_efficiency * 100.0,
                            scaled(row.weak_efficiency_range, 100.0),
                            row.time.noisy || (one != figures.sweep_grow.end() && one->time.noisy)});
      top_percent = std::max(top_percent, efficiency.back().bar ? efficiency.back().bar->high
                                                                : efficiency.back().y);
    }
  }
  plot.measured("median time", "threads t, median seconds", time, 7, " axes x1y1");
  if (!efficiency.empty()) {
    plot.measured("weak-scaling efficiency T(1)/T(t)", "threads t, efficiency in %", efficiency, 5,
                  " axes x1y2");
  }
  plot.marker_key();
  // Room above 100 %, so that the ideal does not run along the frame.
  Axes axes{"threads t", "median time (s)", "weak-scaling efficiency (%)", false, "below",
            {"set yrange [0:*]", fmt::format("set y2range [0:{:.0f}]", top_percent * 1.15)}};
  return plot.build(axes);
}

// Round by round, the sums' typical time against each one's own median: a
// steady run stays about 1, a drifting one shows the slow rounds. Only with
// two rounds or more to compare.
std::optional<Plot> rounds_plot(const RoundDrift& drift) {
  if (!drift.test) {
    return std::nullopt;
  }
  PlotBuilder plot("rounds", "Round by round: the sums' times over their medians");
  Block factors{"median over the sums of time / its median",
                "round, median over the measurements of time / the measurement's median", {}};
  for (std::size_t i = 0; i < drift.round_factors.size(); ++i) {
    factors.rows.push_back({static_cast<double>(i + 1), drift.round_factors[i]});
  }
  plot.points(factors, "1:2", "linespoints pointtype 7 pointsize 1.5 linewidth 2 linecolor 1");
  plot.function("1", "the measurement's median", "lines dashtype 2 linecolor rgb \"black\"");
  plot.function(fmt::format("{:g}", kDriftMinimumEffect), "10 % slower: the least drift named",
                "lines dashtype 3 linewidth 2 linecolor rgb \"dark-red\"");
  const std::string finding =
      drift.drifted
          ? fmt::format("drifted: round {} {:.2f}x round {} (Friedman p = {:.2g})",
                        drift.slowest_round, drift.spread, drift.fastest_round,
                        drift.test->p_value)
          : fmt::format("steady: Friedman p = {:.2g} over {} measurements", drift.test->p_value,
                        drift.measurements);
  const double top = std::max(kDriftMinimumEffect, *std::ranges::max_element(drift.round_factors));
  const double bottom = std::min(1.0, *std::ranges::min_element(drift.round_factors));
  Axes axes{"round", "time / the measurement's median", "", false, "below",
            {fmt::format("set xrange [0.5:{}]", static_cast<double>(drift.rounds) + 0.5),
             "set xtics 1",
             fmt::format("set yrange [{:.3f}:{:.3f}]", bottom - 0.05, top + 0.08),
             fmt::format("set label 1 {} at graph 0.03, graph 0.93 front", gp_string(finding))}};
  return plot.build(axes);
}

// The ceilings each round met, from the canary before it: the read
// bandwidth at every team the canaries measured, and the addition chain on
// the second axis. A shared host's memory ceiling shows here as lines that
// move while the chain stays flat. Only with two canaries or more.
std::optional<Plot> ceilings_plot(const RoundCeilings& ceilings, const MachineLimits& limits) {
  if (ceilings.rounds.size() < 2) {
    return std::nullopt;
  }
  // The run's own team sizes (those the probes measured) keep the key
  // short; the canaries read every sweep pass as well.
  const auto drawn = [&limits](int t) {
    return limits.gb_per_s.empty() || limits.gb_per_s.contains(t);
  };
  double top = 0.0;
  double chain_top = 0.0;
  PlotBuilder plot("ceilings", "Round by round: the ceilings each round met (its canary)");
  std::map<int, Block> bandwidth;
  Block chain{"addition chain (ns per addition, right axis)", "round, ns per addition", {}};
  int last_round = 1;
  for (const RoundCeiling& r : ceilings.rounds) {
    last_round = std::max(last_round, r.round);
    for (const auto& [t, value] : r.gb_per_s) {
      if (!drawn(t)) {
        continue;
      }
      auto [it, added] = bandwidth.try_emplace(t, Block{fmt::format("read bandwidth, t = {}", t),
                                                        "round, GB/s", {}});
      it->second.rows.push_back({static_cast<double>(r.round), value});
      top = std::max(top, value);
    }
    if (r.ns_per_addition) {
      chain.rows.push_back({static_cast<double>(r.round), *r.ns_per_addition});
      chain_top = std::max(chain_top, *r.ns_per_addition);
    }
  }
  int color = 0;
  for (const auto& [t, block] : bandwidth) {
    plot.points(block, "1:2",
                fmt::format("linespoints pointtype 7 pointsize 1.2 linewidth 2 linecolor {} axes "
                            "x1y1",
                            ++color));
  }
  if (!chain.rows.empty()) {
    plot.points(chain, "1:2",
                "linespoints pointtype 5 pointsize 1.2 linewidth 2 dashtype 2 linecolor rgb "
                "\"black\" axes x1y2");
  }
  const auto widest = ceilings.widest_bandwidth();
  const std::string finding =
      widest ? fmt::format("read bandwidth at {}: {:.0f}–{:.0f} GB/s ({:.2f}×), {}",
                           widest->figure.substr(std::string_view("gb_per_s ").size()),
                           widest->lowest, widest->highest, widest->ratio(),
                           ceilings.memory_moved() ? "moved" : "steady")
             : std::string("one reading per team");
  Axes axes{"round (its canary ran just before it)", "read bandwidth (GB/s)",
            "addition chain (ns per addition)", false, "below",
            {fmt::format("set xrange [0.5:{}]", static_cast<double>(last_round) + 0.5),
             // Room above the lines for the finding.
             "set xtics 1", fmt::format("set yrange [0:{:.0f}]", std::max(1.0, top * 1.25)),
             // The chain at two thirds of its axis, below the finding.
             fmt::format("set y2range [0:{:.9g}]", chain_top > 0.0 ? chain_top * 1.5 : 1.0),
             fmt::format("set label 1 {} at graph 0.03, graph 0.93 front", gp_string(finding))}};
  return plot.build(axes);
}

// The programs print whole microseconds: on a log axis a time of 1 µs or
// less (0 cannot be drawn at all) goes on a line at the resolution, with a
// key entry of its own, and the axis starts below that line.
constexpr double kResolutionMicroseconds = 1.0;
constexpr const char* kAtResolutionTitle = "at or below the timer's 1 µs resolution";

double on_log_axis(double microseconds) { return std::max(microseconds, kResolutionMicroseconds); }

void add_resolution(PlotBuilder& plot, Axes& axes, const Block& at_resolution) {
  plot.function(fmt::format("{:.9g}", kResolutionMicroseconds),
                "timer resolution: 1 µs (the programs print whole microseconds)",
                "lines dashtype 3 linewidth 1 linecolor rgb \"gray40\"");
  if (!at_resolution.rows.empty()) {
    plot.points(at_resolution, "1:2", "points pointtype 6 pointsize 2 linecolor rgb \"red\"");
  }
  axes.extra.push_back(fmt::format("set yrange [{:.9g}:*]", kResolutionMicroseconds / 2));
}

constexpr const char* kBarrierSeries =
    "median wait over the repetitions (bars: 95 % interval; min to max below 6 repetitions)";

std::optional<Plot> barrier_plot(const MachineLimits& limits, const std::vector<Sample>& samples) {
  int team = 0;
  for (const auto& s : samples) {
    if (s.program == Program::sync_visibility && s.quantity == Quantity::barrier_wait) {
      team = std::max(team, s.setting);
    }
  }
  if (team == 0) {
    return std::nullopt;
  }
  std::map<int, std::vector<double>> waits;  // by thread id, microseconds
  std::set<int> disturbed;                     // thread ids with a wait of a disturbed run
  for (const auto& s : samples) {
    if (s.program == Program::sync_visibility && s.quantity == Quantity::barrier_wait && s.setting == team) {
      waits[s.index].push_back(s.seconds * 1e6);
      if (s.interference && s.interference->disturbed) {
        disturbed.insert(s.index);
      }
    }
  }
  PlotBuilder plot("barrier", fmt::format("Barrier wait per thread: sync-visibility, team of {}", team));
  const bool spread = std::ranges::any_of(waits, [](const auto& w) { return w.second.size() > 1; });
  // Bars: the median's 95 % interval, or with fewer repetitions than it
  // needs the range of the waits, so that the spread is still seen. One
  // repetition has no spread: the key then promises no bars.
  std::vector<MeasuredPoint> values;
  Block floor{kAtResolutionTitle, "thread id, wait in microseconds (at most the resolution)", {}};
  for (const auto& [tid, waited] : waits) {
    const Statistics s = suite::summarize(waited);
    const double x = static_cast<double>(tid);
    if (s.median <= kResolutionMicroseconds) {
      floor.rows.push_back({x, kResolutionMicroseconds});
      continue;
    }
    Range bar = median_range(s).value_or(Range{s.min, s.max});
    bar.low = on_log_axis(bar.low);
    values.push_back({x, s.median, bar, s.noisy || disturbed.contains(tid)});
  }
  if (!values.empty()) {
    plot.measured(spread ? kBarrierSeries : "wait of the one run",
                  "thread id, median wait in microseconds", values, 7);
  }
  plot.marker_key(false);
  if (const auto it = limits.barrier_us.find(team); it != limits.barrier_us.end()) {
    plot.function(fmt::format("{:.9g}", it->second),
                  fmt::format("cost of one barrier, {} threads (bench-limits)", team),
                  "lines dashtype 2 linewidth 2 linecolor rgb \"black\"");
  }
  // Waits run from about the barrier's own cost to hundreds of times it:
  // a log scale shows both.
  Axes axes{"thread id", "barrier wait (µs, log scale)", "", true, "below",
            {fmt::format("set xrange [-0.5:{}]", team - 0.5)}};
  add_resolution(plot, axes, floor);
  return plot.build(axes);
}

std::optional<Plot> ranks_plot(const Figures& figures, const MachineLimits& limits) {
  if (figures.rank_total.empty()) {
    return std::nullopt;
  }
  PlotBuilder plot("rank_total", "Distributed sum: rank-total, 10^6 integers per rank");
  std::vector<MeasuredPoint> computation;
  std::vector<MeasuredPoint> communication;
  Block floor{kAtResolutionTitle, "world size P, median microseconds (at most the resolution)", {}};
  // A median at or below the resolution goes on its line; the others with
  // their intervals, whose low ends stop at the line on the log axis.
  const auto add = [&floor](std::vector<MeasuredPoint>& series, double x, const Statistics& s) {
    if (s.median * 1e6 <= kResolutionMicroseconds) {
      floor.rows.push_back({x, kResolutionMicroseconds});
      return;
    }
    std::optional<Range> bar = scaled(median_range(s), 1e6);
    if (bar) {
      bar->low = on_log_axis(bar->low);
    }
    series.push_back({x, s.median * 1e6, bar, s.noisy});
  };
  int largest = 1;
  for (const auto& row : figures.rank_total) {
    largest = std::max(largest, row.ranks);
    const double x = static_cast<double>(row.ranks);
    add(computation, x, row.computation);
    if (row.communication) {
      add(communication, x, *row.communication);
    }
  }
  if (!computation.empty()) {
    plot.measured("computation (longest over the ranks)", "world size P, median microseconds",
                  computation, 7);
  }
  if (!communication.empty()) {
    plot.measured("communication (longest send)", "world size P, median microseconds",
                  communication, 5);
  }
  plot.marker_key();
  if (limits.latency_us) {
    plot.function(fmt::format("{:.9g}", *limits.latency_us),
                  "one-way latency of one 8-byte message (limits-pingpong)",
                  "lines dashtype 2 linewidth 2 linecolor rgb \"black\"");
  }
  Axes axes{"world size P (ranks)", "median time (µs, log scale)", "", true, "below",
            {fmt::format("set xrange [0.5:{}]", largest + 0.5)}};
  add_resolution(plot, axes, floor);
  return plot.build(axes);
}

}  // namespace

namespace {

// A point drawn hollow is one not to lean on: noisy (CV > 5 %), or measured
// while other processes used the machine. Only the plots read the figures'
// noisy flags this way; the tables and results.json keep the two apart.
Figures hollow_where_disturbed(Figures figures, const std::vector<Sample>& samples) {
  const auto disturbed = disturbed_counts(samples);
  const auto mark = [&disturbed](Statistics& s, Program program, Quantity quantity, int count) {
    const auto it = disturbed.find(MeasurementKey{program, quantity, count});
    if (it != disturbed.end() && it->second > 0) {
      s.noisy = true;
    }
  };
  if (figures.seq_sum) {
    mark(*figures.seq_sum, Program::seq_sum, Quantity::time, 1);
  }
  for (auto& row : figures.omp_sum) {
    mark(row.time, Program::omp_sum, Quantity::time, row.threads);
  }
  for (auto& row : figures.sweep_fixed) {
    mark(row.time, Program::sweep_fixed, Quantity::time, row.threads);
  }
  for (auto& row : figures.sweep_grow) {
    mark(row.time, Program::sweep_grow, Quantity::time, row.threads);
  }
  for (auto& row : figures.rank_total) {
    mark(row.computation, Program::rank_total, Quantity::computation_longest, row.ranks);
    if (row.communication) {
      mark(*row.communication, Program::rank_total, Quantity::communication_longest, row.ranks);
    }
  }
  return figures;
}

}  // namespace

std::vector<Plot> plan_plots(const ReportData& data, const std::vector<Sample>& samples) {
  const Figures figures = hollow_where_disturbed(data.figures, samples);
  const MachineLimits& limits = data.limits;
  std::vector<Plot> plots;
  for (auto plot : {speedup_plot(figures, limits, data.diagnoses), efficiency_plot(figures),
                    bandwidth_plot(figures, limits, data.model),
                    weak_plot(figures), barrier_plot(limits, samples), ranks_plot(figures, limits),
                    rounds_plot(data.timing.drift), ceilings_plot(data.model.ceilings, data.limits)}) {
    if (plot) {
      plots.push_back(std::move(*plot));
    }
  }
  return plots;
}

std::string plots_markdown(const std::vector<Plot>& plots, const PlotOutcome& outcome) {
  std::string text = "## Plots\n\n";
  if (!outcome.skipped.empty()) {
    text += fmt::format("Plots skipped: {}.\n\n", outcome.skipped);
  }
  for (const auto& plot : plots) {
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
