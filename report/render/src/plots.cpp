#include "report/render/plots.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <cctype>
#include <cmath>
#include <cstdlib>
#include <map>
#include <set>

#include "report/analysis/amdahl.hpp"
#include "report/analysis/amdahl_fit.hpp"
#include "report/analysis/ceilings.hpp"
#include "report/analysis/cost_model.hpp"
#include "report/analysis/drift.hpp"
#include "report/analysis/metrics.hpp"
#include "report/analysis/timing.hpp"

namespace report {

std::string gnuplot_double_quoted(std::string_view text) {
  std::string out = "\"";
  for (const char c : text) {
    if (c == '"' || c == '\\') {
      out += '\\';
    }
    out += c;
  }
  return out + "\"";
}

std::string gnuplot_single_quoted(std::string_view text) {
  std::string out = "'";
  for (const char c : text) {
    out += c;
    if (c == '\'') {
      out += '\'';
    }
  }
  return out + "'";
}

namespace {

// An error bar: the 95 % interval of a median, or of a figure derived from
// medians, or where a median has too few repetitions for one the range
// from min to max, so that the spread is still seen.
struct Bar {
  Range range;
  bool interval = true;  // false: min to max
  // The interval's coverage (0.95, or lower where fewer repetitions give
  // only a wider pair); for a figure of two medians, the lower of theirs.
  double coverage = 0.0;
};

// The coverage an interval is stated at: the report's confidence where it
// reaches it (an interval of 6 values covers 96.9 % and is the 95 % one).
double stated_coverage(const Statistics& stats) {
  const double coverage = stats.median_interval ? stats.median_interval->coverage : 0.0;
  return coverage >= suite::kMedianConfidence ? suite::kMedianConfidence : coverage;
}

Bar bar_of(const Statistics& stats) {
  if (const auto range = median_range(stats)) {
    return Bar{*range, true, stated_coverage(stats)};
  }
  return Bar{Range{stats.min, stats.max}, false};
}

Bar scaled(const Bar& bar, double factor) {
  return Bar{Range{bar.range.low * factor, bar.range.high * factor}, bar.interval, bar.coverage};
}

// The bar of the ratio T(a) / T(b): every ratio with both times inside
// their bars; none (a bar of no length at the ratio) where a time's bar
// reaches 0.
Bar ratio_bar(double ratio, const Bar& numerator, const Bar& denominator) {
  const auto range = ratio_interval(numerator.range, denominator.range);
  return Bar{range.value_or(Range{ratio, ratio}), numerator.interval && denominator.interval,
             std::min(numerator.coverage, denominator.coverage)};
}

// GB/s of `values` doubles read in a time anywhere inside its bar, around
// `gb_per_s` at the median.
Bar gb_per_s_bar(double gb_per_s, long long values, const Bar& seconds) {
  const auto range = bytes_per_second_interval(values, seconds.range);
  return Bar{range ? Range{range->low / 1e9, range->high / 1e9} : Range{gb_per_s, gb_per_s},
             seconds.interval, seconds.coverage};
}

// A point of a measured series: its figure, its bar, and whether a
// measurement it comes from is noisy.
struct MeasuredPoint {
  double x = 0.0;
  double y = 0.0;
  Bar bar;
  bool noisy = false;
};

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
  Axes(std::string x_label, std::string y_label, std::string y2_label, bool log)
      : x(std::move(x_label)), y(std::move(y_label)), y2(std::move(y2_label)), log_y(log) {}
  std::string x;
  std::string y;
  std::string y2;  // empty: no second axis
  bool log_y = false;
  // Room above the highest mark, as a fraction of the axis's span (of its
  // decades on a log axis): where a label at the top of the frame goes
  // without covering a point.
  double headroom = 0.06;
  std::optional<double> y2_headroom;  // the second axis's, when not the same
  bool y_from_zero = true;   // a linear axis starts at 0 unless told
  std::vector<std::string> extra;  // further settings, e.g. a label
};

// A label at the top left of the frame, `line` lines of text below the
// first: in character units, so that lines never overlap whatever the
// frame's height. On an opaque box, so that a curve through it does not
// cross out its words.
std::string top_left_label(int tag, const std::string& text, int line = 0) {
  return fmt::format("set label {} {} at graph 0.02, graph 0.95 offset 0, {:.1f} front boxed", tag,
                     gnuplot_double_quoted(text), -1.3 * line);
}

// A label beside the abscissa `x`, on whichever side of it keeps the text
// inside the frame: right of x in the left half of the range, left of it
// in the right half.
std::string label_beside(int tag, const std::string& text, double x, double x_low, double x_high,
                         const std::string& style) {
  const bool left_half = x <= (x_low + x_high) / 2.0;
  return fmt::format("set label {} {} at {:.9g}, graph 0.05 {} offset {}, 0 front {}", tag,
                     gnuplot_double_quoted(text), x, left_half ? "left" : "right", left_half ? "0.5" : "-0.5",
                     style);
}

struct Span {
  double low = 0.0;
  double high = 0.0;
};

// An axis's range from its marks: integers half a step clear of the frame
// on x, so that no bar runs along it; on y from 0 (or a little below the
// lowest) to the headroom above the highest; on a log axis from half the
// lowest to twice the highest, widened by the headroom.
std::optional<Span> span_of(const std::vector<PlotMark>& marks, PlotAxis axis, const Axes& axes) {
  std::optional<Span> span;
  for (const auto& mark : marks) {
    if (mark.axis != axis || !std::isfinite(mark.value)) {
      continue;
    }
    if (!span) {
      span = Span{mark.value, mark.value};
    }
    span->low = std::min(span->low, mark.value);
    span->high = std::max(span->high, mark.value);
  }
  if (!span) {
    return std::nullopt;
  }
  if (axis == PlotAxis::x) {
    return Span{span->low - 0.5, span->high + 0.5};
  }
  if (axis == PlotAxis::y && axes.log_y) {
    const double low = span->low / 2.0;
    const double high = span->high * 2.0;
    return Span{low, high * std::pow(high / low, axes.headroom)};
  }
  const bool from_zero = axes.y_from_zero || axis == PlotAxis::y2;
  double low = from_zero ? std::min(0.0, span->low) : span->low;
  const double width = span->high - low > 0.0 ? span->high - low : std::max(1.0, span->high);
  if (!from_zero) {
    low -= 0.05 * width;
  }
  const double headroom = axis == PlotAxis::y2 ? axes.y2_headroom.value_or(axes.headroom) : axes.headroom;
  return Span{low, span->high + headroom * width};
}

// The script draws the SVG, then the same plot as PNG (pngcairo where the
// build has it, else libgd's png). The SVG names a generic font family, so
// that a browser showing it finds one.
std::string script_text(const std::string& name, const std::string& title, const Axes& axes,
                        const std::vector<PlotMark>& marks, const std::vector<std::string>& curves,
                        std::size_t key_entries) {
  std::string s = fmt::format(
      "# {}: drawn by bench-report from {}.dat; `gnuplot {}.gp` in this folder redraws it.\n",
      title, name, name);
  s += "set encoding utf8\n";
  s += fmt::format("set title {}\n", gnuplot_double_quoted(title));
  s += fmt::format("set xlabel {}\n", gnuplot_double_quoted(axes.x));
  s += fmt::format("set ylabel {}\n", gnuplot_double_quoted(axes.y));
  if (!axes.y2.empty()) {
    s += fmt::format("set y2label {}\nset ytics nomirror\nset y2tics\n", gnuplot_double_quoted(axes.y2));
  }
  if (axes.log_y) {
    s += "set logscale y\n";
  }
  // One column below the plot, where it never hides a curve. gnuplot sets
  // that key below the axis label without making room for it: a line of
  // margin per entry, and the label's.
  s += "set key below box opaque maxcols 1\n";
  s += fmt::format("set bmargin {}\n", 4 + key_entries);
  s += "set grid\nset samples 400\nset style textbox opaque noborder\n";
  if (const auto x = span_of(marks, PlotAxis::x, axes)) {
    s += fmt::format("set xrange [{:.9g}:{:.9g}]\n", x->low, x->high);
    if (x->high - x->low <= 16.0) {
      s += "set xtics 1\n";
    }
  }
  if (const auto y = span_of(marks, PlotAxis::y, axes)) {
    s += fmt::format("set yrange [{:.9g}:{:.9g}]\n", y->low, y->high);
  }
  if (const auto y2 = span_of(marks, PlotAxis::y2, axes)) {
    s += fmt::format("set y2range [{:.9g}:{:.9g}]\n", y2->low, y2->high);
  }
  for (const auto& line : axes.extra) {
    s += line + "\n";
  }
  s += "set terminal svg size 800,600 font \"sans-serif,12\" background \"white\"\n";
  s += fmt::format("set output {}\n", gnuplot_double_quoted(name + ".svg"));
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
  s += fmt::format("set output {}\nreplot\nset output\n", gnuplot_double_quoted(name + ".png"));
  return s;
}

class PlotBuilder {
 public:
  PlotBuilder(std::string name, std::string title) : name_(std::move(name)), title_(std::move(title)) {}

  // A series from block `index` of the data file, its x in column 1 and
  // its y in every other.
  void points(const Block& block, const std::string& using_columns, const std::string& style,
              PlotAxis axis = PlotAxis::y) {
    const std::size_t index = blocks_.size();
    blocks_.push_back(block);
    curves_.push_back(fmt::format("{} index {} using {} with {}{} title {}",
                                  gnuplot_double_quoted(name_ + ".dat"), index, using_columns, style,
                                  axis == PlotAxis::y2 ? " axes x1y2" : "", gnuplot_double_quoted(block.title)));
    series_.push_back(block.title);
    for (const auto& row : block.rows) {
      mark(PlotAxis::x, row.front(), block.title);
      for (std::size_t i = 1; i < row.size(); ++i) {
        mark(axis, row[i], block.title);
      }
    }
  }

  // A measured series: its line, titled, through every point; each point
  // with its bar, filled where the measurement is steady and hollow where
  // it is noisy. `point` is a filled gnuplot point type (5 square,
  // 7 circle, 9 triangle), whose hollow one is point - 1.
  void measured(const std::string& title, const std::string& columns,
                const std::vector<MeasuredPoint>& values, int point, PlotAxis axis = PlotAxis::y) {
    const int color = static_cast<int>(++measured_series_);
    const std::string on_axis = axis == PlotAxis::y2 ? " axes x1y2" : "";
    Block line{title, columns, {}};
    Block steady{title + ", steady points", columns + "; bar low, high", {}};
    Block noisy{title + ", noisy points", columns + "; bar low, high", {}};
    for (const auto& v : values) {
      line.rows.push_back({v.x, v.y});
      (v.noisy ? noisy : steady).rows.push_back({v.x, v.y, v.bar.range.low, v.bar.range.high});
      // A bar of no length (one repetition) is not drawn, and the key
      // promises none.
      if (v.bar.range.high > v.bar.range.low) {
        (v.bar.interval ? intervals_ : min_to_max_) += 1;
        if (v.bar.interval) {
          lowest_coverage_ = std::min(lowest_coverage_, v.bar.coverage);
          highest_coverage_ = std::max(highest_coverage_, v.bar.coverage);
        }
      }
      mark(PlotAxis::x, v.x, title);
      for (const double y : {v.y, v.bar.range.low, v.bar.range.high}) {
        mark(axis, y, title);
      }
    }
    // Series after the first are drawn a little to either side of their
    // abscissa, so that bars at the same t do not hide each other; the
    // data file keeps the exact t.
    constexpr double kDodge[] = {0.0, 0.12, -0.12, 0.24, -0.24};
    const double dodge = dodge_ ? kDodge[(measured_series_ - 1) % std::size(kDodge)] : 0.0;
    const std::string x = dodge == 0.0 ? "1" : fmt::format("($1 + {:g})", dodge);
    const auto add = [this, &x](const Block& block, const std::string& style, bool titled) {
      const std::size_t index = blocks_.size();
      blocks_.push_back(block);
      curves_.push_back(fmt::format("{} index {} using {}:{} with {} {}", gnuplot_double_quoted(name_ + ".dat"),
                                    index, x, block.rows.empty() || block.rows[0].size() == 2 ? "2" : "2:3:4",
                                    style, titled ? "title " + gnuplot_double_quoted(block.title) : "notitle"));
      if (titled) {
        series_.push_back(block.title);
      }
    };
    // A series of one point has no line to draw: its key entry shows the
    // point instead.
    add(line,
        values.size() == 1
            ? fmt::format("points pointtype {} pointsize 1.2 linecolor {}{}", point, color, on_axis)
            : fmt::format("lines linewidth 2 linecolor {}{}", color, on_axis),
        true);
    for (const auto* block : {&steady, &noisy}) {
      if (!block->rows.empty()) {
        add(*block,
            fmt::format("yerrorbars pointtype {} pointsize 1.2 linewidth 1.5 linecolor {}{}",
                        block == &steady ? point : point - 1, color, on_axis),
            false);
      }
    }
  }

  // The key's entries saying what the markers and bars of measured series
  // mean: drawn from no data (NaN), so they only appear in the key. The
  // bars' entry names what the series' bars are.
  void marker_key(const std::string& bars = "") {
    function("NaN", "filled: steady (CV ≤ 5 %)", "points pointtype 7 linecolor rgb \"black\"");
    function("NaN", "hollow: noisy or disturbed", "points pointtype 6 linecolor rgb \"black\"");
    if (intervals_ + min_to_max_ > 0) {
      // "95 %", or the lowest coverage of fewer repetitions' intervals.
      const std::string coverage =
          fmt::format("{}{:.4g} %", lowest_coverage_ < highest_coverage_ ? "≥ " : "",
                      lowest_coverage_ * 100.0);
      function("NaN",
               !bars.empty()     ? bars
               : min_to_max_ == 0 ? fmt::format("bars: {} interval of the median", coverage)
               : intervals_ == 0  ? std::string("bars: min to max")
                                  : fmt::format("bars: {} interval or min–max", coverage),
               "yerrorbars pointtype 0 linecolor rgb \"black\"");
    }
  }

  // A curve of x.
  void function(const std::string& expression, const std::string& title, const std::string& style) {
    curves_.push_back(fmt::format("{} with {} title {}", expression, style, gnuplot_double_quoted(title)));
    series_.push_back(title);
  }

  // A horizontal line at `value` on `axis`, inside the range.
  void reference(double value, const std::string& title, const std::string& style,
                 PlotAxis axis = PlotAxis::y) {
    function(fmt::format("{:.9g}", value), title,
             style + (axis == PlotAxis::y2 ? " axes x1y2" : ""));
    mark(axis, value, title);
  }

  // Every series at its exact abscissa: for a plot of many series whose
  // heights keep them apart.
  void no_dodge() { dodge_ = false; }

  void mark(PlotAxis axis, double value, const std::string& what) {
    marks_.push_back(PlotMark{axis, value, what});
  }

  Plot build(const Axes& axes, std::string caption) const {
    return Plot{name_,
                title_,
                data_text(title_, blocks_),
                script_text(name_, title_, axes, marks_, curves_, series_.size()),
                series_,
                marks_,
                axes.log_y,
                std::move(caption)};
  }

 private:
  std::string name_;
  std::string title_;
  std::vector<Block> blocks_;
  std::vector<std::string> curves_;
  std::vector<std::string> series_;
  std::vector<PlotMark> marks_;
  std::size_t measured_series_ = 0;
  std::size_t intervals_ = 0;
  std::size_t min_to_max_ = 0;
  double lowest_coverage_ = 1.0;
  double highest_coverage_ = 0.0;
  bool dodge_ = true;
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

// The one baseline of the speed-up and efficiency plots, as the figures
// take it: seq-sum's median time when seq-sum was measured (the gain over
// the sequential program), else each program's own at t = 1.
struct Baseline {
  const Statistics* seq = nullptr;
  std::string name;  // "seq-sum" or "t = 1"
};

Baseline baseline_of(const Figures& figures) {
  return Baseline{figures.seq_sum ? &*figures.seq_sum : nullptr, figures.efficiency_baseline};
}

// A row's speed-up over the baseline from the medians, its bar from the
// baseline's and the row's bars, and whether either time is noisy. None
// without the baseline's time (no t = 1 in the rows).
std::optional<MeasuredPoint> speedup_point(const Baseline& baseline,
                                           const std::vector<ScalingRow>& rows,
                                           const ScalingRow& row) {
  const Statistics* base = baseline.seq;
  if (base == nullptr) {
    const auto one = std::ranges::find(rows, 1, &ScalingRow::threads);
    if (one == rows.end()) {
      return std::nullopt;
    }
    base = &one->time;
  }
  if (row.time.median <= 0.0) {
    return std::nullopt;
  }
  const double s = speedup(base->median, row.time.median);
  return MeasuredPoint{static_cast<double>(row.threads), s, ratio_bar(s, bar_of(*base), bar_of(row.time)),
                       base->noisy || row.time.noisy};
}

constexpr std::pair<const char*, std::vector<ScalingRow> Figures::*> kScalingPrograms[] = {
    {"sweep-fixed", &Figures::sweep_fixed}, {"omp-sum", &Figures::omp_sum}};

std::optional<Plot> speedup_plot(const Figures& figures, const MachineLimits& limits,
                                 const std::vector<Diagnosis>& diagnoses) {
  PlotBuilder plot("speedup", "Strong scaling: speed-up of the sum of 10^8 doubles");
  const Baseline baseline = baseline_of(figures);
  bool any = false;
  for (const auto& [program, member] : kScalingPrograms) {
    const auto& rows = figures.*member;
    std::vector<MeasuredPoint> values;
    for (const auto& row : rows) {
      if (const auto point = speedup_point(baseline, rows, row)) {
        values.push_back(*point);
      }
    }
    if (!values.empty()) {
      plot.measured(program, fmt::format("threads t, speed-up T({}) / T(t) of the medians", baseline.name),
                    values, 7);
      any = true;
    }
  }
  if (!any) {
    return std::nullopt;
  }
  plot.marker_key();
  Axes axes{"threads t", fmt::format("speed-up vs {} (median times)", baseline.name), "", false};
  // Room for the note on the fit at the top of the frame.
  axes.headroom = 0.2;
  const int largest = largest_threads(figures.sweep_fixed, figures.omp_sum);
  plot.function("x", "ideal S = t", "lines dashtype 2 linecolor rgb \"gray40\"");
  // The cost model's T(1)/T(t) from the measured floors, whose T(1) is one
  // thread's floor, seq-sum's as much as any program's; open points where
  // a floor of t was read between the team sizes the probes measured.
  Block measured_floors{"cost model", "threads t, predicted speed-up T(1)/T(t)", {}};
  Block interpolated{"cost model, floors interpolated", "threads t, predicted speed-up T(1)/T(t)",
                     {}};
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
  std::string caption = fmt::format(
      "S = T({0}) / T(t) from the median times, over {0} for both programs as in the tables; "
      "dashed, the ideal S = t; squares, the cost model's T̂(1)/T̂(t) from the measured floors, "
      "open where a floor was read between the team sizes the probes measured.",
      baseline.name);
  if (const auto change = regime_change_threads(limits, [](int) -> std::int64_t {
        return suite::kFixedSumValues;
      }, largest); change && *change > 1) {
    caption += fmt::format(" The dotted line at t = {}: from there the model's read of the data "
                           "outlasts its chain of additions (bandwidth-bound).",
                           *change);
    axes.extra.push_back(fmt::format(
        "set arrow 1 from {0}, graph 0 to {0}, graph 1 nohead dashtype 3 linecolor rgb \"dark-blue\"",
        *change));
    plot.mark(PlotAxis::x, *change, "bandwidth-bound from");
    axes.extra.push_back(label_beside(2, fmt::format("bandwidth-bound from t = {}", *change),
                                      *change, 0.5, std::max(largest, *change) + 0.5,
                                      "textcolor rgb \"dark-blue\""));
  }
  const auto fit = amdahl_fit_of(figures);
  const AmdahlOffer offer = fit ? amdahl_offer(*fit, diagnoses) : AmdahlOffer{};
  if (fit && !offer.offered) {
    // The reason as a sentence of its own.
    std::string why = offer.why;
    if (!why.empty()) {
      why[0] = static_cast<char>(std::toupper(static_cast<unsigned char>(why[0])));
    }
    caption += " " + why + ".";
    // Two lines, so that the reason stays inside the frame.
    const std::size_t split = offer.why.find(", so ");
    const std::string first = offer.why.substr(0, split == std::string::npos ? split : split + 1);
    axes.extra.push_back(top_left_label(1, first));
    if (split != std::string::npos) {
      axes.extra.push_back(top_left_label(3, offer.why.substr(split + 2), 1));
    }
  } else if (fit) {
    // The fit is to the program's speed-ups over its own t = 1; against
    // seq-sum the curve is the same one times T(seq-sum) / T(1).
    const double f = fit->serial_fraction;
    double factor = 1.0;
    const auto& rows = fit->program == "omp-sum" ? figures.omp_sum : figures.sweep_fixed;
    const auto one = std::ranges::find(rows, 1, &ScalingRow::threads);
    if (baseline.seq != nullptr && one != rows.end() && one->time.median > 0.0) {
      factor = baseline.seq->median / one->time.median;
    }
    plot.function(fmt::format("{:.9g} / ({:.9g} + (1.0 - {:.9g}) / x)", factor, f, f),
                  fmt::format("Amdahl fit to {}, f = {:.4f}", fit->program, f),
                  "lines linewidth 2 linecolor rgb \"dark-red\"");
    axes.extra.push_back(top_left_label(
        1, fmt::format("least-squares serial fraction f = {:.4f} ({}{})", f, fit->program,
                       fit->noisy ? "; noisy or disturbed points: f uncertain" : "")));
    caption += fmt::format(
        " The Amdahl curve is fitted to {}'s speed-ups over its own t = 1 by least squares and "
        "reads any flattening as serial work: f = {:.4f}{}.",
        fit->program, f, fit->noisy ? ", through noisy or disturbed points, so uncertain" : "");
  }
  return plot.build(axes, caption);
}

std::optional<Plot> efficiency_plot(const Figures& figures) {
  PlotBuilder plot("efficiency", "Parallel efficiency of the sum of 10^8 doubles");
  const Baseline baseline = baseline_of(figures);
  bool any = false;
  for (const auto& [program, member] : kScalingPrograms) {
    const auto& rows = figures.*member;
    std::vector<MeasuredPoint> values;
    for (const auto& row : rows) {
      if (auto point = speedup_point(baseline, rows, row)) {
        // E = S / t, in per cent.
        const double per_cent = 100.0 / static_cast<double>(row.threads);
        point->y *= per_cent;
        point->bar = scaled(point->bar, per_cent);
        values.push_back(*point);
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
  plot.reference(100.0, "ideal E = 100 %", "lines dashtype 2 linewidth 2 linecolor rgb \"gray40\"");
  Axes axes{"threads t", fmt::format("efficiency E = S / t (%), S vs {}", baseline.name), "",
            false};
  return plot.build(axes, fmt::format("E = S / t in per cent, S over {} as in the speed-up plot "
                                      "and the tables; dashed, the ideal 100 %.",
                                      baseline.name));
}

std::optional<Plot> bandwidth_plot(const Figures& figures, const MachineLimits& limits,
                                   const CostModel& model) {
  PlotBuilder plot("bandwidth", "Read bandwidth of the sums against the machine's limit");
  bool any = false;
  if (figures.seq_sum && figures.seq_sum_gb_per_s) {
    plot.measured("seq-sum", "threads t, GB/s",
                  {{1.0, *figures.seq_sum_gb_per_s,
                    gb_per_s_bar(*figures.seq_sum_gb_per_s, suite::kFixedSumValues, bar_of(*figures.seq_sum)),
                    figures.seq_sum->noisy}},
                  9);
    any = true;
  }
  for (const auto& [program, member] : kScalingPrograms) {
    std::vector<MeasuredPoint> values;
    for (const auto& row : figures.*member) {
      values.push_back({static_cast<double>(row.threads), row.gb_per_s,
                        gb_per_s_bar(row.gb_per_s, suite::kFixedSumValues, bar_of(row.time)), row.time.noisy});
    }
    if (!values.empty()) {
      plot.measured(program, "threads t, GB/s = 8 x 10^8 bytes / median time / 10^9", values, 7);
      any = true;
    }
  }
  if (!any) {
    return std::nullopt;
  }
  plot.marker_key();
  if (!limits.gb_per_s.empty()) {
    Block block{"machine limit (bench-limits)", "threads t, GB/s (best of its repetitions)", {}};
    for (const auto& [threads, gb] : limits.gb_per_s) {
      block.rows.push_back({static_cast<double>(threads), gb});
    }
    plot.points(block, "1:2", "linespoints pointtype 5 linewidth 2 dashtype 3 linecolor rgb \"black\"");
  }
  // Where the floor is in doubt, the plot rings the limit at that team
  // size rather than show a sum above the machine's limit as if it were
  // one: every team size once, whichever sums share its floor; the report's
  // text says which sum and by how much.
  std::map<int, bool> doubts;  // by t: true when a sum beat the floor even after the recheck
  for (const auto& row : model.sums) {
    if (row.program == Program::seq_sum || row.program == Program::sweep_grow ||
        !row.floor_seconds || !(row.floor_not_reliable || row.floor_unstable)) {
      continue;
    }
    doubts[row.threads] = doubts[row.threads] || row.floor_not_reliable;
  }
  Block unstable{"limit unstable here", "threads t, GB/s of the limit", {}};
  Block beaten{"limit beaten here (not reliable)", "threads t, GB/s of the limit", {}};
  for (const auto& [threads, not_reliable] : doubts) {
    if (const auto limit = measured_limit_at(limits.gb_per_s, threads)) {
      (not_reliable ? beaten : unstable).rows.push_back({static_cast<double>(threads), *limit});
    }
  }
  if (!unstable.rows.empty()) {
    plot.points(unstable, "1:2", "points pointtype 6 pointsize 2.5 linewidth 2 linecolor rgb \"orange\"");
  }
  if (!beaten.rows.empty()) {
    plot.points(beaten, "1:2", "points pointtype 6 pointsize 2.5 linewidth 2 linecolor rgb \"red\"");
  }
  std::string caption =
      "The sums' read bandwidth, 8 × 10^8 bytes over the median time, against the best read "
      "bandwidth bench-limits measured at each team size.";
  const auto team_list = [](const Block& block) {
    std::string list;
    for (const auto& row : block.rows) {
      list += fmt::format("{}{:g}", list.empty() ? "" : ", ", row.front());
    }
    return list;
  };
  if (!unstable.rows.empty()) {
    caption += fmt::format(" Ringed, the limit is unstable at t = {}: it moved by more than 3 % "
                           "between the probes before and after the suite.",
                           team_list(unstable));
  }
  if (!beaten.rows.empty()) {
    caption += fmt::format(" Ringed in red, a sum beat the limit at t = {} even after the floors "
                           "were rechecked: that limit is not reliable.",
                           team_list(beaten));
  }
  return plot.build(Axes{"threads t", "read bandwidth (GB/s = 10^9 bytes/s)", "", false}, caption);
}

std::optional<Plot> weak_plot(const Figures& figures) {
  if (figures.sweep_grow.empty()) {
    return std::nullopt;
  }
  PlotBuilder plot("weak_scaling", "Weak scaling: sweep-grow, 10^7 doubles per thread");
  std::vector<MeasuredPoint> time;
  std::vector<MeasuredPoint> efficiency;
  const auto one = std::ranges::find(figures.sweep_grow, 1, &WeakRow::threads);
  for (const auto& row : figures.sweep_grow) {
    // In ms, as the tables give the sums' times.
    time.push_back({static_cast<double>(row.threads), row.time.median * 1e3,
                    scaled(bar_of(row.time), 1e3), row.time.noisy});
    if (one != figures.sweep_grow.end() && row.time.median > 0.0) {
      const double e = weak_scaling_efficiency(one->time.median, row.time.median);
      efficiency.push_back({static_cast<double>(row.threads), e * 100.0,
                            scaled(ratio_bar(e, bar_of(one->time), bar_of(row.time)), 100.0),
                            row.time.noisy || one->time.noisy});
    }
  }
  plot.measured("median time", "threads t, median ms", time, 7);
  if (!efficiency.empty()) {
    plot.measured("efficiency T(1)/T(t)", "threads t, weak-scaling efficiency in %", efficiency,
                  5, PlotAxis::y2);
    plot.reference(100.0, "ideal efficiency 100 %",
                   "lines dashtype 2 linewidth 1 linecolor rgb \"gray40\"", PlotAxis::y2);
  }
  plot.marker_key();
  return plot.build(Axes{"threads t", "median time (ms)", "weak-scaling efficiency (%)", false},
                    "sweep-grow sums 10^7 doubles per thread: its median time in ms (left axis) "
                    "and the weak-scaling efficiency T(1)/T(t) in per cent (right axis), 100 % "
                    "when t threads sum t times the data in the time one thread sums its share.");
}

// The team size of a ceiling's figure, "gb_per_s t=8"; 0 for the chain's.
int team_of(const std::string& figure) {
  const std::size_t at = figure.find("t=");
  return at == std::string::npos ? 0 : std::atoi(figure.c_str() + at + 2);
}

// Each measurement's time per round over its own median across the rounds,
// as round_drift takes them: the measurements timed once in each of the
// first `rounds` rounds. By round, from 1.
std::vector<std::vector<double>> round_ratios(const std::vector<Sample>& samples, int rounds) {
  std::vector<std::vector<double>> by_round(static_cast<std::size_t>(std::max(rounds, 0)));
  for (const auto& [key, values] : sum_times_by_round(samples)) {
    std::vector<double> block;
    for (const auto& [round, seconds] : values) {
      if (round <= rounds) {
        block.push_back(seconds);
      }
    }
    const double middle = suite::median_of(block);
    if (static_cast<int>(block.size()) != rounds || middle <= 0.0) {
      continue;
    }
    for (std::size_t j = 0; j < block.size(); ++j) {
      by_round[j].push_back(block[j] / middle);
    }
  }
  return by_round;
}

// Round by round, the sums' typical time against each one's own median
// beside what the canary before the round read: its read time and its
// chain's, each over its own median across the rounds, so that all three
// rise when a round is slower. A sums' rise that the canary's read time
// shares is the machine's memory ceiling moving. Only with two rounds or
// more to compare.
std::optional<Plot> rounds_plot(const RoundDrift& drift, const RoundCeilings& ceilings,
                                const std::vector<Sample>& samples) {
  if (!drift.test) {
    return std::nullopt;
  }
  PlotBuilder plot("rounds", "Drift across the rounds: the sums' times beside their canaries");
  const auto ratios = round_ratios(samples, drift.rounds);
  std::vector<MeasuredPoint> sums;
  for (std::size_t i = 0; i < drift.round_factors.size(); ++i) {
    const double factor = drift.round_factors[i];
    MeasuredPoint point{static_cast<double>(i + 1), factor, Bar{Range{factor, factor}, false}};
    if (i < ratios.size() && !ratios[i].empty()) {
      point.bar = bar_of(suite::summarize(ratios[i]));
    }
    sums.push_back(point);
  }
  plot.measured("sums' time", "round, median over the sums of time / its median", sums, 7);
  // The canary's figure that moved most, and its chain, each over its
  // median across the rounds; a time, so the inverse of a bandwidth.
  const auto widest = ceilings.widest_bandwidth();
  const int team = widest ? team_of(widest->figure) : 0;
  std::vector<double> reads;
  std::vector<double> chains;
  for (const RoundCeiling& r : ceilings.rounds) {
    if (const auto it = r.gb_per_s.find(team); it != r.gb_per_s.end() && it->second > 0.0) {
      reads.push_back(it->second);
    }
    if (r.ns_per_addition) {
      chains.push_back(*r.ns_per_addition);
    }
  }
  Block read{fmt::format("canary's read time, t = {}", team),
             "round, the canary's GB/s median over the rounds / its GB/s", {}};
  Block chain{"canary's chain time", "round, the canary's ns per addition / their median", {}};
  const double read_median = suite::median_of(reads);
  const double chain_median = suite::median_of(chains);
  for (const RoundCeiling& r : ceilings.rounds) {
    if (const auto it = r.gb_per_s.find(team); it != r.gb_per_s.end() && it->second > 0.0) {
      read.rows.push_back({static_cast<double>(r.round), read_median / it->second});
    }
    if (r.ns_per_addition && chain_median > 0.0) {
      chain.rows.push_back({static_cast<double>(r.round), *r.ns_per_addition / chain_median});
    }
  }
  if (read.rows.size() >= 2) {
    plot.points(read, "1:2", "linespoints pointtype 5 pointsize 1.2 linewidth 2 linecolor rgb \"dark-orange\"");
  }
  if (chain.rows.size() >= 2) {
    plot.points(chain, "1:2", "linespoints pointtype 9 pointsize 1.2 linewidth 1 dashtype 2 linecolor rgb \"gray30\"");
  }
  plot.marker_key();
  plot.reference(1.0, "its median", "lines dashtype 2 linecolor rgb \"black\"");
  plot.reference(kDriftMinimumEffect, "10 % slower", "lines dashtype 3 linewidth 2 linecolor rgb \"dark-red\"");
  for (int round = 1; round <= drift.rounds; ++round) {
    plot.mark(PlotAxis::x, round, "round");
  }
  const std::string finding =
      drift.drifted
          ? fmt::format("drifted: round {} {:.2f}x round {} (Friedman p = {:.2g})",
                        drift.slowest_round, drift.spread, drift.fastest_round,
                        drift.test->p_value)
          : fmt::format("steady: Friedman p = {:.2g} over {} measurements", drift.test->p_value,
                        drift.measurements);
  Axes axes{"round (its canary ran just before it)", "time / its median over the rounds", "",
            false};
  axes.y_from_zero = false;
  axes.headroom = 0.15;
  axes.extra.push_back(top_left_label(1, finding));
  std::string caption =
      "Per round, the median over the sums' measurements of each one's time over its own median "
      "across the rounds (bars: that median's interval over the measurements)";
  if (read.rows.size() >= 2) {
    caption += fmt::format(
        ", beside what the canary run just before the round read: its read time at t = {} (the "
        "team whose ceiling moved most; the inverse of its bandwidth) and its chain's time per "
        "addition, each over its median across the rounds. All of them rise in a slow round; a "
        "rise of the sums that the canary's read time shares is the machine's memory ceiling "
        "moving, not the programs",
        team);
  }
  caption += fmt::format(". Dotted, the least drift named ({:.0f} % slower).",
                         (kDriftMinimumEffect - 1.0) * 100.0);
  return plot.build(axes, caption);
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
  // The team whose ceiling moved most is drawn too, as the finding names it.
  const auto widest = ceilings.widest_bandwidth();
  const int widest_team = widest ? team_of(widest->figure) : 0;
  const auto drawn = [&limits, widest_team](int t) {
    return limits.gb_per_s.empty() || limits.gb_per_s.contains(t) || t == widest_team;
  };
  PlotBuilder plot("ceilings", "Round by round: the ceilings each round met (its canary)");
  plot.no_dodge();
  // Each reading is the best of the canary's trials; its bar reaches to
  // their median, `spread` (relative) slower: below the best on GB/s,
  // above it on ns per addition. A canary beside other processes is hollow.
  std::map<int, std::vector<MeasuredPoint>> bandwidth;
  std::vector<MeasuredPoint> chain;
  for (const RoundCeiling& r : ceilings.rounds) {
    const double x = static_cast<double>(r.round);
    for (const auto& [t, value] : r.gb_per_s) {
      if (!drawn(t)) {
        continue;
      }
      const auto spread = r.gb_per_s_spread.find(t);
      const double slower = spread == r.gb_per_s_spread.end() ? 0.0 : spread->second;
      bandwidth[t].push_back({x, value, Bar{Range{value / (1.0 + slower), value}, false}, r.disturbed});
    }
    if (r.ns_per_addition) {
      const double ns = *r.ns_per_addition;
      chain.push_back({x, ns, Bar{Range{ns, ns * (1.0 + r.chain_spread.value_or(0.0))}, false},
                       r.disturbed});
    }
  }
  for (const auto& [t, values] : bandwidth) {
    plot.measured(fmt::format("read, t = {} (GB/s)", t), "round, GB/s; best of the trials", values, 7);
  }
  if (!chain.empty()) {
    plot.measured("chain, ns per addition (right axis)", "round, ns per addition; best of the trials",
                  chain, 5, PlotAxis::y2);
  }
  plot.marker_key("bars: best to median of its trials");
  const std::string finding =
      widest ? fmt::format("read bandwidth at {}: {:.0f}–{:.0f} GB/s ({:.2f}×), {}",
                           widest->figure.substr(std::string_view("gb_per_s ").size()),
                           widest->lowest, widest->highest, widest->ratio(),
                           ceilings.memory_moved() ? "moved" : "steady")
             : std::string("one reading per team");
  Axes axes{"round (its canary ran just before it)", "read bandwidth (GB/s)",
            "addition chain (ns per addition)", false};
  // Room above the lines for the finding; the chain's axis from 0 to half
  // again its highest keeps its line at two thirds, below the finding too.
  axes.headroom = 0.25;
  axes.y2_headroom = 0.5;
  axes.extra.push_back(top_left_label(1, finding));
  return plot.build(axes,
                    "The read bandwidth each round's canary measured at the run's team sizes "
                    "(and at the team that moved most), and its addition chain in ns per "
                    "addition on the right axis; each bar runs from the canary's best trial to "
                    "the median of its trials, and a canary beside other processes is hollow.");
}

// The programs print whole microseconds: on a log axis a time of 1 µs or
// less (0 cannot be drawn at all) goes on a line at the resolution, with a
// key entry of its own, and the axis reaches below that line.
constexpr double kResolutionMicroseconds = 1.0;
constexpr const char* kAtResolutionTitle = "at or below 1 µs";

double on_log_axis(double microseconds) { return std::max(microseconds, kResolutionMicroseconds); }

void add_resolution(PlotBuilder& plot, const Block& at_resolution) {
  plot.reference(kResolutionMicroseconds, "timer resolution (1 µs)",
                 "lines dashtype 3 linewidth 1 linecolor rgb \"gray40\"");
  if (!at_resolution.rows.empty()) {
    plot.points(at_resolution, "1:2", "points pointtype 6 pointsize 2 linecolor rgb \"red\"");
  }
}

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
  std::vector<MeasuredPoint> values;
  Block floor{kAtResolutionTitle, "thread id, wait in microseconds (at most the resolution)", {}};
  for (const auto& [tid, waited] : waits) {
    const Statistics s = suite::summarize(waited);
    const double x = static_cast<double>(tid);
    if (s.median <= kResolutionMicroseconds) {
      floor.rows.push_back({x, kResolutionMicroseconds});
      continue;
    }
    Bar bar = bar_of(s);
    bar.range.low = on_log_axis(bar.range.low);
    values.push_back({x, s.median, bar, s.noisy || disturbed.contains(tid)});
  }
  if (!values.empty()) {
    plot.measured(spread ? "median wait" : "wait of the one run",
                  "thread id, median wait in microseconds", values, 7);
  }
  for (int tid = 0; tid < team; ++tid) {
    plot.mark(PlotAxis::x, tid, "thread id");
  }
  plot.marker_key();
  // A cost of 0 has no place on the log axis.
  if (const auto it = limits.barrier_us.find(team); it != limits.barrier_us.end() && it->second > 0.0) {
    plot.reference(it->second, fmt::format("one barrier, {} threads (bench-limits)", team),
                   "lines dashtype 2 linewidth 2 linecolor rgb \"black\"");
  }
  add_resolution(plot, floor);
  // Waits run from about the barrier's own cost to hundreds of times it:
  // a log scale shows both.
  return plot.build(Axes{"thread id", "barrier wait (µs, log scale)", "", true},
                    fmt::format("Each thread's wait at the barrier in the team of {}, median "
                                "over the repetitions, in µs on a log scale; dashed, the cost of "
                                "one barrier bench-limits measured; dotted, the timer's 1 µs "
                                "resolution (the programs print whole microseconds), on which a "
                                "wait of 1 µs or less is drawn as a red ring.",
                                team));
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
  // their bars, whose low ends stop at the line on the log axis.
  const auto add = [&floor](std::vector<MeasuredPoint>& series, double x, const Statistics& s) {
    if (s.median * 1e6 <= kResolutionMicroseconds) {
      floor.rows.push_back({x, kResolutionMicroseconds});
      return;
    }
    Bar bar = scaled(bar_of(s), 1e6);
    bar.range.low = on_log_axis(bar.range.low);
    series.push_back({x, s.median * 1e6, bar, s.noisy});
  };
  for (const auto& row : figures.rank_total) {
    const double x = static_cast<double>(row.ranks);
    add(computation, x, row.computation);
    if (row.communication) {
      add(communication, x, *row.communication);
    }
    plot.mark(PlotAxis::x, x, "world size");
  }
  if (!computation.empty()) {
    plot.measured("computation (slowest rank)", "world size P, median microseconds", computation, 7);
  }
  if (!communication.empty()) {
    plot.measured("communication (slowest send)", "world size P, median microseconds",
                  communication, 5);
  }
  plot.marker_key();
  if (limits.latency_us && *limits.latency_us > 0.0) {
    plot.reference(*limits.latency_us, "one-way latency (limits-pingpong)",
                   "lines dashtype 2 linewidth 2 linecolor rgb \"black\"");
  }
  add_resolution(plot, floor);
  return plot.build(Axes{"world size P (ranks)", "median time (µs, log scale)", "", true},
                    "rank-total's longest computation over the ranks and longest send, median "
                    "over the repetitions, in µs on a log scale; dashed, the one-way latency of "
                    "one 8-byte message limits-pingpong measured; dotted, the timer's 1 µs "
                    "resolution.");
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
                    rounds_plot(data.timing.drift, data.model.ceilings, samples), ceilings_plot(data.model.ceilings, data.limits)}) {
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
  } else if (!outcome.drawn.empty()) {
    text += "A filled marker is steady (CV ≤ 5 %), a hollow one noisy (CV > 5 %) or measured "
            "while other processes used the machine. A bar is the median's 95 % interval, or "
            "with fewer repetitions the wider interval they allow at the coverage the key "
            "states, or min to max where there is no interval; a single repetition has none. "
            "Series at the same t are drawn slightly apart; the data files keep the exact t.\n\n";
  }
  for (const auto& plot : plots) {
    if (std::find(outcome.drawn.begin(), outcome.drawn.end(), plot.name) != outcome.drawn.end()) {
      text += fmt::format("### {}\n\n![{}]({}.svg)\n\n{}{}[PNG]({}.png) · data `{}.dat` · "
                          "script `{}.gp`\n\n",
                          plot.title, plot.title, plot.name, plot.caption,
                          plot.caption.empty() ? "" : "\n\n", plot.name, plot.name, plot.name);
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
