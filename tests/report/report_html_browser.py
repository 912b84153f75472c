#!/usr/bin/env python3
"""report.html as its reader meets it, in headless Chromium.

Runs the built bench-report on a small suite, then loads the report.html of
its run folder in Chromium and checks:
  1. a screenshot of the page is not blank;
  2. the page's DOM holds every table of report.md with its rows and columns,
     the first one cell for cell, every "### " heading as an <h3>, and the
     "Validation:" heading;
  3. every plot of report.md is an <svg> of the page with a non-zero size,
     and every <text> of each SVG is drawn inside its SVG's box; nothing of
     the page refers to another file;
  4. Chromium logs nothing about the page: no console message (the page runs
     no code, so any is Chromium's report of a fault) and no failed load.

  report_html_browser.py BENCH_REPORT

Exit status 0 when all hold, 1 when one does not, 77 (skipped, reason on
standard output) when chromium is not on PATH.
"""

import html
import json
import os
import re
import shutil
import struct
import subprocess
import sys
import tempfile
import zlib
from pathlib import Path

SKIPPED = 77
PROGRAMS = "seq-sum,omp-sum,sync-visibility"
# Where Chromium's DOM dump leaves the probe's findings.
FINDINGS_ID = "html-probe-findings"

# Run in a copy of the page, after it has been laid out. It measures what
# the reader sees: each SVG's box on the page and each label's box in it.
PROBE_SCRIPT = """
<script>
(() => {
  const slack = 0.5;  // px: rounding of boxes computed apart
  const cells = (row) => Array.from(row.cells, (cell) => cell.textContent.trim());
  const findings = {
    h3: Array.from(document.querySelectorAll("h3"), (h) => h.textContent.trim()),
    tables: Array.from(document.querySelectorAll("table"), (t) => Array.from(t.rows, cells)),
    svgs: [],
    references: [],
    body_text: document.body.innerText,
  };
  for (const svg of document.querySelectorAll("svg")) {
    const box = svg.getBoundingClientRect();
    const found = {label: svg.getAttribute("aria-label"), width: box.width,
                   height: box.height, texts: 0, outside: []};
    for (const text of svg.querySelectorAll("text")) {
      if (text.textContent.trim() === "") continue;
      found.texts += 1;
      const t = text.getBoundingClientRect();
      if (t.width <= 0 || t.height <= 0 || t.left < box.left - slack ||
          t.right > box.right + slack || t.top < box.top - slack ||
          t.bottom > box.bottom + slack) {
        found.outside.push({text: text.textContent.trim(),
                            box: [t.left, t.top, t.right, t.bottom],
                            svg: [box.left, box.top, box.right, box.bottom]});
      }
    }
    findings.svgs.push(found);
  }
  // Anything the page would load: an attribute naming a file or an
  // address (links to open are not loaded), or a stylesheet's url().
  for (const element of document.querySelectorAll("*")) {
    for (const name of ["src", "srcset", "data", "poster", "href", "xlink:href"]) {
      const value = element.getAttribute(name);
      if (value === null || value.startsWith("#")) continue;
      if (name === "href" && element.localName === "a") continue;
      findings.references.push(element.localName + " " + name + "=" + value);
    }
  }
  for (const sheet of document.styleSheets) {
    for (const rule of sheet.cssRules) {
      for (const url of rule.cssText.matchAll(/url\\(\\s*["']?([^"')]*)/g)) {
        if (!url[1].startsWith("#")) findings.references.push("stylesheet url(" + url[1] + ")");
      }
      if (rule.type === CSSRule.IMPORT_RULE) findings.references.push("@import " + rule.href);
    }
  }
  const out = document.createElement("pre");
  out.id = "%s";
  out.textContent = JSON.stringify(findings);
  document.body.appendChild(out);
})();
</script>
""" % FINDINGS_ID

failures = []


def fail(message):
    failures.append(message)
    print("FAIL: " + message)


def chromium_words(chromium, profile):
    words = [chromium, "--headless", "--disable-gpu", "--disable-quic", "--no-first-run",
             "--disable-background-networking", "--disable-component-update", "--disable-sync",
             "--user-data-dir=" + str(profile), "--enable-logging=stderr", "--v=0",
             # A container or a fresh root may have a small /dev/shm, or
             # none; Chromium then keeps its shared memory in the temporary
             # folder.
             "--disable-dev-shm-usage"]
    # Chromium's sandbox refuses to start as root; as any other user it stays.
    if os.geteuid() == 0:
        words.append("--no-sandbox")
    return words


def run_chromium(chromium, scratch, name, url, extra):
    profile = Path(tempfile.mkdtemp(prefix="profile-" + name + "-", dir=scratch))
    result = subprocess.run(chromium_words(chromium, profile) + extra + [url],
                            capture_output=True, text=True, timeout=180, check=False)
    if result.returncode != 0:
        fail("chromium ({}) exited with {}:\n{}".format(name, result.returncode, result.stderr))
    return result


# Chromium logs much about the machine it runs on that has nothing to do
# with a page: no D-Bus in a container, no GPU, no VA-API device, a sandbox
# note, and Debian's launcher script's own shell warnings. Those are not
# the page's faults and differ from machine to machine, so they are passed
# over. What is the page's: a console message (the page runs no script, so
# any message is Chromium reporting an error in it), a resource that failed
# to load, or any line that names the page's file.
PAGE_FAULT = re.compile(r":CONSOLE|Failed to load resource|net::ERR_|Not allowed to load")


def page_faults(stderr, page):
    return [line for line in stderr.splitlines()
            if PAGE_FAULT.search(line) or page.name in line]


def png_pixels(data):
    """(width, height, rows of pixel tuples) of an 8-bit RGB or RGBA PNG."""
    if data[:8] != b"\x89PNG\r\n\x1a\n":
        raise ValueError("not a PNG")
    at = 8
    idat = b""
    width = height = channels = None
    while at < len(data):
        length, kind = struct.unpack(">I4s", data[at:at + 8])
        body = data[at + 8:at + 8 + length]
        at += 12 + length
        if kind == b"IHDR":
            width, height, depth, colour, _, _, interlace = struct.unpack(">IIBBBBB", body)
            if depth != 8 or colour not in (2, 6) or interlace != 0:
                raise ValueError("PNG of depth {} colour type {} interlace {}".format(
                    depth, colour, interlace))
            channels = 3 if colour == 2 else 4
        elif kind == b"IDAT":
            idat += body
        elif kind == b"IEND":
            break
    raw = zlib.decompress(idat)
    stride = width * channels
    previous = bytearray(stride)
    rows = []
    for y in range(height):
        start = y * (stride + 1)
        kind = raw[start]
        line = bytearray(raw[start + 1:start + 1 + stride])
        # The five filters of the PNG format, undone left to right.
        for x in range(stride):
            left = line[x - channels] if x >= channels else 0
            up = previous[x]
            if kind == 1:
                line[x] = (line[x] + left) & 0xFF
            elif kind == 2:
                line[x] = (line[x] + up) & 0xFF
            elif kind == 3:
                line[x] = (line[x] + (left + up) // 2) & 0xFF
            elif kind == 4:
                corner = previous[x - channels] if x >= channels else 0
                p = left + up - corner
                pa, pb, pc = abs(p - left), abs(p - up), abs(p - corner)
                nearest = left if pa <= pb and pa <= pc else (up if pb <= pc else corner)
                line[x] = (line[x] + nearest) & 0xFF
        rows.append(line)
        previous = line
    return width, height, rows, channels


def check_screenshot(path):
    try:
        width, height, rows, channels = png_pixels(path.read_bytes())
    except (OSError, ValueError, zlib.error, struct.error) as error:
        fail("the screenshot {} cannot be read: {}".format(path, error))
        return
    counts = {}
    for line in rows:
        for x in range(0, len(line), channels):
            pixel = bytes(line[x:x + 3])
            counts[pixel] = counts.get(pixel, 0) + 1
    background = max(counts.values())
    drawn = width * height - background
    print("screenshot {}: {}x{}, {} colours, {:.1%} of the pixels off the background".format(
        path, width, height, len(counts), drawn / (width * height)))
    # The top of the report is a heading and the context table: text on
    # most lines. A blank, or a page of one colour with a stray pixel, is not.
    if len(counts) < 2 or drawn < 0.01 * width * height:
        fail("the screenshot is blank: {} colours, {} pixels off the background".format(
            len(counts), drawn))


def markdown_text(text):
    """What a Markdown cell or heading shows as text: no code marks, no escapes."""
    text = re.sub(r"\*\*(.+?)\*\*", r"\1", text.replace("`", ""))
    text = re.sub(r"\\(.)", r"\1", text)
    return " ".join(text.split())


def markdown_tables(markdown):
    """Every pipe table of report.md as rows of cell texts, the rule left out."""
    tables, current = [], []
    for line in markdown.splitlines() + [""]:
        if line.startswith("|"):
            cells = re.split(r"(?<!\\)\|", line.strip())[1:-1]
            current.append([markdown_text(cell) for cell in cells])
        elif current:
            tables.append([current[0]] + current[2:])
            current = []
    return tables


def check_dom(markdown, findings):
    expected_tables = markdown_tables(markdown)
    tables = findings["tables"]
    if not expected_tables:
        fail("report.md has no table")
    if len(tables) != len(expected_tables):
        fail("{} tables in report.md, {} in the page".format(len(expected_tables), len(tables)))
    for i, (expected, table) in enumerate(zip(expected_tables, tables)):
        shape = [len(row) for row in table]
        if shape != [len(row) for row in expected]:
            fail("table {}: rows of {} cells in report.md, {} in the page".format(
                i + 1, [len(row) for row in expected], shape))
    if expected_tables and tables and tables[0] != expected_tables[0]:
        fail("the first table differs:\n  report.md {}\n  page      {}".format(
            expected_tables[0], tables[0]))

    headings = [markdown_text(line[4:]) for line in markdown.splitlines() if line.startswith("### ")]
    missing = [heading for heading in headings if heading not in findings["h3"]]
    if missing:
        fail("headings of report.md that are no <h3> of the page: {}".format(missing))
    if not any(h.startswith("Validation:") for h in findings["h3"]):
        fail("no \"Validation:\" heading in the page")
    if "Validation:" not in findings["body_text"]:
        fail("the page's text does not say \"Validation:\"")


def check_svgs(markdown, folder, findings):
    plots = re.findall(r"^!\[([^\]]*)\]\(([^)]*\.svg)\)$", markdown, re.MULTILINE)
    drawn = [title for title, name in plots if (folder / name).is_file()]
    if not drawn:
        fail("report.md embeds no drawn plot (is gnuplot on PATH?)")
    labels = [svg["label"] for svg in findings["svgs"]]
    if labels != drawn:
        fail("plots of report.md {}, SVGs in the page {}".format(drawn, labels))
    for svg in findings["svgs"]:
        name = svg["label"]
        if svg["width"] <= 0 or svg["height"] <= 0:
            fail("plot \"{}\" is {}x{} on the page".format(name, svg["width"], svg["height"]))
        if svg["texts"] == 0:
            fail("plot \"{}\" draws no text: no title, axes or key".format(name))
        for text in svg["outside"]:
            fail("plot \"{}\": text \"{}\" at {} is outside its SVG at {}".format(
                name, text["text"], text["box"], text["svg"]))
    if findings["references"]:
        fail("the page refers to other files: {}".format(findings["references"]))


def main():
    if len(sys.argv) != 2:
        print("usage: report_html_browser.py BENCH_REPORT", file=sys.stderr)
        return 2
    chromium = shutil.which("chromium")
    if chromium is None:
        print("SKIP: chromium is not on PATH (scripts/setup --tests installs it)")
        return SKIPPED
    bench_report = sys.argv[1]

    scratch = Path(tempfile.mkdtemp(prefix="report-html-"))
    runs = scratch / "runs"
    result = subprocess.run([bench_report, "--quick", "--only", PROGRAMS, "--no-limits",
                             "-o", str(runs)],
                            capture_output=True, text=True, timeout=600, check=False)
    # The run folders, not the run history beside them.
    folders = sorted(p for p in runs.iterdir() if p.is_dir()) if runs.is_dir() else []
    if result.returncode != 0 or len(folders) != 1:
        print(result.stdout)
        print(result.stderr, file=sys.stderr)
        print("FAIL: bench-report exited with {} and made {} run folders in {}".format(
            result.returncode, len(folders), runs))
        return 1
    folder = folders[0]
    page = folder / "report.html"
    if not page.is_file():
        print("FAIL: no report.html in " + str(folder))
        return 1
    markdown = (folder / "report.md").read_text(encoding="utf-8")

    # The page as written: its screenshot, and Chromium's log of loading it.
    screenshot = Path.cwd() / "report_html_screenshot.png"
    shot = run_chromium(chromium, scratch, "screenshot", page.as_uri(),
                        ["--window-size=1280,1024", "--screenshot=" + str(screenshot)])
    for line in page_faults(shot.stderr, page):
        fail("chromium about the page: " + line)
    check_screenshot(screenshot)

    # A copy alone in a folder of its own, so that a reference to any file
    # beside it would fail, with the probe that writes its findings into it.
    alone = scratch / "alone"
    alone.mkdir()
    probe = alone / "report.html"
    text = page.read_text(encoding="utf-8")
    if text.count("</body>") != 1:
        fail("the page has {} </body> tags".format(text.count("</body>")))
    probe.write_text(text.replace("</body>", PROBE_SCRIPT + "</body>"), encoding="utf-8")
    dumped = run_chromium(chromium, scratch, "probe", probe.as_uri(),
                          ["--window-size=1280,1024", "--virtual-time-budget=5000", "--dump-dom"])
    for line in page_faults(dumped.stderr, probe):
        fail("chromium about the page: " + line)
    found = re.search(r'<pre id="{}">(.*?)</pre>'.format(FINDINGS_ID), dumped.stdout, re.DOTALL)
    if found is None:
        fail("the probe wrote no findings; the DOM Chromium dumped:\n" + dumped.stdout[:2000])
    else:
        findings = json.loads(html.unescape(found.group(1)))
        check_dom(markdown, findings)
        check_svgs(markdown, folder, findings)
        print("page: {} tables, {} headings, {} plots, {} labels measured".format(
            len(findings["tables"]), len(findings["h3"]), len(findings["svgs"]),
            sum(svg["texts"] for svg in findings["svgs"])))

    if failures:
        print("the run folder is kept: " + str(folder))
        return 1
    shutil.rmtree(scratch, ignore_errors=True)
    return 0


if __name__ == "__main__":
    sys.exit(main())
