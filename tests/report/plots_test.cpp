// The plots: which there are for the figures at hand, that every script
// names every series it draws, and what write_plots leaves in the folder
// with and without gnuplot.

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <cstdlib>
#include <optional>
#include <stdexcept>
#include <fstream>
#include <regex>
#include <set>
#include <sstream>


#include "program_output.hpp"
#include "report/analysis/amdahl_fit.hpp"
#include "report/render/plots.hpp"
#include "report/run/draw_plots.hpp"
#include "plot_check.hpp"
#include "report/analysis/diagnosis.hpp"
#include "report_data.hpp"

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
                               0.000001 * (tid + rep), "", std::nullopt});
    }
    // A smaller team: the plot is of the largest one only.
    samples.push_back(Sample{Program::sync_visibility, 1, rep, Quantity::barrier_wait, 0, 0.5, "", std::nullopt});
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

// The top of the script's `set yrange [low:high]`.
double y_range_top(const Plot& plot) {
  const std::regex range(R"(set yrange \[[^:]*:([^\]]*)\])");
  std::smatch match;
  return std::regex_search(plot.script, match, range) ? std::stod(match[1].str()) : 0.0;
}

TEST(PlanPlots, DrawsEveryFigureWithItsSeriesNamed) {
  const auto plots = plan_plots(report_data_of(fixture_figures(), fixture_limits()), barrier_samples());
  const std::map<std::string, std::vector<std::string>> expected = {
      {"speedup", {"sweep-fixed", "omp-sum", "ideal S = t", "cost model",
                   "cost model, floors interpolated"}},
      {"efficiency", {"sweep-fixed", "omp-sum", "ideal E = 100 %"}},
      {"bandwidth", {"seq-sum", "sweep-fixed", "omp-sum", "machine limit (bench-limits)"}},
      {"weak_scaling", {"median time", "efficiency T(1)/T(t)"}},
      {"barrier", {"median wait", "one barrier, 2 threads (bench-limits)", "timer resolution (1 µs)"}},
      {"rank_total", {"computation (slowest rank)", "communication (slowest send)",
                      "one-way latency (limits-pingpong)"}},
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
    EXPECT_NE(plot->script.find("set output \"" + name + ".svg\""), std::string::npos);
    EXPECT_NE(plot->script.find("set output \"" + name + ".png\""), std::string::npos);
  }
  // The Amdahl curve carries its fitted fraction, on the key and as a label.
  const Plot* speedup = plot_named(plots, "speedup");
  // sweep-fixed's times are 0.101 x (1, 0.52, 0.28, 0.16) at t = 1, 2, 4, 8,
  // that is T(1) (0.04 + 0.96/t): speed-ups 1/0.52, 1/0.28 and 1/0.16 lie on
  // the Amdahl curve of f = 0.04 exactly.
  const auto fit = amdahl_fit_of(fixture_figures());
  ASSERT_TRUE(fit);
  EXPECT_EQ(fit->program, "sweep-fixed");
  EXPECT_NEAR(fit->serial_fraction, 0.04, 1e-9);
  EXPECT_TRUE(titles_in(speedup->script).count("Amdahl fit to sweep-fixed, f = 0.0400"));
  EXPECT_NE(speedup->script.find("least-squares serial fraction f = 0.0400"), std::string::npos);
  // The fit is to sweep-fixed's own T(1); on the axis of speed-ups against
  // seq-sum (0.1 s) it is scaled by 0.1 / 0.101.
  EXPECT_NE(speedup->script.find("0.99009901 / (0.04"), std::string::npos) << speedup->script;
  // The model's curve: measured floors at 1, 2, 4, 8, read in between at
  // 3, 5, 6, 7. At 1 ns per addition the chain of 10^8 / t outlasts the read
  // of 8 x 10^8 bytes until t = 8 (0.0125 s against 0.0133 s at 60 GB/s):
  // the regime change is marked there, its label left of the line in the
  // right half of the frame.
  const std::string data = speedup->data;
  EXPECT_NE(data.find(": cost model\n# threads t, predicted speed-up T(1)/T(t)\n1 1\n2 "),
            std::string::npos)
      << data;
  EXPECT_NE(data.find(": cost model, floors interpolated\n# threads t, predicted speed-up "
                      "T(1)/T(t)\n3 "),
            std::string::npos)
      << data;
  EXPECT_NE(speedup->script.find("set arrow 1 from 8, graph 0 to 8, graph 1 nohead"),
            std::string::npos);
  EXPECT_NE(speedup->script.find("\"bandwidth-bound from t = 8\" at 8, graph 0.05 right"),
            std::string::npos)
      << speedup->script;
  // One baseline per figure, named on its axis; the tables' units.
  EXPECT_NE(speedup->script.find("set ylabel \"speed-up vs seq-sum (median times)\""),
            std::string::npos);
  EXPECT_NE(plot_named(plots, "efficiency")->script.find("S vs seq-sum"), std::string::npos);
  EXPECT_NE(plot_named(plots, "barrier")->script.find("set ylabel \"barrier wait (µs, log scale)\""),
            std::string::npos);
  EXPECT_NE(plot_named(plots, "weak_scaling")->script.find("set ylabel \"median time (ms)\""),
            std::string::npos);
  // 0.01 s at t = 1 is 10 ms.
  EXPECT_EQ(block_rows(*plot_named(plots, "weak_scaling"), "median time").front(), "1 10");
  EXPECT_NE(plot_named(plots, "bandwidth")->script.find("GB/s"), std::string::npos);
}

// Without seq-sum both figures take each program's own t = 1, and say so.
TEST(PlanPlots, WithoutSeqSumTheBaselineIsTheProgramsOwnT1) {
  Measurements m;
  m[{Program::omp_sum, Quantity::time, 1}] = {1.0};
  m[{Program::omp_sum, Quantity::time, 2}] = {0.6};
  const auto plots = plan_plots(report_data_of(derive_figures(m), MachineLimits{}), {});
  const Plot* speedup = plot_named(plots, "speedup");
  const Plot* efficiency = plot_named(plots, "efficiency");
  ASSERT_TRUE(speedup && efficiency);
  EXPECT_NE(speedup->script.find("set ylabel \"speed-up vs t = 1 (median times)\""),
            std::string::npos);
  EXPECT_NE(efficiency->script.find("S vs t = 1"), std::string::npos);
  EXPECT_EQ(block_rows(*speedup, "omp-sum"), (std::vector<std::string>{"1 1", "2 1.66666667"}));
  EXPECT_EQ(block_rows(*efficiency, "omp-sum"), (std::vector<std::string>{"1 100", "2 83.3333333"}));
}

TEST(PlanPlots, TheBarrierPlotIsOfTheLargestTeamPerThreadId) {
  const auto plots = plan_plots(report_data_of(Figures{}, MachineLimits{}), barrier_samples());
  ASSERT_EQ(plots.size(), 1u);
  // Per tid: median, min and max over the two repetitions, in microseconds;
  // two repetitions have no interval, and 1 and 2 us are noisy (CV 47 %).
  const std::string series = "median wait";
  EXPECT_EQ(block_rows(plots[0], series + ", noisy points"),
            (std::vector<std::string>{"0 1.5 1 2", "1 2.5 2 3"}));
  EXPECT_TRUE(block_rows(plots[0], series + ", steady points").empty());
  EXPECT_NE(plots[0].title.find("team of 2"), std::string::npos);
}

TEST(PlanPlots, OnlyFiguresThatWereMeasured) {
  EXPECT_TRUE(plan_plots(report_data_of(Figures{}, MachineLimits{}), {}).empty());
  Measurements m;
  m[{Program::rank_total, Quantity::computation_longest, 1}] = {0.0007};
  const auto plots = plan_plots(report_data_of(derive_figures(m), MachineLimits{}), {});
  ASSERT_EQ(plots.size(), 1u);
  EXPECT_EQ(plots[0].name, "rank_total");
  // A log axis of microseconds always shows the resolution they are printed to;
  // one repetition has no spread, and the key promises no bars.
  EXPECT_EQ(plots[0].series,
            (std::vector<std::string>{"computation (slowest rank)", "filled: steady (CV ≤ 5 %)",
                                      "hollow: noisy or disturbed", "timer resolution (1 µs)"}));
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
  const auto plots = plan_plots(report_data_of(interval_figures(), MachineLimits{}), {});
  const Plot* speedup = plot_named(plots, "speedup");
  ASSERT_TRUE(speedup);
  // t, S, and S's interval [T(1) low / T(t) high, T(1) high / T(t) low].
  EXPECT_EQ(block_rows(*speedup, "omp-sum, steady points"),
            (std::vector<std::string>{"1 1 1 1", "2 2 2 2.08333333"}));
  EXPECT_EQ(block_rows(*speedup, "omp-sum, noisy points"),
            (std::vector<std::string>{"4 4 2.85714286 5"}));
  // Steady points filled circles, noisy ones hollow, both with bars.
  EXPECT_NE(speedup->script.find("with yerrorbars pointtype 7"), std::string::npos);
  EXPECT_NE(speedup->script.find("with yerrorbars pointtype 6"), std::string::npos);
  const std::set<std::string> titles = titles_in(speedup->script);
  EXPECT_TRUE(titles.count("hollow: noisy or disturbed"));
  EXPECT_TRUE(titles.count("bars: 95 % interval of the median"));
  // The fit runs through a noisy point and says so beside f. The medians
  // 1, 0.5 and 0.25 give S = 1, 2, 4: ideal, so f = 0.
  const auto fit = amdahl_fit_of(interval_figures());
  ASSERT_TRUE(fit);
  EXPECT_TRUE(fit->noisy);
  EXPECT_NEAR(fit->serial_fraction, 0.0, 1e-9);
  EXPECT_NE(speedup->script.find("f = 0.0000 (omp-sum; noisy or disturbed points: f uncertain)"),
            std::string::npos)
      << speedup->script;

  // The efficiency axis reaches past the highest bar, so the ideal 100 %
  // line and every bar are inside the frame.
  const Plot* efficiency = plot_named(plots, "efficiency");
  ASSERT_TRUE(efficiency);
  EXPECT_EQ(block_rows(*efficiency, "omp-sum, steady points"),
            (std::vector<std::string>{"1 100 100 100", "2 100 100 104.166667"}));
  EXPECT_GT(y_range_top(*efficiency), 125.0) << efficiency->script;
  // With efficiencies all at or below 100 %, still room above the ideal.
  Measurements flat;
  flat[{Program::omp_sum, Quantity::time, 1}] = {1.0};
  flat[{Program::omp_sum, Quantity::time, 2}] = {0.6};
  const auto low = plan_plots(report_data_of(derive_figures(flat), MachineLimits{}), {});
  EXPECT_GT(y_range_top(*plot_named(low, "efficiency")), 100.0);
}

// The key states the coverage of the bars it draws: the report's 95 %
// where the intervals reach it, else the lowest of those fewer repetitions
// give (1 - 2/2^5 = 93.75 % for the widest pair of five).
TEST(PlanPlots, TheKeyStatesTheCoverageOfItsBars) {
  struct Case {
    std::vector<double> coverages;  // of the computation's interval, per world size
    std::string entry;
  };
  const Case cases[] = {
      {{0.96875, 0.96875}, "bars: 95 % interval of the median"},
      {{0.9375, 0.9375}, "bars: 93.75 % interval of the median"},
      {{0.96875, 0.9375}, "bars: ≥ 93.75 % interval of the median"},
      {{0.0, 0.0}, "bars: min to max"},
      {{0.96875, 0.0}, "bars: 95 % interval or min–max"},
  };
  for (const Case& c : cases) {
    Figures figures;
    for (std::size_t i = 0; i < c.coverages.size(); ++i) {
      RankRow row;
      row.ranks = static_cast<int>(i) + 1;
      row.computation = suite::summarize(std::vector<double>{0.0004, 0.0005, 0.0006});
      row.computation.median_interval =
          c.coverages[i] > 0.0
              ? std::optional(suite::MedianInterval{1, 3, c.coverages[i], 0.00045, 0.00055})
              : std::nullopt;
      figures.rank_total.push_back(row);
    }
    const auto plots = plan_plots(report_data_of(figures, MachineLimits{}), {});
    ASSERT_EQ(plots.size(), 1u);
    EXPECT_TRUE(titles_in(plots[0].script).count(c.entry)) << c.entry << "\n" << plots[0].script;
  }
}

// A steady point measured while other processes used the machine is drawn
// hollow too, and the fit through it says so; the figures themselves keep
// their noisy flag for the tables.
TEST(PlanPlots, DrawPointsOfDisturbedRunsHollow) {
  std::vector<Sample> samples;
  for (int rep = 1; rep <= 6; ++rep) {
    for (const int t : {1, 2}) {
      Interference reading;
      reading.disturbed = t == 2 && rep == 3;
      samples.push_back(Sample{Program::omp_sum, t, rep, Quantity::time, t, 1.0 / t, "", reading});
    }
  }
  const Figures figures = derive_figures(measurements_from_samples(samples));
  ASSERT_EQ(figures.omp_sum.size(), 2u);
  ASSERT_FALSE(figures.omp_sum[1].time.noisy);
  const auto plots = plan_plots(report_data_of(figures, MachineLimits{}), samples);
  const Plot* speedup = plot_named(plots, "speedup");
  ASSERT_TRUE(speedup);
  EXPECT_EQ(block_rows(*speedup, "omp-sum, steady points"),
            (std::vector<std::string>{"1 1 1 1"}));
  EXPECT_EQ(block_rows(*speedup, "omp-sum, noisy points"),
            (std::vector<std::string>{"2 2 2 2"}));
  EXPECT_NE(speedup->script.find("noisy or disturbed points: f uncertain"), std::string::npos)
      << speedup->script;
  // Without the disturbed run both points are filled.
  for (auto& sample : samples) {
    sample.interference->disturbed = false;
  }
  const auto quiet_plots = plan_plots(report_data_of(figures, MachineLimits{}), samples);
  const Plot* quiet = plot_named(quiet_plots, "speedup");
  ASSERT_TRUE(quiet);
  EXPECT_EQ(block_rows(*quiet, "omp-sum, steady points"),
            (std::vector<std::string>{"1 1 1 1", "2 2 2 2"}));
}

// The run folder of a test: <scratch>/run, held open as bench-report holds
// its own.
RunFolder scratch_run_folder(const ScratchDir& scratch) {
  std::string error;
  std::optional<RunFolder> folder = RunFolder::create(scratch.path(), "run", error);
  if (!folder) {
    throw std::runtime_error(error);
  }
  return std::move(*folder);
}

const auto kNeverStop = [] { return false; };

TEST(WritePlots, GnuplotWritesEveryImage) {
  const ScratchDir scratch;
  const RunFolder folder = scratch_run_folder(scratch);
  const auto plots = plan_plots(report_data_of(fixture_figures(), fixture_limits()), barrier_samples());
  const PlotOutcome outcome =
      write_plots(folder, plots, "gnuplot", std::chrono::seconds(60), kNeverStop);
  if (!outcome.skipped.empty()) {
    GTEST_SKIP() << "gnuplot is not installed (Debian: gnuplot-nox)";
  }
  EXPECT_TRUE(outcome.failures.empty()) << outcome.failures.front();
  ASSERT_EQ(outcome.drawn.size(), plots.size());
  for (const auto& plot : plots) {
    for (const char* ext : {".dat", ".gp", ".svg", ".png"}) {
      const fs::path file = folder.path() / (plot.name + ext);
      ASSERT_TRUE(fs::exists(file)) << file;
      EXPECT_GT(fs::file_size(file), 0u) << file;
    }
    EXPECT_EQ(read_text_file(folder.path() / (plot.name + ".png")).substr(0, 8), "\x89PNG\r\n\x1a\n");
    EXPECT_NE(read_text_file(folder.path() / (plot.name + ".svg")).find("<svg"), std::string::npos);
  }
  const std::string markdown = plots_markdown(plots, outcome);
  EXPECT_NE(markdown.find("![Strong scaling: speed-up of the sum of 10^8 doubles](speedup.svg)"),
            std::string::npos)
      << markdown;
}

RoundDrift drift_of(std::vector<double> factors, bool drifted) {
  RoundDrift drift;
  drift.rounds = static_cast<int>(factors.size());
  drift.measurements = 6;
  drift.test = Friedman{6, drift.rounds, 24.0, 8e-05};
  drift.round_factors = std::move(factors);
  drift.slowest_round = 3;
  drift.fastest_round = 1;
  drift.spread = 1.4;
  drift.drifted = drifted;
  return drift;
}

TEST(RoundsPlot, DrawsEachRoundAgainstTheMedianAndNamesTheFinding) {
  ReportData data = report_data_of(fixture_figures(), fixture_limits());
  EXPECT_TRUE(std::ranges::none_of(plan_plots(data, {}), [](const Plot& p) {
    return p.name == "rounds";
  }));  // a run of one round has nothing to compare
  data.timing.drift = drift_of({0.98, 0.99, 1.372549, 1.0, 1.01}, true);
  const auto plots = plan_plots(data, {});
  const auto rounds = std::ranges::find(plots, "rounds", &Plot::name);
  ASSERT_NE(rounds, plots.end());
  EXPECT_NE(rounds->data.find("\n1 0.98\n2 0.99\n3 1.372549\n4 1\n5 1.01\n"), std::string::npos)
      << rounds->data;
  EXPECT_NE(rounds->script.find(
                "set label 1 \"drifted: round 3 1.40x round 1 (Friedman p = 8e-05)\""),
            std::string::npos)
      << rounds->script;
  EXPECT_NE(rounds->script.find("set xrange [0.5:5.5]"), std::string::npos) << rounds->script;
  EXPECT_EQ(rounds->series,
            (std::vector<std::string>{"sums' time", "filled: steady (CV ≤ 5 %)",
                                      "hollow: noisy or disturbed", "its median", "10 % slower"}));

  // Drawn, every key entry and the finding are in the picture.
  const ScratchDir scratch;
  const RunFolder folder = scratch_run_folder(scratch);
  const PlotOutcome outcome =
      write_plots(folder, {*rounds}, "gnuplot", std::chrono::seconds(60), kNeverStop);
  if (!outcome.skipped.empty()) {
    GTEST_SKIP() << "gnuplot is not installed (Debian: gnuplot-nox)";
  }
  ASSERT_EQ(outcome.drawn.size(), 1u);
  const std::string svg = read_text_file(folder.path() / "rounds.svg");
  for (const auto& entry : rounds->series) {
    EXPECT_NE(svg.find(entry), std::string::npos) << entry;
  }
  EXPECT_NE(svg.find("drifted: round 3 1.40x round 1"), std::string::npos);

  data.timing.drift = drift_of({1.0, 1.0, 1.0}, false);
  const auto steady = plan_plots(data, {});
  const auto calm = std::ranges::find(steady, "rounds", &Plot::name);
  ASSERT_NE(calm, steady.end());
  EXPECT_NE(calm->script.find("steady: Friedman p = 8e-05 over 6 measurements"), std::string::npos)
      << calm->script;
}

TEST(WritePlots, WithoutGnuplotWritesDataAndScriptsAndSaysWhy) {
  const ScratchDir scratch;
  const RunFolder folder = scratch_run_folder(scratch);
  const auto plots = plan_plots(report_data_of(fixture_figures(), fixture_limits()), barrier_samples());
  const PlotOutcome outcome = write_plots(folder, plots, "gnuplot-that-is-not-installed",
                                          std::chrono::seconds(5), kNeverStop);
  EXPECT_TRUE(outcome.drawn.empty());
  EXPECT_TRUE(outcome.failures.empty());
  EXPECT_NE(outcome.skipped.find("gnuplot-that-is-not-installed was not found on PATH"),
            std::string::npos)
      << outcome.skipped;
  for (const auto& plot : plots) {
    EXPECT_EQ(read_text_file(folder.path() / (plot.name + ".gp")), plot.script);
    EXPECT_EQ(read_text_file(folder.path() / (plot.name + ".dat")), plot.data);
    EXPECT_FALSE(fs::exists(folder.path() / (plot.name + ".svg")));
  }
  const std::string markdown = plots_markdown(plots, outcome);
  EXPECT_NE(markdown.find("Plots skipped: gnuplot-that-is-not-installed was not found on PATH"),
            std::string::npos);
  EXPECT_EQ(markdown.find("!["), std::string::npos);
}

// A stand-in gnuplot, given "-e 'cd <folder>'" and the script's name as
// gnuplot is: it goes to the folder and writes the images that `body`
// writes for the plot "$name".
struct FakeGnuplot {
  const char* name;
  std::string body;
  bool drawn;
  std::string failure;  // of the speed-up plot, when not drawn
};

constexpr const char* kWholePng =
    "printf '\\211PNG\\r\\n\\032\\nIHDR\\0\\0\\0\\0IEND\\256\\102\\140\\202' > \"$name.png\"\n";
constexpr const char* kWholeSvg = "printf '<svg>\\n</svg>\\n' > \"$name.svg\"\n";

const FakeGnuplot kFakeGnuplots[] = {
    {"whole_images", std::string(kWholePng) + kWholeSvg, true, ""},
    // A full disk: gnuplot ends with 0 and the files are cut short.
    {"png_cut_short", std::string("printf '\\211PNG\\r\\n\\032\\nIHDR' > \"$name.png\"\n") + kWholeSvg,
     false, "speedup: gnuplot exit status 0, speedup.png missing or incomplete"},
    {"svg_cut_short", std::string(kWholePng) + "printf '<svg>\\n<path d=\"M 1' > \"$name.svg\"\n",
     false, "speedup: gnuplot exit status 0, speedup.svg missing or incomplete"},
    {"empty_images", ": > \"$name.png\"\n: > \"$name.svg\"\n", false,
     "speedup: gnuplot exit status 0, speedup.svg and speedup.png missing or incomplete"},
    {"fails", "echo 'line 3: unknown terminal' >&2\nexit 1\n", false,
     "speedup: gnuplot exit status 1, speedup.svg and speedup.png missing or incomplete: line 3: "
     "unknown terminal"},
};

class FakeGnuplots : public ::testing::TestWithParam<FakeGnuplot> {};

TEST_P(FakeGnuplots, OnlyWholeImagesCountAsDrawn) {
  const FakeGnuplot& c = GetParam();
  const ScratchDir scratch;
  const RunFolder folder = scratch_run_folder(scratch);
  const fs::path fake = scratch.path() / "gnuplot";
  std::ofstream(fake) << "#!/bin/sh\n"
                         "folder=$(printf '%s' \"$2\" | sed \"s/^cd '//; s/'\\$//\")\n"
                         "cd \"$folder\" || exit 9\n"
                         "name=${3%.gp}\n"
                      << c.body;
  fs::permissions(fake, fs::perms::owner_all);
  const auto plots = plan_plots(report_data_of(fixture_figures(), fixture_limits()), {});
  const PlotOutcome outcome =
      write_plots(folder, plots, fake.string(), std::chrono::seconds(20), kNeverStop);
  if (c.drawn) {
    EXPECT_TRUE(outcome.failures.empty()) << outcome.failures.front();
    EXPECT_EQ(outcome.drawn.size(), plots.size());
  } else {
    EXPECT_TRUE(outcome.drawn.empty());
    ASSERT_EQ(outcome.failures.size(), plots.size());
    EXPECT_EQ(outcome.failures.front(), c.failure);
  }
}

INSTANTIATE_TEST_SUITE_P(Images, FakeGnuplots, ::testing::ValuesIn(kFakeGnuplots),
                         [](const auto& info) { return std::string(info.param.name); });

// Sets an environment variable (or removes it) and the working folder for
// one test, and puts both back.
class ProcessState {
 public:
  ProcessState(const char* variable, const char* value, const fs::path& folder)
      : variable_(variable), folder_(fs::current_path()) {
    if (const char* old = std::getenv(variable)) {
      old_value_ = old;
    }
    if (value == nullptr) {
      unsetenv(variable);
    } else {
      setenv(variable, value, 1);
    }
    fs::current_path(folder);
  }
  ~ProcessState() {
    if (old_value_) {
      setenv(variable_, old_value_->c_str(), 1);
    } else {
      unsetenv(variable_);
    }
    fs::current_path(folder_);
  }
  ProcessState(const ProcessState&) = delete;
  ProcessState& operator=(const ProcessState&) = delete;

 private:
  const char* variable_;
  std::optional<std::string> old_value_;
  fs::path folder_;
};

// gnuplot is found as execvp finds it: in PATH's folders, and with PATH
// unset in the system's folders only, never in the current folder, where
// anyone who can write there could plant one.
struct PathCase {
  const char* name;
  bool path_is_the_fake_folder;  // else PATH is unset
  bool fake_runs;
};

const PathCase kPathCases[] = {
    {"on_path", true, true},
    {"path_unset", false, false},
};

class GnuplotLookup : public ::testing::TestWithParam<PathCase> {};

TEST_P(GnuplotLookup, IsExecvpsOwn) {
  const PathCase& c = GetParam();
  const ScratchDir scratch;
  const RunFolder folder = scratch_run_folder(scratch);
  const fs::path fake_folder = scratch.path() / "bin";
  fs::create_directories(fake_folder);
  const fs::path marker = scratch.path() / "fake-ran";
  std::ofstream(fake_folder / "gnuplot") << "#!/bin/sh\n: > '" << marker.string() << "'\nexit 1\n";
  fs::permissions(fake_folder / "gnuplot", fs::perms::owner_all);
  const auto plots = plan_plots(report_data_of(fixture_figures(), fixture_limits()), {});
  {
    const ProcessState state("PATH", c.path_is_the_fake_folder ? fake_folder.c_str() : nullptr,
                             fake_folder);
    write_plots(folder, plots, "gnuplot", std::chrono::seconds(20), kNeverStop);
  }
  EXPECT_EQ(fs::exists(marker), c.fake_runs);
}

INSTANTIATE_TEST_SUITE_P(Paths, GnuplotLookup, ::testing::ValuesIn(kPathCases),
                         [](const auto& info) { return std::string(info.param.name); });

// A stop request while gnuplot draws ends that gnuplot and draws no more.
TEST(WritePlots, AStopRequestEndsTheDrawing) {
  const ScratchDir scratch;
  const RunFolder folder = scratch_run_folder(scratch);
  const fs::path fake = scratch.path() / "gnuplot";
  std::ofstream(fake) << "#!/bin/sh\nexec sleep 60\n";
  fs::permissions(fake, fs::perms::owner_all);
  const auto plots = plan_plots(report_data_of(fixture_figures(), fixture_limits()), {});
  ASSERT_GT(plots.size(), 1u);
  const PlotOutcome outcome =
      write_plots(folder, plots, fake.string(), std::chrono::seconds(50), [] { return true; });
  EXPECT_TRUE(outcome.stopped);
  EXPECT_TRUE(outcome.drawn.empty());
  EXPECT_EQ(outcome.failures, std::vector<std::string>{"speedup: gnuplot stopped on request"});
}

// ---- The plots as their reader sees them ----

// The checker itself, on pieces of SVG as gnuplot's svg terminal writes
// them: a text placed by its group's translate (and rotate), sized by its
// font size and anchored at its start, middle or end.
std::string svg_with(const std::string& body, const std::string& size = "width=\"800\" height=\"600\"") {
  return "<?xml version=\"1.0\"?>\n<svg \n " + size + "\n viewBox=\"0 0 800 600\"\n>\n" + body +
         "\n</svg>\n";
}

std::string svg_text(double x, double y, const std::string& anchor, const std::string& text,
                     const std::string& rotate = "") {
  return "<g transform=\"translate(" + std::to_string(x) + "," + std::to_string(y) + ")" +
         (rotate.empty() ? "" : " rotate(" + rotate + ")") +
         "\" stroke=\"none\" fill=\"black\" font-family=\"sans-serif\" font-size=\"12.00\"  "
         "text-anchor=\"" + anchor + "\">\n<text><tspan font-family=\"sans-serif\" >" + text +
         "</tspan></text>\n</g>\n";
}

struct CheckerCase {
  const char* name;
  std::string svg;
  std::size_t outside;      // texts reported outside the canvas
  std::size_t overlapping;  // pairs reported covering each other
};

const std::string kLongLabel = "bandwidth-bound from t = 12";  // about 190 px at 12 px

const CheckerCase kCheckerCases[] = {
    {"inside", svg_with(svg_text(400, 300, "middle", kLongLabel)), 0, 0},
    // The label of a regime change at the right edge, left-aligned there.
    {"cut_at_the_right", svg_with(svg_text(700, 371, "start", kLongLabel)), 1, 0},
    {"right_aligned_there", svg_with(svg_text(700, 371, "end", kLongLabel)), 0, 0},
    {"cut_at_the_left", svg_with(svg_text(60, 371, "end", kLongLabel)), 1, 0},
    {"above_the_top", svg_with(svg_text(400, 4, "middle", kLongLabel)), 1, 0},
    // A y label turned to run upwards, centred on the frame, and one whose
    // upper end leaves the canvas.
    {"turned_inside", svg_with(svg_text(19, 300, "middle", "barrier wait (µs, log scale)", "270")), 0, 0},
    {"turned_out_at_the_top",
     svg_with(svg_text(19, 80, "middle", "a long axis label that runs up past the top", "270")), 1, 0},
    // Four notes stacked on one point.
    {"stacked", svg_with(svg_text(85, 80, "start", "unstable floor at omp-sum t=1") +
                         svg_text(90, 82, "start", "unstable floor at omp-sum t=2")),
     0, 1},
    // Lines of a key, 18 px apart, and tick numbers beside a label: not
    // overlaps.
    {"key_lines", svg_with(svg_text(700, 460, "end", "sweep-fixed") + svg_text(700, 478, "end", "omp-sum") +
                           svg_text(50, 300, "end", " 100") + svg_text(45, 300, "middle", "threads t", "270")),
     0, 0},
    // A boxed label: gnuplot draws its box, then its text, in one place.
    {"boxed_label", svg_with(svg_text(85, 80, "start", "least-squares serial fraction f = 0.0400") +
                             svg_text(85, 80, "start", "least-squares serial fraction f = 0.0400")),
     0, 0},
    {"no_fixed_size", svg_with(svg_text(400, 300, "middle", "x"), "viewBox=\"0 0 800 600\""), 1, 0},
};

void PrintTo(const CheckerCase& c, std::ostream* os) { *os << c.name; }

class SvgChecker : public ::testing::TestWithParam<CheckerCase> {};

TEST_P(SvgChecker, FindsTextsOutsideTheCanvasAndStackedOnEachOther) {
  const CheckerCase& c = GetParam();
  const auto outside = texts_outside_canvas(c.svg);
  const auto overlapping = overlapping_texts(c.svg);
  EXPECT_EQ(outside.size(), c.outside) << ::testing::PrintToString(outside);
  EXPECT_EQ(overlapping.size(), c.overlapping) << ::testing::PrintToString(overlapping);
}

INSTANTIATE_TEST_SUITE_P(Pieces, SvgChecker, ::testing::ValuesIn(kCheckerCases),
                         [](const auto& info) { return std::string(info.param.name); });

TEST(SvgChecker, ReadsTextsAsDrawnAndMarksAgainstTheDrawnRanges) {
  const std::string svg =
      svg_with(svg_text(712.8, 495.9, "end", "steady (CV &lt;= 5 %), noisy (CV > 5 %)") +
               "<g transform=\"translate(419.48,30.91)\" stroke=\"none\" font-size=\"12.00\" "
               "text-anchor=\"middle\">\n<text><tspan>speed-up of 10</tspan><tspan "
               "font-size=\"9.6\" dy=\"-6.00px\">8</tspan><tspan> doubles</tspan></text>\n</g>");
  const auto texts = svg_texts(svg);
  ASSERT_EQ(texts.size(), 2u);
  EXPECT_EQ(texts[0].text, "steady (CV <= 5 %), noisy (CV > 5 %)");
  EXPECT_EQ(texts[0].anchor, "end");
  EXPECT_EQ(texts[0].x, 712.8);
  EXPECT_EQ(texts[1].text, "speed-up of 108 doubles");
  EXPECT_EQ(missing_key_entries(svg, {"steady (CV <= 5 %), noisy (CV > 5 %)", "hollow: noisy"}),
            (std::vector<std::string>{"key entry \"hollow: noisy\" is not drawn"}));

  const auto drawn = parse_ranges("x 0.5 15.5\ny 0.5 1000\ny2 -10 10\n");
  ASSERT_TRUE(drawn);
  Plot plot;
  plot.marks = {{PlotAxis::x, 15.0, "t"}, {PlotAxis::y, 0.3, "one-way latency"},
                {PlotAxis::y, 1000.0, "on the frame"}, {PlotAxis::y2, 11.0, "efficiency"}};
  EXPECT_EQ(marks_outside(plot, *drawn),
            (std::vector<std::string>{
                "y = 0.3 (one-way latency) lies outside the drawn y range [0.5, 1000]",
                "y2 = 11 (efficiency) lies outside the drawn y2 range [-10, 10]"}));
  EXPECT_FALSE(parse_ranges("x 0.5 15.5\n"));
}

// A plot drawn by the real gnuplot as write_plots draws it, with its drawn
// ranges written beside it.
struct Drawn {
  std::string svg;
  std::optional<DrawnRanges> ranges;
};

std::optional<Drawn> draw(Plot plot, const ScratchDir& scratch) {
  const RunFolder folder = scratch_run_folder(scratch);
  plot.script += ranges_probe(plot.name + ".ranges");
  const PlotOutcome outcome =
      write_plots(folder, {plot}, "gnuplot", std::chrono::seconds(60), kNeverStop);
  if (!outcome.skipped.empty()) {
    return std::nullopt;
  }
  EXPECT_TRUE(outcome.failures.empty()) << ::testing::PrintToString(outcome.failures);
  return Drawn{read_text_file(folder.path() / (plot.name + ".svg")),
               parse_ranges(read_text_file(folder.path() / (plot.name + ".ranges")))};
}

// gnuplot leaves a key below the plot empty when one entry is wider than
// the frame: the checker sees it, the way the reader did.
TEST(SvgChecker, SeesTheEmptyKeyOfAnOverLongEntry) {
  const std::string long_entry(95, 'n');
  Plot plot;
  plot.name = "long_key";
  plot.script =
      "set key below box opaque\nset terminal svg size 800,600 font \"sans-serif,12\"\n"
      "set output \"long_key.svg\"\nplot x title \"short\", 2 * x title \"" + long_entry +
      "\"\nset terminal pngcairo size 800,600\nset output \"long_key.png\"\nreplot\n";
  const ScratchDir scratch;
  const auto drawn = draw(plot, scratch);
  if (!drawn) {
    GTEST_SKIP() << "gnuplot is not on PATH (Debian: gnuplot-nox)";
  }
  EXPECT_EQ(missing_key_entries(drawn->svg, {"short", long_entry}).size(), 2u);
  EXPECT_EQ(too_wide_key_entries(drawn->svg, {"short", long_entry}, 12.0).size(), 1u);
}

// The PNG's terminal counts characters at a wider character than the
// SVG's: the key entries of a run whose PNG lost its key, in a frame of
// 711 px, one too long for it and the longest that still fitted.
TEST(SvgChecker, CountsKeyEntriesAsThePngsTerminalDoes) {
  const std::string svg = svg_with(
      "<path stroke='black'  d='M64.14,54.01 L64.14,384.00 L774.82,384.00 L774.82,54.01 "
      "L64.14,54.01 Z  '/>");
  const auto frame = svg_frame(svg);
  ASSERT_TRUE(frame);
  EXPECT_NEAR(frame->right - frame->left, 710.68, 1e-9);
  const std::string emptied =
      "median wait over the repetitions (bars: 95 % interval; min to max below 6 repetitions)";
  const std::string fitted =
      "hollow marker: noisy (CV > 5 %) or disturbed (other processes beside the run)";
  const auto wide = too_wide_key_entries(svg, {emptied, fitted, "sweep-fixed"}, 12.0);
  ASSERT_EQ(wide.size(), 1u);
  EXPECT_NE(wide[0].find(emptied), std::string::npos) << wide[0];
}

// A run as a reader's default run on a 15-core host: five rounds;
// seq-sum, omp-sum at 1, 2, 4, 8, 15 and sweep-fixed and sweep-grow at
// every t to 15; sync-visibility's team of 15 waiting from under 1 µs to
// about a millisecond; rank-total to 15 ranks; the last round 15 % slow.
std::vector<Sample> wide_samples() {
  std::vector<Sample> samples;
  const auto add = [&samples](Program program, int setting, int rep, Quantity quantity, int index,
                              double seconds) {
    samples.push_back(Sample{program, setting, rep, quantity, index, seconds, "", std::nullopt});
  };
  for (int rep = 1; rep <= 5; ++rep) {
    const double round = rep == 5 ? 1.15 : 1.0;
    // A few per cent either way, the same for every run of a round and t.
    const auto jitter = [rep](int k) { return 1.0 + 0.02 * ((rep * 7 + k * 3) % 5 - 2); };
    add(Program::seq_sum, 1, rep, Quantity::time, 1, 0.075 * round * jitter(0));
    for (int t = 1; t <= 15; ++t) {
      // Scaling well to 8 and flattening after, as memory-bound sums do.
      const double speedup = t <= 8 ? 0.85 * t : 6.8 + 0.3 * (t - 8);
      const double fixed = std::max(0.075, 0.075 * 1.0) / std::max(speedup, 1.0);
      if (t == 1 || t == 2 || t == 4 || t == 8 || t == 15) {
        add(Program::omp_sum, t, rep, Quantity::time, t, fixed * round * jitter(t));
      }
      add(Program::sweep_fixed, 15, rep, Quantity::time, t, fixed * 1.02 * round * jitter(t + 1));
      add(Program::sweep_grow, 15, rep, Quantity::time, t,
          0.0065 * (1.0 + 0.08 * (t - 1)) * round * jitter(t + 2));
    }
    for (int tid = 0; tid < 15; ++tid) {
      // Thread 0 arrives last and waits next to nothing.
      const double us = tid == 0 ? 0.0 : 40.0 + 60.0 * ((tid * 5 + rep * 3) % 13);
      add(Program::sync_visibility, 15, rep, Quantity::barrier_wait, tid, us * 1e-6);
    }
    for (const int ranks : {1, 2, 4, 8, 15}) {
      for (int rank = 0; rank < ranks; ++rank) {
        add(Program::rank_total, ranks, rep, Quantity::computation, rank,
            (420.0 + 5.0 * ranks) * 1e-6 * jitter(rank));
        if (rank > 0) {
          add(Program::rank_total, ranks, rep, Quantity::communication, rank,
              (30.0 + 4.0 * ranks) * 1e-6 * jitter(rank + 1));
        }
      }
    }
  }
  return samples;
}

// The machine's limits of that host: the read bandwidth flattening from
// 8 threads, so that the sums turn bandwidth-bound at t = 13, near the
// right edge (the chain's 0.06 s / t outlasts 0.8 GB / 161 GB/s at 12, not
// 0.8 / 164 at 13); a one-way latency below the timer's resolution; every
// bandwidth floor moved between before and after the suite.
MachineLimits wide_limits() {
  MachineLimits limits;
  limits.ns_per_addition = 0.6;
  limits.gb_per_s = {{1, 28.0}, {2, 56.0}, {4, 95.0}, {8, 150.0}, {15, 170.0}};
  limits.fork_join_us = {{1, 1.0}, {2, 2.0}, {4, 3.0}, {8, 5.0}, {15, 9.0}};
  limits.barrier_us = {{15, 1.1}};
  limits.latency_us = 0.3;
  for (const auto& [t, gb] : limits.gb_per_s) {
    limits.movements.push_back(
        LimitMovement{"gb_per_s t=" + std::to_string(t), gb * 0.8, gb, 0.25, true});
  }
  return limits;
}

// Five canaries at `teams`: the chain steady, the read bandwidth of the
// largest team halved before the last round.
RoundCeilings fixture_ceilings(const std::vector<int>& teams) {
  RoundCeilings ceilings;
  for (int round = 1; round <= 5; ++round) {
    RoundCeiling r;
    r.round = round;
    r.ns_per_addition = 0.6 + 0.01 * (round % 2);
    r.chain_spread = 0.02;
    for (const int t : teams) {
      const double full = 20.0 * t;
      r.gb_per_s[t] = t == teams.back() && round == 5 ? full / 2.0 : full * (1.0 - 0.01 * round);
      r.gb_per_s_spread[t] = 0.05;
    }
    r.disturbed = round == 3;
    ceilings.rounds.push_back(r);
  }
  for (const int t : teams) {
    const double highest = 20.0 * t * 0.99;
    const double lowest = t == teams.back() ? 10.0 * t : 20.0 * t * 0.95;
    ceilings.ranges.push_back(CeilingRange{"gb_per_s t=" + std::to_string(t), lowest, highest,
                                           t == teams.back() ? 5 : 5, 1});
  }
  ceilings.ranges.push_back(CeilingRange{"ns_per_addition", 0.6, 0.61, 2, 1});
  return ceilings;
}

ReportData small_fixture() {
  ReportData data = report_data_of(fixture_figures(), fixture_limits());
  data.timing.drift = drift_of({0.98, 0.99, 1.372549, 1.0, 1.01}, true);
  data.model.ceilings = fixture_ceilings({1, 2, 4, 8});
  return data;
}

ReportData wide_fixture(const std::vector<Sample>& samples) {
  ReportData data = report_data_of(derive_figures(measurements_from_samples(samples)), wide_limits());
  data.diagnoses = diagnose(data.figures, data.model, data.limits);
  data.timing.drift = round_drift(samples, 5);
  data.model.ceilings = fixture_ceilings({1, 2, 4, 8, 15});
  return data;
}

struct DrawnCase {
  const char* fixture;  // "small": 1 to 8 threads, one repetition; "wide": 15 threads, five rounds
  const char* plot;
};

const DrawnCase kDrawnCases[] = {
    {"small", "speedup"}, {"small", "efficiency"}, {"small", "bandwidth"}, {"small", "weak_scaling"},
    {"small", "barrier"}, {"small", "rank_total"}, {"small", "rounds"}, {"small", "ceilings"},
    {"wide", "speedup"},  {"wide", "efficiency"},  {"wide", "bandwidth"},  {"wide", "weak_scaling"},
    {"wide", "barrier"},  {"wide", "rank_total"},  {"wide", "rounds"},  {"wide", "ceilings"},
};

void PrintTo(const DrawnCase& c, std::ostream* os) { *os << c.fixture << " " << c.plot; }

class DrawnPlot : public ::testing::TestWithParam<DrawnCase> {};

// Every key entry drawn, every text inside the canvas and clear of the
// others, every point, bar and reference line inside the drawn ranges.
TEST_P(DrawnPlot, ShowsItsReaderEverythingInsideThePicture) {
  const DrawnCase& c = GetParam();
  const std::vector<Sample> samples =
      std::string(c.fixture) == "wide" ? wide_samples() : barrier_samples();
  const ReportData data = std::string(c.fixture) == "wide" ? wide_fixture(samples) : small_fixture();
  const auto plots = plan_plots(data, samples);
  const Plot* plot = plot_named(plots, c.plot);
  ASSERT_TRUE(plot) << c.plot << " is not planned";
  const ScratchDir scratch;
  const auto drawn = draw(*plot, scratch);
  if (!drawn) {
    GTEST_SKIP() << "gnuplot is not on PATH (Debian: gnuplot-nox)";
  }
  EXPECT_EQ(missing_key_entries(drawn->svg, plot->series), std::vector<std::string>{});
  EXPECT_EQ(too_wide_key_entries(drawn->svg, plot->series, 12.0), std::vector<std::string>{});
  EXPECT_EQ(texts_outside_canvas(drawn->svg), std::vector<std::string>{});
  EXPECT_EQ(overlapping_texts(drawn->svg), std::vector<std::string>{});
  ASSERT_TRUE(drawn->ranges) << "gnuplot wrote no ranges";
  EXPECT_EQ(marks_outside(*plot, *drawn->ranges), std::vector<std::string>{});
  // A generic family, which a browser showing the SVG has.
  EXPECT_EQ(drawn->svg.find("font-family=\"Sans\""), std::string::npos);
}

INSTANTIATE_TEST_SUITE_P(Fixtures, DrawnPlot, ::testing::ValuesIn(kDrawnCases),
                         [](const auto& info) {
                           return std::string(info.param.fixture) + "_" + info.param.plot;
                         });

// What the wide run's reader asked of the plots: every team size's doubtful
// floor marked, not four of them in a corner; the regime change's label
// kept inside; error bars at five repetitions; the drift plot with the
// canary's read time beside the sums'.
TEST(DrawnPlot, TheWideRunMarksEveryDoubtAndDrawsTheCanaryBesideTheSums) {
  const auto samples = wide_samples();
  const auto plots = plan_plots(wide_fixture(samples), samples);
  const Plot* bandwidth = plot_named(plots, "bandwidth");
  ASSERT_TRUE(bandwidth);
  EXPECT_EQ(bandwidth->script.find("set label"), std::string::npos) << bandwidth->script;
  EXPECT_EQ(block_rows(*bandwidth, "limit unstable here"),
            (std::vector<std::string>{"1 28", "2 56", "4 95", "8 150", "15 170"}));
  const Plot* speedup = plot_named(plots, "speedup");
  ASSERT_TRUE(speedup);
  // The regime change near the right edge: its label left of its line.
  EXPECT_NE(speedup->script.find("\"bandwidth-bound from t = 13\" at 13, graph 0.05 right"),
            std::string::npos)
      << speedup->script;
  // Five repetitions: min to max, or where the statistics give five values
  // an interval, its coverage of 1 - 2/2^5.
  const bool interval_at_five =
      suite::summarize(std::vector<double>{1.0, 2.0, 3.0, 4.0, 5.0}).median_interval.has_value();
  EXPECT_TRUE(titles_in(speedup->script)
                  .count(interval_at_five ? "bars: 93.75 % interval of the median" : "bars: min to max"))
      << speedup->script;
  for (const auto& row : block_rows(*speedup, "omp-sum, steady points")) {
    std::istringstream in(row);
    double t = 0, s = 0, low = 0, high = 0;
    in >> t >> s >> low >> high;
    EXPECT_LT(low, s) << row;
    EXPECT_GT(high, s) << row;
  }
  // What the labels said, every team size of it, goes to report.md under
  // the plot.
  EXPECT_NE(bandwidth->caption.find("unstable at t = 1, 2, 4, 8, 15:"), std::string::npos)
      << bandwidth->caption;
  PlotOutcome outcome;
  for (const auto& plot : plots) {
    outcome.drawn.push_back(plot.name);
  }
  const std::string markdown = plots_markdown(plots, outcome);
  EXPECT_NE(markdown.find("(bandwidth.svg)\n\n" + bandwidth->caption + "\n\n[PNG](bandwidth.png)"),
            std::string::npos)
      << markdown;
  const Plot* rounds = plot_named(plots, "rounds");
  ASSERT_TRUE(rounds);
  // The canaries' largest team moved most: 300 GB/s in rounds 1 to 4 less
  // a per cent a round, 150 in round 5; over their median of 291 GB/s.
  const auto read = block_rows(*rounds, "canary's read time, t = 15");
  ASSERT_EQ(read.size(), 5u);
  EXPECT_EQ(read.back(), "5 1.94");
  EXPECT_EQ(read.front(), "1 0.97979798");
}

}  // namespace
