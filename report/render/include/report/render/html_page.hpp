#pragma once

#include <functional>
#include <optional>
#include <string>
#include <string_view>

namespace report {

// The text of an image file of the run folder by its name ("speedup.svg"),
// or nullopt when there is none to show.
using ImageReader = std::function<std::optional<std::string>(std::string_view name)>;

// report.html: report.md as one page that needs no other file and no
// network. The Markdown goes through cmark-gfm with its table extension and
// without raw HTML, so any text of the run (a child's output in a table
// cell) reaches the page escaped. Each image of an SVG that `read_image`
// gives is replaced by that SVG's own <svg> element, its ids made unique in
// the page; an image it does not give, or that is not an SVG, is left out.
// The stylesheet is embedded.
std::string html_page(std::string_view markdown, const ImageReader& read_image);

// The <svg> element of an SVG document with its XML prologue and DOCTYPE
// dropped, and every id and reference to one prefixed with `id_prefix`, so
// that several drawings of one page (gnuplot names its markers alike in
// each) keep their own; nullopt when it holds no whole <svg> element.
std::optional<std::string> inline_svg(std::string_view document, std::string_view id_prefix);

}  // namespace report
