// The plots: which there are for the figures at hand, that every script
// names every series it draws, and what write_plots leaves in the folder
// with and without gnuplot.

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <cstdlib>
#include <fstream>
#include <regex>
#include <set>
#include <sstream>

#include <fmt/format.h>

#include "program_output.hpp"
#include "report/plots.hpp"

namespace {

using namespace report;
namespace fs = std::filesystem;

Figures fixture_figures() {
  Measurements m;
  m[{Program::seq_sum, Quantity::time, 1}] = {0.1, 0.1};
  for (const auto& [t, seconds] : std::vector<std::pair<int, double>>{
           {1, 0.1}, {2, 0.052}, {4, 0.028}, {8, 0.016}}) {
    m[{Program::omp_sum, Quantity::time, t}] = {seconds};
    m[{Program::sweep_fixed, Quantity::time, t}] = {seconds * 1.01};
  }
  m[{Program::sweep_grow, Quantity::time, 1}] = {0.01};
  m[{Program::sweep_grow, Quantity::time, 2}] = {0.011};
  m[{Program::sync_visibility, Quantity::barrier_longest, 2}] = {0.000004};
  m[{Program::sync_visibility, Quantity::barrier_median, 2}] = {0.000002};
  m[{Program::sync_visibility, Quantity::execution, 2}] = {0.0003};
  m[{Program::rank_total, Quantity::computation_longest, 1}] = {0.0007};
  m[{Program::rank_total, Quantity::computation_longest, 2}] = {0.0008};
  m[{Program::rank_total, Quantity::communication_longest, 2}] = {0.00003};
  return derive_figures(m);
}

std::vector<Sample> barrier_samples() {
  std::vector<Sample> samples;
  for (int rep = 1; rep <= 2; ++rep) {
    for (int tid = 0; tid < 2; ++tid) {
      samples.push_back(Sample{Program::sync_visibility, 2, rep, Quantity::barrier_wait, tid,
                               0.000001 * (tid + rep), ""});
    }
    // A smaller team: the plot is of the largest one only.
    samples.push_back(Sample{Program::sync_visibility, 1, rep, Quantity::barrier_wait, 0, 0.5, ""});
  }
  return samples;
}

MachineLimits fixture_limits() {
  MachineLimits limits;
  limits.ns_per_addition = 1.0;
  limits.gb_per_s = {{1, 16.0}, {2, 30.0}, {4, 50.0}, {8, 60.0}};
  limits.fork_join_us = {{1, 1.0}, {2, 2.0}, {4, 3.0}, {8, 5.0}};
  limits.barrier_us = {{2, 0.8}};
  limits.latency_us = 0.5;
  return limits;
}

// Every `title "..."` of the script's plot command: the curves, not the
// `set title` of the plot.
std::set<std::string> titles_in(const std::string& script) {
  std::set<std::string> titles;
  const std::regex title(R"(title "([^"]*)\")");
  for (const auto& line : split_lines(script)) {
    if (line.rfind("set ", 0) == 0) {
      continue;
    }
    for (auto it = std::sregex_iterator(line.begin(), line.end(), title);
         it != std::sregex_iterator(); ++it) {
      titles.insert((*it)[1].str());
    }
  }
  return titles;
}

const Plot* plot_named(const std::vector<Plot>& plots, const std::string& name) {
  for (const auto& plot : plots) {
    if (plot.name == name) {
      return &plot;
    }
  }
  return nullptr;
}

// The rows of the data block titled `title`, as printed.
std::vector<std::string> block_rows(const Plot& plot, const std::string& title) {
  std::vector<std::string> rows;
  bool inside = false;
  for (const auto& line : split_lines(plot.data)) {
    if (line.rfind("# index ", 0) == 0) {
      inside = line.substr(line.find(": ") + 2) == title;
    } else if (line.empty()) {
      if (inside && !rows.empty()) {
        break;
      }
    } else if (inside && line[0] != '#') {
      rows.push_back(line);
    }
  }
  return rows;
}

TEST(PlanPlots, DrawsEveryFigureWithItsSeriesNamed) {
  const auto plots = plan_plots(fixture_figures(), fixture_limits(), barrier_samples());
  const std::map<std::string, std::vector<std::string>> expected = {
      {"speedup", {"sweep-fixed (median times)", "omp-sum (median times)", "ideal S = t",
                   "predicted (cost model)", "predicted (cost model, floors interpolated)"}},
      {"efficiency", {"sweep-fixed", "omp-sum", "ideal E = 100 %"}},
      {"bandwidth", {"seq-sum", "sweep-fixed achieved", "omp-sum achieved",
                     "machine limit (bench-limits, best of its repetitions)"}},
      {"weak_scaling", {"median time", "weak-scaling efficiency T(1)/T(t)"}},
      {"barrier", {"median wait over the repetitions (bars: 95 % interval; min to max below 6 "
                   "repetitions)",
                   "cost of one barrier, 2 threads (bench-limits)"}},
      {"rank_total", {"computation (longest over the ranks)", "communication (longest send)",
                      "one-way latency of one 8-byte message (limits-pingpong)"}},
  };
  ASSERT_EQ(plots.size(), expected.size());
  for (const auto& [name, series] : expected) {
    const Plot* plot = plot_named(plots, name);
    ASSERT_TRUE(plot) << name;
    const std::set<std::string> titles = titles_in(plot->script);
    for (const auto& s : series) {
      EXPECT_TRUE(titles.count(s)) << name << " lacks \"" << s << "\"\n" << plot->script;
    }
    // And the script draws nothing it does not name.
    EXPECT_EQ(titles, std::set<std::string>(plot->series.begin(), plot->series.end())) << name;
    for (const char* setting : {"set title ", "set xlabel ", "set ylabel ", "set terminal svg",
                                "set terminal pngcairo"}) {
      EXPECT_NE(plot->script.find(setting), std::string::npos) << name << ": " << setting;
    }
    EXPECT_NE(plot->script.find("set output \"" + name + ".svg\""), std::string::npos);
    EXPECT_NE(plot->script.find("set output \"" + name + ".png\""), std::string::npos);
  }
  // The Amdahl curve carries its fitted fraction, on the key and as a label.
  const Plot* speedup = plot_named(plots, "speedup");
  const auto fit = amdahl_fit_of(fixture_figures());
  ASSERT_TRUE(fit);
  EXPECT_EQ(fit->program, "sweep-fixed");
  const std::string f = fmt::format("{:.4f}", fit->serial_fraction);
  EXPECT_TRUE(titles_in(speedup->script)
                  .count("Amdahl fit (reads any flattening as serial work) to sweep-fixed: f = " + f));
  EXPECT_NE(speedup->script.find("least-squares serial fraction f = " + f), std::string::npos);
  // The model's curve: measured floors at 1, 2, 4, 8, read in between at
  // 3, 5, 6, 7. At 1 ns per addition the chain of 10^8 / t outlasts the read
  // of 8 x 10^8 bytes until t = 8 (0.0125 s against 0.0133 s at 60 GB/s):
  // the regime change is marked there.
  const std::string data = speedup->data;
  // Found by title: the measured series before them have blocks of their
  // own for steady and noisy points.
  EXPECT_NE(data.find(": predicted (cost model)\n# threads t, predicted speed-up "
                      "T(1)/T(t)\n1 1\n2 "),
            std::string::npos)
      << data;
  EXPECT_NE(data.find(": predicted (cost model, floors interpolated)\n# threads t, "
                      "predicted speed-up T(1)/T(t)\n3 "),
            std::string::npos)
      << data;
  EXPECT_NE(speedup->script.find("set arrow 1 from 8, graph 0 to 8, graph 1 nohead"),
            std::string::npos);
  EXPECT_NE(speedup->script.find("\"bandwidth-bound from t = 8\""), std::string::npos);
  // Units on the axes that have them.
  EXPECT_NE(plot_named(plots, "barrier")->script.find("set ylabel \"barrier wait (µs, log scale)\""),
            std::string::npos);
  EXPECT_NE(plot_named(plots, "bandwidth")->script.find("GB/s"), std::string::npos);
}

TEST(PlanPlots, TheBarrierPlotIsOfTheLargestTeamPerThreadId) {
  const auto plots = plan_plots(Figures{}, MachineLimits{}, barrier_samples());
  ASSERT_EQ(plots.size(), 1u);
  // Per tid: median, min and max over the two repetitions, in microseconds;
  // two repetitions have no interval, and 1 and 2 us are noisy (CV 47 %).
  const std::string series =
      "median wait over the repetitions (bars: 95 % interval; min to max below 6 repetitions)";
  EXPECT_EQ(block_rows(plots[0], series + ", noisy points"),
            (std::vector<std::string>{"0 1.5 1 2", "1 2.5 2 3"}));
  EXPECT_TRUE(block_rows(plots[0], series + ", steady points").empty());
  EXPECT_NE(plots[0].title.find("team of 2"), std::string::npos);
}

TEST(PlanPlots, OnlyFiguresThatWereMeasured) {
  EXPECT_TRUE(plan_plots(Figures{}, MachineLimits{}, {}).empty());
  Measurements m;
  m[{Program::rank_total, Quantity::computation_longest, 1}] = {0.0007};
  const auto plots = plan_plots(derive_figures(m), MachineLimits{}, {});
  ASSERT_EQ(plots.size(), 1u);
  EXPECT_EQ(plots[0].name, "rank_total");
  EXPECT_EQ(plots[0].series,
            (std::vector<std::string>{"computation (longest over the ranks)",
                                      "filled marker: steady (CV <= 5 %)",
                                      "hollow marker: noisy (CV > 5 %)",
                                      "bars: 95 % interval (none with fewer than 6 repetitions)"}));
}

// Six repetitions: omp-sum steady at t = 1 and 2 (CV 1.6 %), noisy at 4
// (CV 19 %), whose efficiency reaches 125 % at the top of its interval.
Figures interval_figures() {
  Measurements m;
  m[{Program::omp_sum, Quantity::time, 1}] = {1.0, 1.0, 1.0, 1.0, 1.0, 1.0};
  m[{Program::omp_sum, Quantity::time, 2}] = {0.5, 0.5, 0.5, 0.5, 0.5, 0.48};
  m[{Program::omp_sum, Quantity::time, 4}] = {0.25, 0.35, 0.25, 0.25, 0.2, 0.25};
  return derive_figures(m);
}

TEST(PlanPlots, DrawEveryPointWithItsIntervalAndNoisyOnesHollow) {
  const auto plots = plan_plots(interval_figures(), MachineLimits{}, {});
  const Plot* speedup = plot_named(plots, "speedup");
  ASSERT_TRUE(speedup);
  // t, S, and S's interval [T(1) low / T(t) high, T(1) high / T(t) low].
  EXPECT_EQ(block_rows(*speedup, "omp-sum (median times), steady points"),
            (std::vector<std::string>{"1 1 1 1", "2 2 2 2.08333333"}));
  EXPECT_EQ(block_rows(*speedup, "omp-sum (median times), noisy points"),
            (std::vector<std::string>{"4 4 2.85714286 5"}));
  // Steady points filled circles, noisy ones hollow, both with bars.
  EXPECT_NE(speedup->script.find("with yerrorbars pointtype 7"), std::string::npos);
  EXPECT_NE(speedup->script.find("with yerrorbars pointtype 6"), std::string::npos);
  const std::set<std::string> titles = titles_in(speedup->script);
  EXPECT_TRUE(titles.count("hollow marker: noisy (CV > 5 %)"));
  // The fit runs through a noisy point and says so beside f.
  const auto fit = amdahl_fit_of(interval_figures());
  ASSERT_TRUE(fit);
  EXPECT_TRUE(fit->noisy);
  EXPECT_NE(speedup->script.find(fmt::format("f = {:.4f} (omp-sum, noisy points: f uncertain)",
                                             fit->serial_fraction)),
            std::string::npos);

  // The efficiency axis reaches past the highest bar, so the ideal 100 %
  // line and every bar are inside the frame.
  const Plot* efficiency = plot_named(plots, "efficiency");
  ASSERT_TRUE(efficiency);
  EXPECT_EQ(block_rows(*efficiency, "omp-sum, steady points"),
            (std::vector<std::string>{"1 100 100 100", "2 100 100 104.166667"}));
  // 125 % x 1.05.
  EXPECT_NE(efficiency->script.find("set yrange [0:131]"), std::string::npos) << efficiency->script;
  // With efficiencies all at or below 100 %, still room above the ideal.
  Measurements flat;
  flat[{Program::omp_sum, Quantity::time, 1}] = {1.0};
  flat[{Program::omp_sum, Quantity::time, 2}] = {0.6};
  const auto low = plan_plots(derive_figures(flat), MachineLimits{}, {});
  EXPECT_NE(plot_named(low, "efficiency")->script.find("set yrange [0:110]"), std::string::npos);
}

TEST(WritePlots, GnuplotWritesEveryImage) {
  const char* path = std::getenv("PATH");
  const auto gnuplot = find_on_path("gnuplot", path ? path : "");
  if (!gnuplot) {
    GTEST_SKIP() << "gnuplot is not installed (Debian: gnuplot-nox)";
  }
  const ScratchDir scratch;
  const auto plots = plan_plots(fixture_figures(), fixture_limits(), barrier_samples());
  const PlotOutcome outcome = write_plots(scratch.path(), plots, gnuplot, std::chrono::seconds(60));
  EXPECT_EQ(outcome.skipped, "");
  EXPECT_TRUE(outcome.failures.empty()) << outcome.failures.front();
  ASSERT_EQ(outcome.drawn.size(), plots.size());
  for (const auto& plot : plots) {
    for (const char* ext : {".dat", ".gp", ".svg", ".png"}) {
      const fs::path file = scratch.path() / (plot.name + ext);
      ASSERT_TRUE(fs::exists(file)) << file;
      EXPECT_GT(fs::file_size(file), 0u) << file;
    }
    EXPECT_EQ(read_text_file(scratch.path() / (plot.name + ".png")).substr(0, 8), "\x89PNG\r\n\x1a\n");
    EXPECT_NE(read_text_file(scratch.path() / (plot.name + ".svg")).find("<svg"), std::string::npos);
  }
  const std::string markdown = plots_markdown(plots, outcome);
  EXPECT_NE(markdown.find("![Strong scaling: speed-up of the sum of 10^8 doubles](speedup.svg)"),
            std::string::npos)
      << markdown;
}

TEST(WritePlots, WithoutGnuplotWritesDataAndScriptsAndSaysWhy) {
  const ScratchDir scratch;
  const auto plots = plan_plots(fixture_figures(), fixture_limits(), barrier_samples());
  const PlotOutcome outcome = write_plots(scratch.path(), plots, std::nullopt, std::chrono::seconds(5));
  EXPECT_TRUE(outcome.drawn.empty());
  EXPECT_NE(outcome.skipped.find("gnuplot was not found on PATH"), std::string::npos);
  for (const auto& plot : plots) {
    EXPECT_EQ(read_text_file(scratch.path() / (plot.name + ".gp")), plot.script);
    EXPECT_EQ(read_text_file(scratch.path() / (plot.name + ".dat")), plot.data);
    EXPECT_FALSE(fs::exists(scratch.path() / (plot.name + ".svg")));
  }
  const std::string markdown = plots_markdown(plots, outcome);
  EXPECT_NE(markdown.find("Plots skipped: gnuplot was not found on PATH"), std::string::npos);
  EXPECT_EQ(markdown.find("!["), std::string::npos);
}

TEST(WritePlots, AFailingGnuplotIsReportedPerPlot) {
  const ScratchDir scratch;
  const fs::path fake = scratch.path() / "gnuplot";
  std::ofstream(fake) << "#!/bin/sh\necho 'line 3: unknown terminal' >&2\nexit 1\n";
  fs::permissions(fake, fs::perms::owner_all);
  const auto plots = plan_plots(fixture_figures(), fixture_limits(), {});
  const PlotOutcome outcome = write_plots(scratch.path(), plots, fake, std::chrono::seconds(20));
  EXPECT_TRUE(outcome.drawn.empty());
  ASSERT_EQ(outcome.failures.size(), plots.size());
  EXPECT_EQ(outcome.failures.front(),
            "speedup: gnuplot exit status 1, images missing or empty: line 3: unknown terminal");
}

TEST(FindOnPath, FindsOnlyExecutableFilesInOrder) {
  const ScratchDir scratch;
  const fs::path a = scratch.path() / "a";
  const fs::path b = scratch.path() / "b";
  fs::create_directories(a);
  fs::create_directories(b);
  std::ofstream(a / "tool") << "not executable\n";
  fs::permissions(a / "tool", fs::perms::owner_read | fs::perms::owner_write);
  std::ofstream(b / "tool") << "#!/bin/sh\n";
  fs::permissions(b / "tool", fs::perms::owner_all);
  fs::create_directories(a / "dir_tool");

  EXPECT_EQ(find_on_path("tool", a.string() + ":" + b.string()), b / "tool");
  EXPECT_FALSE(find_on_path("tool", a.string()));
  EXPECT_FALSE(find_on_path("dir_tool", a.string()));
  EXPECT_FALSE(find_on_path("tool", ""));
}

}  // namespace
