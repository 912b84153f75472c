// report.html: report.md through cmark-gfm, its tables kept as tables with
// their alignment, each plot's SVG inside the page, and nothing of the
// run's text able to add markup.

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <map>
#include <optional>
#include <regex>
#include <set>
#include <string>
#include <vector>

#include "program_output.hpp"
#include "report/render/html_page.hpp"
#include "report/run/html_report.hpp"
#include "report/run/run_folder.hpp"

namespace {

using namespace report;

// Feeds Markdown to the page renderer and checks the HTML that comes back as text. The helpers cut
// out the page's main part, count and extract substrings, and stand in for the run folder through
// an in-memory reader that can record the names it is asked for. The tests go from tables, to
// hostile cell text, to plots placed in the page or left out, then to the SVG rewriting alone, and
// last to a real run folder on disk. A check that some text is absent covers just the part
// searched, so most tests search the main part and leave the stylesheet out.
std::size_t count_of(const std::string& text, const std::string& part) {
  std::size_t count = 0;
  // The search resumes one character after each match, not after its end, so overlapping matches
  // count too. An empty part still ends the loop, because find gives npos once the start passes
  // the end of the text.
  for (std::size_t at = text.find(part); at != std::string::npos; at = text.find(part, at + 1)) {
    ++count;
  }
  return count;
}

// What the page shows, without its stylesheet.
std::string main_of(const std::string& page) {
  const std::size_t open = page.find("<main>");
  const std::size_t close = page.find("</main>");
  // The order is checked as well as the presence: the lengths are unsigned, so a close before the
  // open would wrap the subtraction below to a huge count.
  if (open == std::string::npos || close == std::string::npos || close < open) {
    // ADD_FAILURE marks the test failed without returning, which a function with a return value
    // needs; the ASSERT macros work only in void functions. The empty result can satisfy a
    // caller's checks for absence, but the test has failed by then.
    ADD_FAILURE() << "no <main> in the page:\n" << page;
    return {};
  }
  // 7 is the length of "</main>", so the result includes both tags.
  return page.substr(open, close + 7 - open);
}

// Returns the first capture group of each match in text order, repeats included, so a pattern
// needs a group; without one each entry would be empty.
std::vector<std::string> all_matches(const std::string& text, const std::string& pattern) {
  // The expression has to be a named object that outlives the loop, since the iterators keep a
  // pointer to it.
  const std::regex re(pattern);
  std::vector<std::string> found;
  for (auto it = std::sregex_iterator(text.begin(), text.end(), re); it != std::sregex_iterator();
       ++it) {
    found.push_back((*it)[1].str());
  }
  return found;
}

// Drawn as gnuplot draws: a prologue, a DOCTYPE, markers defined once and
// used by reference, a clip path.
std::string gnuplot_like_svg(const std::string& label) {
  // Each drawing carries four ids (gnuplot_canvas, gpDot, gpPt0, gpclip1) and three references to
  // them: an xlink:href, a plain href and a url(). Quotes are single in some places and double in
  // others, and data-grid ends in the letters "id", so a rewrite that looks for id= alone would
  // change it too. The label goes in unescaped and must already be valid XML text.
  return "<?xml version=\"1.0\" encoding=\"utf-8\"  standalone=\"no\"?>\n"
         "<!DOCTYPE svg PUBLIC \"-//W3C//DTD SVG 1.1//EN\" "
         "\"http://www.w3.org/Graphics/SVG/1.1/DTD/svg11.dtd\">\n"
         "<svg \n width=\"800\" height=\"600\"\n viewBox=\"0 0 800 600\"\n"
         " xmlns=\"http://www.w3.org/2000/svg\"\n xmlns:xlink=\"http://www.w3.org/1999/xlink\"\n>\n"
         "<g id=\"gnuplot_canvas\">\n<defs>\n"
         "\t<circle id='gpDot' r='0.5'/>\n"
         "\t<path id='gpPt0' d='M-1,0 h2'/>\n"
         "<clipPath id=\"gpclip1\"><rect x=\"0\" y=\"0\" width=\"10\" height=\"10\"/></clipPath>\n"
         "</defs>\n"
         "<g data-grid=\"1\" clip-path=\"url(#gpclip1)\">"
         "<use xlink:href='#gpPt0' x='10' y='10'/><use href=\"#gpDot\" x='20' y='20'/></g>\n"
         "<text x=\"400\" y=\"20\">" + label + "</text>\n</g>\n</svg>\n\n";
}

// The returned reader owns its files, but holds the list of asked names by pointer, so that list
// must outlive the reader.
ImageReader reader_of(std::map<std::string, std::string> files,
                      std::vector<std::string>* asked = nullptr) {
  return [files = std::move(files), asked](std::string_view name) -> std::optional<std::string> {
    // The name is recorded before the lookup, so a request for a file that is not there is seen as
    // well.
    if (asked != nullptr) {
      asked->emplace_back(name);
    }
    // The map's default comparison takes no string_view, hence the temporary string.
    const auto found = files.find(std::string(name));
    if (found == files.end()) {
      return std::nullopt;
    }
    return found->second;
  };
}

// For pages without images: it answers nothing for any name.
const ImageReader kNoImages = reader_of({});

TEST(HtmlPage, TablesKeepTheirRowsAndAlignment) {
  const std::string markdown =
      "# bench-report\n\n"
      "### Sum\n\n"
      "| program | t | median ms |\n| :--- | ---: | ---: |\n"
      "| seq-sum | 1 | 73.921 |\n| omp-sum | 15 | 8.782 |\n\n"
      "- a note under the table\n\n"
      "### Barrier\n\n"
      "| t | wait |\n| ---: | :--- |\n| 2 | short |\n\n";
  const std::string page = html_page(markdown, kNoImages);
  const std::string shown = main_of(page);
  EXPECT_EQ(count_of(shown, "<table>"), 2U);
  // Header rows count: three rows in the first table and two in the second.
  EXPECT_EQ(count_of(shown, "<tr>"), 5U);
  EXPECT_NE(shown.find("<h3>Sum</h3>"), std::string::npos);
  EXPECT_NE(shown.find("<h3>Barrier</h3>"), std::string::npos);
  EXPECT_NE(shown.find("<th align=\"left\">program</th>"), std::string::npos);
  EXPECT_NE(shown.find("<th align=\"right\">median ms</th>"), std::string::npos);
  EXPECT_NE(shown.find("<td align=\"left\">omp-sum</td>"), std::string::npos);
  EXPECT_NE(shown.find("<td align=\"right\">8.782</td>"), std::string::npos);
  // Two neighbouring cells in one search show that columns of one row keep their order and each
  // its own alignment.
  EXPECT_NE(shown.find("<td align=\"right\">2</td>\n<td align=\"left\">short</td>"),
            std::string::npos);
  EXPECT_NE(shown.find("<li>a note under the table</li>"), std::string::npos);
  EXPECT_EQ(count_of(shown, "|"), 0U) << "a table left as Markdown text:\n" << shown;

  // One self-contained document: its stylesheet inside, nothing fetched.
  EXPECT_EQ(page.rfind("<!DOCTYPE html>\n", 0), 0U);
  EXPECT_NE(page.find("<title>bench-report</title>"), std::string::npos);
  EXPECT_NE(page.find("<style>"), std::string::npos);
  EXPECT_NE(page.find("td[align=\"right\"]"), std::string::npos);
  EXPECT_EQ(page.find("<link"), std::string::npos);
  EXPECT_EQ(page.find("<script"), std::string::npos);
  // This holds because the report here has no plots; an SVG's namespace declarations contain
  // "http" themselves.
  EXPECT_EQ(page.find("http"), std::string::npos);
  EXPECT_TRUE(page.ends_with("</html>\n"));
}

// A child's output quoted in a cell, as report.md's failure tables do
// (only '|' is escaped there).
struct Hostile {
  // Becomes part of the test's name, so letters, digits and underscores only.
  std::string name;
  // Goes into the table row as raw Markdown; a bare '|' would start another cell, so a case that
  // wants one writes it escaped.
  std::string cell;
  std::vector<std::string> never;  // what must not be in the page's markup
};

class HtmlPageHostileText : public ::testing::TestWithParam<Hostile> {};

TEST_P(HtmlPageHostileText, AddsNoMarkupAndKeepsTheTable) {
  const Hostile& hostile = GetParam();
  const std::string markdown = "# bench-report\n\n### Failures\n\n| run | output |\n| :--- | :--- |\n"
                               "| omp-sum t=2 | " + hostile.cell + " |\n| omp-sum t=4 | exit 1 |\n\n"
                               "### After\n\ntext after the table\n";
  // Only the main part is searched, because the page's own <style> would otherwise trip the case
  // that forbids one.
  const std::string shown = main_of(html_page(markdown, kNoImages));
  // The parts are compared as plain text. "<script" is absent once its bracket is escaped, but
  // "onerror=" and "javascript:" would survive escaping, so those cases need the text itself gone
  // from the output.
  for (const auto& part : hostile.never) {
    EXPECT_EQ(shown.find(part), std::string::npos) << part << " in\n" << shown;
  }
  EXPECT_EQ(count_of(shown, "<table>"), 1U);
  // A cell able to close the table early would show up here as a second closing tag.
  EXPECT_EQ(count_of(shown, "</table>"), 1U);
  // The header, the row with the hostile cell and the row after it. A cell that broke out of its
  // row would change this count or lose the "exit 1" cell checked next.
  EXPECT_EQ(count_of(shown, "<tr>"), 3U);
  EXPECT_NE(shown.find("<td align=\"left\">exit 1</td>"), std::string::npos);
  EXPECT_NE(shown.find("<h3>After</h3>\n<p>text after the table</p>"), std::string::npos);
}

INSTANTIATE_TEST_SUITE_P(
    Cells, HtmlPageHostileText,
    ::testing::Values(
        Hostile{"script", "<script>alert(1)</script>", {"<script", "</script"}},
        Hostile{"event_handler", "<img src=x onerror=alert(1)>", {"<img", "onerror="}},
        Hostile{"closing_tags", "</td></tr></table><b>bold</b>", {"<b>", "</td></tr></table>"}},
        Hostile{"style", "<style>body{display:none}</style>", {"<style", "</style"}},
        Hostile{"javascript_link", "[click](javascript:alert(1))", {"javascript:"}},
        Hostile{"entity_quote", "\"><svg onload=alert(1)>", {"<svg", "onload="}},
        Hostile{"escaped_pipe", "a \\| <iframe src=x>", {"<iframe"}}),
    [](const ::testing::TestParamInfo<Hostile>& info) { return info.param.name; });

// The title is taken from the report's first heading, where quotes have to be escaped as well as
// the ampersand.
TEST(HtmlPage, TextTheTitleTakesIsEscaped) {
  const std::string page = html_page("# a & b \"c\"\n\nbody\n", kNoImages);
  EXPECT_NE(page.find("<title>a &amp; b &quot;c&quot;</title>"), std::string::npos) << page;
}

TEST(HtmlPage, InvalidUtf8IsReplacedNotPassedOn) {
  // The bytes 0xFF and 0xFE occur nowhere in valid UTF-8. The space after \xfe is needed: 'b' is a
  // hex digit and would otherwise be read as part of the escape.
  const std::string shown = main_of(html_page("# r\n\n| out |\n| :--- |\n| a\xff\xfe b |\n", kNoImages));
  EXPECT_EQ(shown.find('\xff'), std::string::npos);
  EXPECT_NE(shown.find("a\xEF\xBF\xBD"), std::string::npos) << shown;  // U+FFFD
}

// Shared by two tests: one supplies both drawings, the other only speedup.svg. The '&' in the
// first title makes the label's escaping visible.
const std::string kTwoPlots =
    "# bench-report\n\n## Plots\n\n"
    "### Speed-up\n\n![Speed-up & ideal](speedup.svg)\n\n[PNG](speedup.png) · data `speedup.dat`\n\n"
    "### Efficiency\n\n![Efficiency](efficiency.svg)\n\n[PNG](efficiency.png) · data "
    "`efficiency.dat`\n\n";

TEST(HtmlPage, EachPlotIsItsOwnSvgInThePage) {
  const std::string shown = main_of(html_page(
      kTwoPlots, reader_of({{"speedup.svg", gnuplot_like_svg("speed-up label")},
                            {"efficiency.svg", gnuplot_like_svg("efficiency label")}})));
  EXPECT_EQ(count_of(shown, "<svg"), 2U);
  EXPECT_EQ(count_of(shown, "</svg>"), 2U);
  EXPECT_EQ(shown.find("<img"), std::string::npos);
  EXPECT_EQ(shown.find("<?xml"), std::string::npos);
  EXPECT_EQ(shown.find("<!DOCTYPE"), std::string::npos);
  EXPECT_EQ(shown.find("inline-svg-"), std::string::npos);
  // In the order of the report, each under its heading, named by its title.
  const std::size_t speedup = shown.find("<svg role=\"img\" aria-label=\"Speed-up &amp; ideal\"");
  const std::size_t efficiency = shown.find("<svg role=\"img\" aria-label=\"Efficiency\"");
  // Fatal, because npos is the largest value: a missing drawing would pass the "heading comes
  // before it" comparison below.
  ASSERT_NE(speedup, std::string::npos) << shown;
  ASSERT_NE(efficiency, std::string::npos) << shown;
  EXPECT_LT(shown.find("<h3>Speed-up</h3>"), speedup);
  EXPECT_LT(speedup, shown.find("speed-up label"));
  EXPECT_LT(shown.find("speed-up label"), shown.find("<h3>Efficiency</h3>"));
  EXPECT_LT(shown.find("<h3>Efficiency</h3>"), efficiency);
  EXPECT_LT(efficiency, shown.find("efficiency label"));
  EXPECT_NE(shown.find("<a href=\"speedup.png\">PNG</a>"), std::string::npos);

  // gnuplot names its markers alike in every drawing: in one page each
  // drawing's ids must be its own, and every reference must find one.
  const std::vector<std::string> ids = all_matches(shown, R"re(\sid=["']([^"']*)["'])re");
  const std::set<std::string> unique(ids.begin(), ids.end());
  // Four ids in each of two drawings. The whitespace the pattern wants before id keeps data-grid
  // out of the count.
  EXPECT_EQ(ids.size(), 8U);
  // The set drops duplicates, so equal sizes mean no id occurs twice.
  EXPECT_EQ(unique.size(), ids.size()) << "an id repeated in the page";
  // Matches href and xlink:href alike, but only with a '#' right after the quote, so the links to
  // the PNG files are not taken for references.
  std::vector<std::string> references = all_matches(shown, R"re(href=["']#([^"']*)["'])re");
  for (const auto& reference : all_matches(shown, R"re(url\(#([^)]*)\))re")) {
    references.push_back(reference);
  }
  // Three in each drawing. The fixed count keeps the loop below from passing merely because
  // references were lost.
  EXPECT_EQ(references.size(), 6U);
  for (const auto& reference : references) {
    EXPECT_TRUE(unique.contains(reference)) << "#" << reference << " refers to no id";
  }
  EXPECT_NE(shown.find("data-grid=\"1\""), std::string::npos) << "an attribute that is not an id";
}

// A plot the page cannot hold is left out; the rest of the page stands.
struct Unshown {
  std::string name;
  // Serves as the image's target in the Markdown and as the key under which the document is
  // stored.
  std::string url;
  // Nothing means the file does not exist, while an empty string is a file with no content; both
  // are cases of their own.
  std::optional<std::string> document;  // what the folder holds under that name
  bool asked;                            // whether the folder is to be asked at all
};

class HtmlPageUnshownPlot : public ::testing::TestWithParam<Unshown> {};

TEST_P(HtmlPageUnshownPlot, IsLeftOutAndThePageStands) {
  const Unshown& unshown = GetParam();
  const std::string markdown = "# bench-report\n\n### Lost\n\n![Lost plot](" + unshown.url +
                               ")\n\n[PNG](lost.png)\n\n### Kept\n\n![Kept plot](kept.svg)\n\n"
                               "### Validation: PASSED (3 checks)\n";
  // The good plot comes after the lost one in the report, so it shows that leaving one out does
  // not stop the next.
  std::map<std::string, std::string> files{{"kept.svg", gnuplot_like_svg("kept label")}};
  // Stored even where the name should be refused: the reader would then hand over a usable
  // drawing, so its absence comes from the name and not from a failed lookup.
  if (unshown.document) {
    files[unshown.url] = *unshown.document;
  }
  std::vector<std::string> asked;
  const std::string page = html_page(markdown, reader_of(files, &asked));
  const std::string shown = main_of(page);
  EXPECT_EQ(count_of(shown, "<svg"), 1U) << shown;
  EXPECT_NE(shown.find("aria-label=\"Kept plot\""), std::string::npos);
  EXPECT_EQ(shown.find("Lost plot"), std::string::npos);
  EXPECT_EQ(shown.find("<img"), std::string::npos);
  // The image stood alone in its paragraph, so the paragraph has to go with it rather than stay
  // behind empty.
  EXPECT_EQ(shown.find("<p></p>"), std::string::npos);
  EXPECT_EQ(shown.find("<script"), std::string::npos);
  EXPECT_NE(shown.find("<h3>Lost</h3>\n<p><a href=\"lost.png\">PNG</a></p>"), std::string::npos)
      << shown;
  EXPECT_NE(shown.find("<h3>Validation: PASSED (3 checks)</h3>"), std::string::npos);
  EXPECT_TRUE(page.ends_with("</main>\n</body>\n</html>\n"));
  // Compared both ways: an acceptable name must reach the reader, and a refused one must not, even
  // if the page turns out right.
  EXPECT_EQ(std::find(asked.begin(), asked.end(), unshown.url) != asked.end(), unshown.asked);
}

// The cases differ in where the plot is refused. A path out of the folder, a network address and a
// name not ending in .svg are turned down before any read, though a good drawing waits there; the
// others are read and rejected for their content. The first 400 characters of the cut-short
// drawing end before its </svg>.
INSTANTIATE_TEST_SUITE_P(
    Plots, HtmlPageUnshownPlot,
    ::testing::Values(
        Unshown{"missing", "lost.svg", std::nullopt, true},
        Unshown{"empty", "lost.svg", "", true},
        Unshown{"cut_short", "lost.svg", gnuplot_like_svg("x").substr(0, 400), true},
        Unshown{"not_svg", "lost.svg", "\x89PNG\r\n\x1a\n", true},
        Unshown{"runs_code", "lost.svg",
                "<svg viewBox=\"0 0 1 1\"><script>alert(1)</script></svg>", true},
        Unshown{"reaches_for_a_file", "lost.svg",
                "<svg viewBox=\"0 0 1 1\"><image href=\"other.png\"/></svg>", true},
        Unshown{"reaches_for_a_font", "lost.svg",
                "<svg viewBox=\"0 0 1 1\"><style>@font-face{src:url(f.woff)}</style></svg>", true},
        Unshown{"outside_the_folder", "../lost.svg", gnuplot_like_svg("x"), false},
        Unshown{"imports_a_sheet", "lost.svg",
                "<svg viewBox=\"0 0 1 1\"><style>@import \"a.css\";</style></svg>", true},
        Unshown{"on_the_network", "http://example.org/lost.svg", gnuplot_like_svg("x"), false},
        Unshown{"not_an_svg_name", "lost.png", gnuplot_like_svg("x"), false}),
    [](const ::testing::TestParamInfo<Unshown>& info) { return info.param.name; });

TEST(InlineSvg, StartsAtTheSvgElementAndEndsWithIt) {
  // The second argument is put in front of each id and of each reference to one, which keeps
  // several drawings apart in one page.
  const std::optional<std::string> svg = inline_svg(gnuplot_like_svg("label"), "p-");
  ASSERT_TRUE(svg);
  // The XML prologue and the DOCTYPE are gone, while the element's own line breaks stay as drawn.
  EXPECT_EQ(svg->rfind("<svg \n width=\"800\"", 0), 0U) << *svg;
  // The blank lines after the closing tag are dropped too.
  EXPECT_TRUE(svg->ends_with("</svg>"));
  EXPECT_NE(svg->find("<g id=\"p-gnuplot_canvas\">"), std::string::npos);
  // The reference keeps its single quotes; only the name after '#' changes.
  EXPECT_NE(svg->find("<use xlink:href='#p-gpPt0'"), std::string::npos);
  EXPECT_NE(svg->find("clip-path=\"url(#p-gpclip1)\""), std::string::npos);
  // An element whose name merely begins with "svg" does not count as one.
  EXPECT_FALSE(inline_svg("<svgx></svgx>", "p-"));
  // Both tags are there, but the closing one comes first, so there is no element to cut out.
  EXPECT_FALSE(inline_svg("</svg><svg>", "p-"));
}

// Through the run folder: the page is made from report.md's text, with the
// folder's drawings, whether report.md itself could be written or not (a
// full disk may have taken it and freed room since).
TEST(HtmlReport, IsMadeFromTheReportTextAndTheFolderDrawings) {
  const ScratchDir scratch;
  std::string error;
  std::optional<RunFolder> folder = RunFolder::create(scratch.path(), "run", error);
  ASSERT_TRUE(folder) << error;
  // The drawing must be in the folder before the page is written, since the page takes its content
  // in rather than linking to it.
  ASSERT_TRUE(folder->write_atomically("speedup.svg", gnuplot_like_svg("speed-up label")));
  // efficiency.svg was not drawn, and there is no report.md.
  ASSERT_EQ(write_html_report(*folder, kTwoPlots), "");
  // Writing the page neither needs report.md nor creates it.
  EXPECT_FALSE(std::filesystem::exists(folder->path() / "report.md"));
  const std::string shown = main_of(read_text_file(folder->path() / "report.html"));
  EXPECT_EQ(count_of(shown, "<svg"), 1U);
  EXPECT_NE(shown.find("speed-up label"), std::string::npos);
  // The plot without a drawing loses its image but keeps its heading, and the write above still
  // reports no error.
  EXPECT_NE(shown.find("<h3>Efficiency</h3>"), std::string::npos);
  EXPECT_EQ(shown.find("<img"), std::string::npos);
}

}  // namespace
