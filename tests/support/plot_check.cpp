/*
 * Reads gnuplot's SVG by plain string searches and turns it into boxes that can be compared. The
 * text checks start from svg_texts, whose points, anchors and font sizes become upright rectangles
 * in canvas units, with y growing downward. The key-width check needs the frame from svg_frame
 * instead. Ranges take a separate path: the lines of ranges_probe run at the end of the plot's
 * script, parse_ranges reads what they printed, and marks_outside holds the plan's marks against
 * it. No state is kept between calls, and an empty list means that no problem was found.
 */
#include "plot_check.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <cctype>
#include <cmath>
#include <cstdlib>
#include <numbers>
#include <sstream>

namespace report {

namespace {

// The value of attribute `name` inside one tag; none when absent.
std::optional<std::string> attribute(std::string_view tag, std::string_view name) {
  // The leading blank keeps "width" from matching inside "stroke-width". It also means that an
  // attribute is found only when a space, not a newline or tab, stands before it.
  const std::string key = " " + std::string(name) + "=\"";
  const std::size_t at = tag.find(key);
  if (at == std::string_view::npos) {
    return std::nullopt;
  }
  const std::size_t start = at + key.size();
  const std::size_t end = tag.find('"', start);
  if (end == std::string_view::npos) {
    return std::nullopt;
  }
  return std::string(tag.substr(start, end - start));
}

// The whole string must be one finite number: "640" gives 640, while "100%", "12px", "inf" and the
// empty string give none. Callers use this to tell a fixed size from a relative one.
std::optional<double> number(const std::string& text) {
  char* end = nullptr;
  const double value = std::strtod(text.c_str(), &end);
  if (end == text.c_str() || *end != '\0' || !std::isfinite(value)) {
    return std::nullopt;
  }
  return value;
}

// The characters of an SVG element's content: tags dropped, the entities
// gnuplot writes decoded.
std::string text_content(std::string_view markup) {
  // Decoded characters go straight to the result and are not scanned again, so a decoded '<'
  // cannot open a tag. For example, "<tspan>n</tspan> &lt; 5" becomes "n < 5".
  std::string out;
  bool in_tag = false;
  for (std::size_t i = 0; i < markup.size(); ++i) {
    const char c = markup[i];
    if (c == '<') {
      in_tag = true;
    } else if (c == '>' && in_tag) {
      // gnuplot writes a '>' of the text itself as it is.
      in_tag = false;
    } else if (!in_tag && c == '&') {
      const std::size_t end = markup.find(';', i);
      const std::string_view entity = markup.substr(i + 1, end - i - 1);
      if (entity == "lt") {
        out += '<';
      } else if (entity == "gt") {
        out += '>';
      } else if (entity == "amp") {
        out += '&';
      } else if (entity == "quot") {
        out += '"';
      } else if (entity == "apos") {
        out += '\'';
      } else {
        out += '?';  // a numeric reference: one character of unknown width
      }
      i = end;
    } else if (!in_tag) {
      out += c;
    }
  }
  return out;
}

// Widths in ems of a sans-serif face's glyphs, by class: the common
// lowercase and digits about 0.62, capitals 0.72, the narrow ones about
// 0.34, the wide ones 0.95. Any byte that starts a multibyte character is
// one character of common width; its continuation bytes none.
double width_ems(std::string_view text) {
  double ems = 0.0;
  for (const char ch : text) {
    const auto c = static_cast<unsigned char>(ch);
    if ((c & 0xC0) == 0x80) {
      continue;
    }
    // The order of the tests matters: 'I', 'M' and 'W' must meet their own classes before the test
    // for capitals would claim them. "Time" adds up to 0.72 + 0.34 + 0.95 + 0.62 = 2.63 em.
    if (std::string_view(" il.,:;!|'`Ij").find(static_cast<char>(c)) != std::string_view::npos) {
      ems += 0.34;
    } else if (std::string_view("ftr()[]{}-/\\\"").find(static_cast<char>(c)) !=
               std::string_view::npos) {
      ems += 0.42;
    } else if (std::string_view("mwMW%@").find(static_cast<char>(c)) != std::string_view::npos) {
      ems += 0.95;
    } else if (std::isupper(c) != 0) {
      ems += 0.72;
    } else {
      ems += 0.62;
    }
  }
  return ems;
}

// Lays the text out flat relative to its anchor point, turns the four corners about that point,
// and returns the upright rectangle around them. For a slanted text this is larger than the turned
// text itself, so checks on it lean towards reporting.
Box turned_box(const SvgText& t, double width, double ascent, double descent) {
  // The anchor decides where the text begins relative to its point: a width of 100 starts at -100
  // for "end", at -50 for "middle" and at 0 for anything else.
  const double start = t.anchor == "end" ? -width : t.anchor == "middle" ? -width / 2.0 : 0.0;
  const double angle = t.rotation * std::numbers::pi / 180.0;
  const double c = std::cos(angle);
  const double s = std::sin(angle);
  // Starts inside out, so that the first corner replaces all four sides.
  Box box{1e300, 1e300, -1e300, -1e300};
  for (const double lx : {start, start + width}) {
    for (const double ly : {-ascent, descent}) {
      // With y pointing down, a positive angle turns clockwise. At -90 degrees, a start-anchored
      // text 100 wide runs upward from t.y to t.y - 100, and its ascent extends to the left of
      // t.x.
      const double x = t.x + lx * c - ly * s;
      const double y = t.y + lx * s + ly * c;
      box.left = std::min(box.left, x);
      box.right = std::max(box.right, x);
      box.top = std::min(box.top, y);
      box.bottom = std::max(box.bottom, y);
    }
  }
  return box;
}

std::string describe(const SvgText& t) {
  return fmt::format("\"{}\" at ({:.1f}, {:.1f}) anchored {}{}", t.text, t.x, t.y, t.anchor,
                     t.rotation != 0.0 ? fmt::format(", turned {:g}°", t.rotation) : "");
}

// Two letters are required because a tick number such as "1e+06" already holds one.
bool has_word(const std::string& text) {
  return std::ranges::count_if(text, [](char c) { return std::isalpha(static_cast<unsigned char>(c)) != 0; }) >= 2;
}

}  // namespace

std::optional<Box> svg_canvas(std::string_view svg) {
  const std::size_t at = svg.find("<svg");
  if (at == std::string_view::npos) {
    return std::nullopt;
  }
  const std::string_view tag = svg.substr(at, svg.find('>', at) - at);
  // gnuplot puts the attributes on lines of their own.
  std::string flat(tag);
  // The attribute search expects a blank before each name, so without this step a width at the
  // start of a line would be missed.
  std::ranges::replace(flat, '\n', ' ');
  const auto width = attribute(flat, "width");
  const auto height = attribute(flat, "height");
  if (!width || !height || !number(*width) || !number(*height)) {
    return std::nullopt;
  }
  return Box{0.0, 0.0, *number(*width), *number(*height)};
}

std::vector<SvgText> svg_texts(std::string_view svg) {
  std::vector<SvgText> texts;
  std::size_t at = 0;
  while ((at = svg.find("<text", at)) != std::string_view::npos) {
    const std::size_t end = svg.find("</text>", at);
    if (end == std::string_view::npos) {
      // A text without its closing tag ends the scan; the texts read before it are still returned.
      break;
    }
    const std::size_t open = svg.find('>', at);
    SvgText text;
    text.text = text_content(svg.substr(open + 1, end - open - 1));
    // The group that places it: the last <g ...transform=...> before it.
    const std::size_t group = svg.rfind("<g transform=\"", at);
    // The search runs backwards from the text, so the nearest group opened before it wins. Shifts
    // of groups further out are not added. Without such a group the text keeps the defaults of
    // SvgText: the origin, size 0 and no rotation.
    if (group != std::string_view::npos) {
      const std::string_view tag = svg.substr(group, svg.find('>', group) - group);
      if (const auto transform = attribute(tag, "transform")) {
        std::sscanf(transform->c_str(), "translate(%lf,%lf)", &text.x, &text.y);
        // The rotation is optional and is read separately from the shift: "translate(20,150)
        // rotate(-90)" gives the point (20, 150) and -90 degrees. The 7 is the length of
        // "rotate(".
        if (const std::size_t r = transform->find("rotate("); r != std::string::npos) {
          text.rotation = std::atof(transform->c_str() + r + 7);
        }
      }
      // A missing or unreadable size becomes 0, which shrinks the text's estimated box to its
      // anchor point.
      text.font_size = number(attribute(tag, "font-size").value_or("")).value_or(0.0);
      text.anchor = attribute(tag, "text-anchor").value_or("start");
    }
    texts.push_back(std::move(text));
    at = end;
  }
  return texts;
}

Box estimated_box(const SvgText& text) {
  return turned_box(text, width_ems(text.text) * text.font_size, 0.8 * text.font_size,
                    0.25 * text.font_size);
}

std::vector<std::string> missing_key_entries(std::string_view svg,
                                             const std::vector<std::string>& entries) {
  const auto texts = svg_texts(svg);
  std::vector<std::string> missing;
  for (const auto& entry : entries) {
    // The comparison is exact and uses the decoded text, so an entry is passed as the reader sees
    // it, with '&' and not its entity.
    if (std::ranges::none_of(texts, [&entry](const SvgText& t) { return t.text == entry; })) {
      missing.push_back(fmt::format("key entry \"{}\" is not drawn", entry));
    }
  }
  return missing;
}

std::optional<Box> svg_frame(std::string_view svg) {
  std::optional<Box> frame;
  std::size_t at = 0;
  while ((at = svg.find("d='M", at)) != std::string_view::npos) {
    // Steps past the four characters just matched, which puts the first coordinate at the front
    // and keeps the next search from finding the same path again.
    at += 4;
    double x[5] = {};
    double y[5] = {};
    // sscanf needs a terminated string, which a view does not promise. The cap of 200 characters
    // avoids copying the rest of the document for each path.
    const std::string path(svg.substr(at, std::min<std::size_t>(200, svg.size() - at)));
    // Ten numbers are five points, and the fifth must repeat the first exactly for the outline to
    // count as closed. Paths of another shape, such as curves with fewer points, are passed over.
    if (std::sscanf(path.c_str(), "%lf,%lf L%lf,%lf L%lf,%lf L%lf,%lf L%lf,%lf Z", &x[0], &y[0],
                    &x[1], &y[1], &x[2], &y[2], &x[3], &y[3], &x[4], &y[4]) != 10 ||
        x[4] != x[0] || y[4] != y[0]) {
      continue;
    }
    const Box box{*std::min_element(x, x + 5), *std::min_element(y, y + 5),
                  *std::max_element(x, x + 5), *std::max_element(y, y + 5)};
    const auto area = [](const Box& b) { return (b.right - b.left) * (b.bottom - b.top); };
    // On equal areas the rectangle drawn first is kept.
    if (!frame || area(box) > area(*frame)) {
      frame = box;
    }
  }
  return frame;
}

std::vector<std::string> too_wide_key_entries(std::string_view svg,
                                              const std::vector<std::string>& entries,
                                              double font_size) {
  const auto frame = svg_frame(svg);
  if (!frame) {
    return {"the SVG has no frame"};
  }
  std::vector<std::string> wide;
  for (const auto& entry : entries) {
    // gnuplot sizes the column by the count of characters, not their
    // glyphs, at its terminal's character width: about 0.68 em for cairo's
    // sans-serif. With the sample of 4 characters and the gaps either
    // side, 8 more. A 77-character entry fits a frame of 700 px; an
    // 87-character one emptied the key.
    const auto characters = static_cast<double>(std::ranges::count_if(
        entry, [](char c) { return (static_cast<unsigned char>(c) & 0xC0) != 0x80; }));
    // At a font size of 12, 77 characters need (77 + 8) * 0.68 * 12 = 693.6 and 87 need 775.2, so
    // a frame 700 wide takes the first and not the second.
    const double width = (characters + 8.0) * 0.68 * font_size;
    if (width > frame->right - frame->left) {
      wide.push_back(fmt::format("key entry \"{}\" needs about {:.0f} px, more than the frame's "
                                 "{:.0f}: gnuplot may leave the key empty",
                                 entry, width, frame->right - frame->left));
    }
  }
  return wide;
}

std::vector<std::string> texts_outside_canvas(std::string_view svg) {
  const auto canvas = svg_canvas(svg);
  if (!canvas) {
    return {"the SVG has no fixed width and height"};
  }
  std::vector<std::string> outside;
  for (const auto& text : svg_texts(svg)) {
    // Empty and all-blank texts show nothing, so where they hang does not matter.
    if (text.text.find_first_not_of(' ') == std::string::npos) {
      continue;
    }
    const Box box = estimated_box(text);
    // The comparisons are strict: a box that just touches the edge is still inside.
    if (box.left < canvas->left || box.top < canvas->top || box.right > canvas->right ||
        box.bottom > canvas->bottom) {
      outside.push_back(fmt::format("{} reaches ({:.0f}, {:.0f})-({:.0f}, {:.0f}), outside the "
                                    "{:.0f} x {:.0f} canvas",
                                    describe(text), box.left, box.top, box.right, box.bottom,
                                    canvas->right, canvas->bottom));
    }
  }
  return outside;
}

std::vector<std::string> overlapping_texts(std::string_view svg) {
  std::vector<std::pair<SvgText, Box>> worded;
  for (const auto& text : svg_texts(svg)) {
    if (has_word(text.text)) {
      // The bodies of the glyphs only: 0.52 em a character, from the
      // baseline up to the x-height and a little more.
      const std::string trimmed = text.text.substr(text.text.find_first_not_of(' '));
      SvgText body = text;
      body.text = trimmed;
      // The untrimmed text is stored beside the box, because the test for labels drawn twice and
      // the messages use it; only the measured width leaves out the leading blanks.
      worded.emplace_back(text, turned_box(body, static_cast<double>(trimmed.size()) * 0.45 *
                                                     text.font_size,
                                           0.55 * text.font_size, 0.0));
    }
  }
  std::vector<std::string> overlaps;
  for (std::size_t i = 0; i < worded.size(); ++i) {
    // Starting at i + 1 reports each pair once and never compares a text with itself.
    for (std::size_t j = i + 1; j < worded.size(); ++j) {
      const Box& a = worded[i].second;
      const Box& b = worded[j].second;
      // A boxed label is drawn twice in place: its box, then its text.
      const SvgText& first = worded[i].first;
      const SvgText& second = worded[j].first;
      if (first.text == second.text && first.x == second.x && first.y == second.y) {
        continue;
      }
      // The boxes must overlap both across and down; sharing only an edge does not count.
      if (a.left < b.right && b.left < a.right && a.top < b.bottom && b.top < a.bottom) {
        overlaps.push_back(fmt::format("{} covers {}", describe(worded[i].first),
                                       describe(worded[j].first)));
      }
    }
  }
  return overlaps;
}

// The GPVAL_ variables hold the ranges of the last plot, so these lines belong after the plot
// command. The axis names and the order of low and high are what parse_ranges expects.
std::string ranges_probe(const std::string& file) {
  return fmt::format(
      "set print \"{}\"\n"
      "print sprintf(\"x %.9g %.9g\", GPVAL_X_MIN, GPVAL_X_MAX)\n"
      "print sprintf(\"y %.9g %.9g\", GPVAL_Y_MIN, GPVAL_Y_MAX)\n"
      "print sprintf(\"y2 %.9g %.9g\", GPVAL_Y2_MIN, GPVAL_Y2_MAX)\n"
      "unset print\n",
      file);
}

std::optional<DrawnRanges> parse_ranges(std::string_view text) {
  DrawnRanges drawn;
  int found = 0;
  std::istringstream in{std::string(text)};
  std::string axis;
  double low = 0.0;
  double high = 0.0;
  // A value among the three records that does not read as a number ends the loop early, and the
  // count then falls short. The records may come in any order.
  while (in >> axis >> low >> high) {
    if (axis == "x") {
      drawn.x_low = low;
      drawn.x_high = high;
    } else if (axis == "y") {
      drawn.y_low = low;
      drawn.y_high = high;
    } else if (axis == "y2") {
      drawn.y2_low = low;
      drawn.y2_high = high;
    } else {
      return std::nullopt;
    }
    ++found;
  }
  // Fewer or more than three records give none, so a probe cut short is not mistaken for ranges of
  // 0 to 0.
  return found == 3 ? std::optional<DrawnRanges>(drawn) : std::nullopt;
}

// Each mark is checked only against the range of its own axis; an axis that is neither x nor y is
// taken as y2.
std::vector<std::string> marks_outside(const Plot& plot, const DrawnRanges& drawn) {
  std::vector<std::string> outside;
  for (const auto& mark : plot.marks) {
    const auto [low, high, name] =
        mark.axis == PlotAxis::x   ? std::tuple{drawn.x_low, drawn.x_high, "x"}
        : mark.axis == PlotAxis::y ? std::tuple{drawn.y_low, drawn.y_high, "y"}
                                   : std::tuple{drawn.y2_low, drawn.y2_high, "y2"};
    // gnuplot prints its range to 9 digits here: a mark on the frame is in.
    const double slack = 1e-7 * std::max(std::abs(low), std::abs(high));
    // Written as a negated "inside" so that a mark that is not a number, which fails every
    // comparison, is reported too. For a range of 0 to 200 the slack is 0.00002.
    if (!(mark.value >= low - slack && mark.value <= high + slack)) {
      outside.push_back(fmt::format("{} = {:.9g} ({}) lies outside the drawn {} range [{:.9g}, {:.9g}]",
                                    name, mark.value, mark.what, name, low, high));
    }
  }
  return outside;
}

}  // namespace report
