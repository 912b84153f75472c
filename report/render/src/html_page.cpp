/*
 * Turns a Markdown report into one HTML page that carries its style and drawings inside itself.
 * html_page parses the text with cmark-gfm, walks the tree for the title and the images, and only
 * then edits it: an image whose SVG can be read and inlined gets a numbered placeholder address,
 * the others are removed. After rendering, with_drawings swaps each placeholder tag for the
 * drawing of that number. The number is an index into one vector, so its order must not change
 * between the two steps.
 */
#include "report/render/html_page.hpp"

#include <cmark-gfm-core-extensions.h>
#include <cmark-gfm-extension_api.h>
#include <cmark-gfm.h>
#include <fmt/format.h>

#include <charconv>
#include <memory>
#include <stdexcept>
#include <vector>

namespace report {

namespace {

struct ParserFree {
  void operator()(cmark_parser* parser) const { cmark_parser_free(parser); }
};
struct NodeFree {
  void operator()(cmark_node* node) const { cmark_node_free(node); }
};
struct IterFree {
  void operator()(cmark_iter* iter) const { cmark_iter_free(iter); }
};
// cmark's renderers return text from its default allocator, which the
// caller frees through the same allocator.
struct CmarkTextFree {
  void operator()(char* text) const { cmark_get_default_mem_allocator()->free(text); }
};
using UniqueParser = std::unique_ptr<cmark_parser, ParserFree>;
using UniqueNode = std::unique_ptr<cmark_node, NodeFree>;
using UniqueIter = std::unique_ptr<cmark_iter, IterFree>;
using UniqueCmarkText = std::unique_ptr<char, CmarkTextFree>;

// Where an image stood until its drawing is put in: a relative name no
// file of the run has, so the only <img> tags of the rendered page are
// these (raw HTML is omitted, and text is escaped).
constexpr std::string_view kPlaceholder = "inline-svg-";

// Handed to fmt::format as an argument, not as the format string, so the braces of the CSS need no
// doubling.
constexpr std::string_view kStyle = R"(body {
  font-family: system-ui, sans-serif;
  line-height: 1.45;
  color: #1b1b1b;
  background: #ffffff;
  max-width: 76rem;
  margin: 0 auto;
  padding: 1rem 1.5rem 3rem;
}
h1, h2, h3 { line-height: 1.2; }
h3 { margin-top: 2rem; }
table {
  display: block;
  max-width: 100%;
  overflow-x: auto;
  border-collapse: collapse;
  margin: 0.5rem 0 1rem;
  font-size: 0.9rem;
}
th, td {
  border: 1px solid #b8b8b8;
  padding: 0.2rem 0.55rem;
  vertical-align: top;
}
th { background: #eeeeee; }
tbody tr:nth-child(even) { background: #f7f7f7; }
/* A table without column names (the context) has an empty header row. */
thead:not(:has(th:not(:empty))) { display: none; }
th[align="left"], td[align="left"] { text-align: left; }
th[align="right"], td[align="right"] { text-align: right; white-space: nowrap; }
td[align="right"] {
  font-family: ui-monospace, "DejaVu Sans Mono", monospace;
  font-variant-numeric: tabular-nums;
}
code { font-family: ui-monospace, "DejaVu Sans Mono", monospace; font-size: 0.9em; }
/* Clipped to its own box, as the SVG file is when opened alone. */
svg { display: block; max-width: 100%; height: auto; overflow: hidden; }
)";

bool is_space(char c) { return c == ' ' || c == '\n' || c == '\t' || c == '\r'; }

// `word` at `at`, ended by a blank or '>' ("<svg" of "<svg ...>", not of
// "<svgfoo>").
bool starts_with_word(std::string_view text, std::size_t at, std::string_view word) {
  const std::size_t after = at + word.size();
  return text.substr(at, word.size()) == word && after < text.size() &&
         (is_space(text[after]) || text[after] == '>');
}

// & < > and " as entities: enough for text and for a quoted attribute.
std::string escaped_html(std::string_view text) {
  std::string out;
  for (const char c : text) {
    switch (c) {
      case '&': out += "&amp;"; break;
      case '<': out += "&lt;"; break;
      case '>': out += "&gt;"; break;
      case '"': out += "&quot;"; break;
      default: out += c;
    }
  }
  return out;
}

// Joins the literals of the text and code nodes below `node`, so a heading with bold words or code
// gives the bare words. The result is not escaped; whoever puts it in HTML must do that.
std::string plain_text(cmark_node* node) {
  std::string text;
  UniqueIter iter(cmark_iter_new(node));
  for (cmark_event_type event = cmark_iter_next(iter.get()); event != CMARK_EVENT_DONE;
       event = cmark_iter_next(iter.get())) {
    cmark_node* current = cmark_iter_get_node(iter.get());
    const cmark_node_type type = cmark_node_get_type(current);
    if (event == CMARK_EVENT_ENTER && (type == CMARK_NODE_TEXT || type == CMARK_NODE_CODE)) {
      text += cmark_node_get_literal(current);
    }
  }
  return text;
}

// A name of the run folder itself ("speedup.svg"): no folder, no parent,
// no scheme.
bool is_folder_svg_name(std::string_view url) {
  return url.size() > 4 && url.ends_with(".svg") && url.find('/') == std::string_view::npos &&
         url.find(':') == std::string_view::npos && url.front() != '.';
}

// Drops an image, and the paragraph it leaves empty.
void remove_image(cmark_node* image) {
  // Read before the unlink, which clears the node's parent. After the call the image is freed, so
  // no pointer to it may be used again.
  cmark_node* parent = cmark_node_parent(image);
  cmark_node_unlink(image);
  UniqueNode removed(image);
  if (parent != nullptr && cmark_node_get_type(parent) == CMARK_NODE_PARAGRAPH &&
      cmark_node_first_child(parent) == nullptr) {
    cmark_node_unlink(parent);
    UniqueNode empty(parent);
  }
}

// The table extension must be registered before it can be found by name, and attached before text
// is fed. Without it tables would come out as plain paragraphs, hence the exception.
UniqueParser table_parser(int options) {
  cmark_gfm_core_extensions_ensure_registered();
  UniqueParser parser(cmark_parser_new(options));
  cmark_syntax_extension* table = cmark_find_syntax_extension("table");
  if (!parser || table == nullptr || cmark_parser_attach_syntax_extension(parser.get(), table) == 0) {
    throw std::runtime_error("cmark-gfm has no table extension");
  }
  return parser;
}

// Puts each drawing where its placeholder <img> was rendered, with the
// image's (already escaped) alternative text as its accessible name.
std::string with_drawings(std::string_view html, const std::vector<std::string>& drawings) {
  constexpr std::string_view kOpen = "<img src=\"";
  std::string out;
  std::size_t from = 0;
  for (std::size_t at = html.find(kOpen); at != std::string_view::npos;
       at = html.find(kOpen, from)) {
    out += html.substr(from, at - from);
    // A '>' inside the alternative text is rendered as an entity, so the first one found closes
    // the tag. If there is none, the tag runs to the end of the text.
    const std::size_t end = html.find('>', at);
    const std::string_view tag = html.substr(at, end == std::string_view::npos ? end : end + 1 - at);
    // Moved past the tag before any check, so each `continue` below drops the tag from the output.
    from = end == std::string_view::npos ? html.size() : end + 1;
    const std::string_view src = tag.substr(kOpen.size());
    if (!src.starts_with(kPlaceholder)) {
      continue;
    }
    std::size_t index = 0;
    // from_chars stops at the first character that is no digit: from 12" alt= it reads 12 and
    // leaves the quote.
    const std::string_view digits = src.substr(kPlaceholder.size());
    if (std::from_chars(digits.data(), digits.data() + digits.size(), index).ec != std::errc{} ||
        index >= drawings.size()) {
      continue;
    }
    std::string_view alt;
    if (const std::size_t alt_at = tag.find("alt=\""); alt_at != std::string_view::npos) {
      alt = tag.substr(alt_at + 5);
      alt = alt.substr(0, alt.find('"'));
    }
    const std::string& svg = drawings[index];
    // substr(4) cuts the drawing's own "<svg", so the two new attributes come first and the
    // drawing's own attributes follow. It relies on inline_svg, whose results start with these
    // four characters.
    out += fmt::format("<svg role=\"img\" aria-label=\"{}\"{}", alt, svg.substr(4));
  }
  out += html.substr(from);
  return out;
}

}  // namespace

// Cuts the svg element out of a whole SVG file, without any XML declaration or doctype before it,
// and puts `id_prefix` before the ids and the '#' references it finds. Without the prefix, two
// drawings on one page that both define "a" would share it. Returns nullopt for a drawing that
// cannot be inlined.
std::optional<std::string> inline_svg(std::string_view document, std::string_view id_prefix) {
  std::size_t start = document.find("<svg");
  while (start != std::string_view::npos && !starts_with_word(document, start, "<svg")) {
    start = document.find("<svg", start + 1);
  }
  // The last closing tag, so svg elements nested in the outer one stay inside the cut.
  const std::size_t close = document.rfind("</svg>");
  if (start == std::string_view::npos || close == std::string_view::npos || close < start) {
    return std::nullopt;
  }
  const std::string_view element = document.substr(start, close + 6 - start);
  // A drawing that runs code or reaches for another file would make the
  // page depend on more than itself.
  if (element.find("<script") != std::string_view::npos ||
      element.find("<foreignObject") != std::string_view::npos ||
      element.find("@import") != std::string_view::npos) {
    return std::nullopt;
  }
  std::string out;
  out.reserve(element.size() + 256);
  // One pass that copies character by character until one of three patterns starts. With the
  // prefix plot0-, id="a" becomes id="plot0-a", href="#a" becomes href="#plot0-a" and url(#a)
  // becomes url(#plot0-a).
  for (std::size_t i = 0; i < element.size();) {
    const std::string_view rest = element.substr(i);
    std::size_t prefix_after = 0;
    // The blank before it leaves alone names that merely end in id, such as data-id. href is
    // matched without this test, so xlink:href is covered too.
    if ((rest.starts_with("id=\"") || rest.starts_with("id='")) && i > 0 &&
        is_space(element[i - 1])) {
      prefix_after = 4;
    } else if (rest.starts_with("href=\"") || rest.starts_with("href='")) {
      // rest[6] is the first character of the address. Anything but '#' points outside the
      // drawing, and one such link refuses the whole of it.
      if (rest.size() < 7 || rest[6] != '#') {
        return std::nullopt;
      }
      prefix_after = 7;
    } else if (rest.starts_with("url(")) {
      if (rest.size() < 5 || rest[4] != '#') {
        return std::nullopt;
      }
      prefix_after = 5;
    }
    if (prefix_after == 0) {
      out += element[i];
      ++i;
      continue;
    }
    out += rest.substr(0, prefix_after);
    out += id_prefix;
    i += prefix_after;
  }
  return out;
}

std::string html_page(std::string_view markdown, const ImageReader& read_image) {
  // No CMARK_OPT_UNSAFE: raw HTML in the Markdown (a child's output that
  // looks like a tag) is omitted, and every text is escaped.
  constexpr int kOptions = CMARK_OPT_VALIDATE_UTF8;
  // Kept alive until after rendering: the list of extensions handed to cmark_render_html belongs
  // to it.
  UniqueParser parser = table_parser(kOptions);
  cmark_parser_feed(parser.get(), markdown.data(), markdown.size());
  UniqueNode root(cmark_parser_finish(parser.get()));
  if (!root) {
    throw std::runtime_error("cmark-gfm could not parse the report");
  }

  // Nodes are changed only after the walk, which must not see them move.
  std::vector<cmark_node*> images;
  std::string title;
  {
    UniqueIter iter(cmark_iter_new(root.get()));
    for (cmark_event_type event = cmark_iter_next(iter.get()); event != CMARK_EVENT_DONE;
         event = cmark_iter_next(iter.get())) {
      cmark_node* node = cmark_iter_get_node(iter.get());
      if (event != CMARK_EVENT_ENTER) {
        continue;
      }
      if (cmark_node_get_type(node) == CMARK_NODE_IMAGE) {
        images.push_back(node);
      } else if (title.empty() && cmark_node_get_type(node) == CMARK_NODE_HEADING) {
        // The first heading with any text wins; one that yields nothing leaves the title empty and
        // the next is tried. plain_text walks with an iterator of its own, so this walk keeps its
        // place.
        title = plain_text(node);
      }
    }
  }

  std::vector<std::string> drawings;
  for (cmark_node* image : images) {
    const char* url = cmark_node_get_url(image);
    const std::string_view name = url == nullptr ? std::string_view{} : std::string_view(url);
    std::optional<std::string> svg;
    if (is_folder_svg_name(name)) {
      if (const std::optional<std::string> document = read_image(name)) {
        // The prefix uses the number the drawing will have if it is accepted. A refused image adds
        // nothing to `drawings`, so the next one takes the same number and the indexes have no
        // gaps.
        svg = inline_svg(*document, fmt::format("plot{}-", drawings.size()));
      }
    }
    if (!svg) {
      remove_image(image);
      continue;
    }
    const std::string placeholder = fmt::format("{}{}", kPlaceholder, drawings.size());
    cmark_node_set_url(image, placeholder.c_str());
    cmark_node_set_title(image, "");
    drawings.push_back(std::move(*svg));
  }

  const UniqueCmarkText body(cmark_render_html(root.get(), kOptions,
                                               cmark_parser_get_syntax_extensions(parser.get())));
  if (!body) {
    throw std::runtime_error("cmark-gfm could not render the report");
  }
  return fmt::format(
      "<!DOCTYPE html>\n<html lang=\"en\">\n<head>\n<meta charset=\"utf-8\">\n"
      "<meta name=\"viewport\" content=\"width=device-width, initial-scale=1\">\n"
      "<title>{}</title>\n<style>\n{}</style>\n</head>\n<body>\n<main>\n{}</main>\n</body>\n"
      "</html>\n",
      escaped_html(title.empty() ? "bench-report" : title), kStyle,
      with_drawings(body.get(), drawings));
}

}  // namespace report
