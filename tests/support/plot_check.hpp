#pragma once

// A plot as its reader meets it: gnuplot's SVG read back, each piece of
// text placed where gnuplot put it with an estimate of its extent, and the
// ranges gnuplot drew, against what the plan says must be inside them.
// Each check returns the problems it found, one sentence each, so that a
// test prints every one of them.

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "report/render/plots.hpp"

namespace report {

// One <text> of gnuplot's SVG: its characters (tags stripped, entities
// decoded), the point it hangs from, its font size in px, its anchor
// ("start", "middle" or "end") and its rotation in degrees, clockwise.
struct SvgText {
  std::string text;
  double x = 0.0;
  double y = 0.0;
  double font_size = 0.0;
  std::string anchor = "start";
  double rotation = 0.0;
};

struct Box {
  double left = 0.0;
  double top = 0.0;
  double right = 0.0;
  double bottom = 0.0;
};

// The SVG's own width and height attributes; none when they are missing
// or not plain numbers (a picture without a fixed size).
std::optional<Box> svg_canvas(std::string_view svg);

// Every text gnuplot's svg terminal drew: each one a <text> inside a
// <g transform="translate(x,y) rotate(a)" font-size=... text-anchor=...>.
std::vector<SvgText> svg_texts(std::string_view svg);

// The text's extent from its character count, widths of a sans-serif
// face's glyphs (narrow, common, wide) in ems, an ascent of 0.8 em and a
// descent of 0.25 em, turned by its rotation about its anchor. Generous by
// design: a text this estimate keeps inside the canvas is inside it.
Box estimated_box(const SvgText& text);

// Key entries that appear as no text of the SVG: a key gnuplot left empty,
// or a title its enhanced text mode mangled.
std::vector<std::string> missing_key_entries(std::string_view svg,
                                             const std::vector<std::string>& entries);

// The plot's frame: the largest closed rectangle the SVG draws.
std::optional<Box> svg_frame(std::string_view svg);

// Key entries too wide for a column of the key beside the frame. gnuplot
// lays out a key below the plot in columns of the widest entry and draws
// none when one column does not fit: the PNG, whose terminal measures the
// real glyphs, can lose its key while the SVG keeps it. So the longest
// entry, counted as gnuplot counts it at the PNG's character width, must
// fit the frame.
std::vector<std::string> too_wide_key_entries(std::string_view svg,
                                              const std::vector<std::string>& entries,
                                              double font_size);

// Texts whose estimated extent leaves the canvas.
std::vector<std::string> texts_outside_canvas(std::string_view svg);

// Pairs of texts with words (not tick numbers) that cover each other:
// labels stacked on labels or on the key. On a box shrunk to the glyphs'
// bodies, so that neighbouring lines of a key never count.
std::vector<std::string> overlapping_texts(std::string_view svg);

// What gnuplot drew, read after the plot from its GPVAL_ variables.
struct DrawnRanges {
  double x_low = 0.0, x_high = 0.0;
  double y_low = 0.0, y_high = 0.0;
  double y2_low = 0.0, y2_high = 0.0;
};

// Lines to append to a plot's script that make gnuplot write its drawn
// ranges to `file`, in its folder.
std::string ranges_probe(const std::string& file);
std::optional<DrawnRanges> parse_ranges(std::string_view text);

// Marks of the plan (points, bars, reference lines) that lie outside the
// range gnuplot drew on their axis.
std::vector<std::string> marks_outside(const Plot& plot, const DrawnRanges& drawn);

}  // namespace report
