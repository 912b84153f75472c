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

TEST(PlanPlots, DrawsEveryFigureWithItsSeriesNamed) {
  const auto plots = plan_plots(report_data_of(fixture_figures(), fixture_limits()), barrier_samples());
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
  // sweep-fixed's times are 0.101 x (1, 0.52, 0.28, 0.16) at t = 1, 2, 4, 8,
  // that is T(1) (0.04 + 0.96/t): speed-ups 1/0.52, 1/0.28 and 1/0.16 lie on
  // the Amdahl curve of f = 0.04 exactly.
  const auto fit = amdahl_fit_of(fixture_figures());
  ASSERT_TRUE(fit);
  EXPECT_EQ(fit->program, "sweep-fixed");
  EXPECT_NEAR(fit->serial_fraction, 0.04, 1e-9);
  const std::string f = "0.0400";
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
  const auto plots = plan_plots(report_data_of(Figures{}, MachineLimits{}), barrier_samples());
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
  EXPECT_TRUE(plan_plots(report_data_of(Figures{}, MachineLimits{}), {}).empty());
  Measurements m;
  m[{Program::rank_total, Quantity::computation_longest, 1}] = {0.0007};
  const auto plots = plan_plots(report_data_of(derive_figures(m), MachineLimits{}), {});
  ASSERT_EQ(plots.size(), 1u);
  EXPECT_EQ(plots[0].name, "rank_total");
  // A log axis of microseconds always shows the resolution they are printed to.
  EXPECT_EQ(plots[0].series,
            (std::vector<std::string>{"computation (longest over the ranks)",
                                      "filled marker: steady (CV <= 5 %)",
                                      "hollow marker: noisy (CV > 5 %) or disturbed (other processes beside "
                                      "the run)",
                                      "bars: 95 % interval (none with fewer than 6 repetitions)",
                                      "timer resolution: 1 µs (the programs print whole "
                                      "microseconds)"}));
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
  EXPECT_EQ(block_rows(*speedup, "omp-sum (median times), steady points"),
            (std::vector<std::string>{"1 1 1 1", "2 2 2 2.08333333"}));
  EXPECT_EQ(block_rows(*speedup, "omp-sum (median times), noisy points"),
            (std::vector<std::string>{"4 4 2.85714286 5"}));
  // Steady points filled circles, noisy ones hollow, both with bars.
  EXPECT_NE(speedup->script.find("with yerrorbars pointtype 7"), std::string::npos);
  EXPECT_NE(speedup->script.find("with yerrorbars pointtype 6"), std::string::npos);
  const std::set<std::string> titles = titles_in(speedup->script);
  EXPECT_TRUE(titles.count("hollow marker: noisy (CV > 5 %) or disturbed (other processes beside the run)"));
  // The fit runs through a noisy point and says so beside f. The medians
  // 1, 0.5 and 0.25 give S = 1, 2, 4: ideal, so f = 0.
  const auto fit = amdahl_fit_of(interval_figures());
  ASSERT_TRUE(fit);
  EXPECT_TRUE(fit->noisy);
  EXPECT_NEAR(fit->serial_fraction, 0.0, 1e-9);
  EXPECT_NE(speedup->script.find("f = 0.0000 (omp-sum, noisy or disturbed points: f uncertain)"),
            std::string::npos)
      << speedup->script;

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
  const auto low = plan_plots(report_data_of(derive_figures(flat), MachineLimits{}), {});
  EXPECT_NE(plot_named(low, "efficiency")->script.find("set yrange [0:110]"), std::string::npos);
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
  EXPECT_EQ(block_rows(*speedup, "omp-sum (median times), steady points"),
            (std::vector<std::string>{"1 1 1 1"}));
  EXPECT_EQ(block_rows(*speedup, "omp-sum (median times), noisy points"),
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
  EXPECT_EQ(block_rows(*quiet, "omp-sum (median times), steady points"),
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
  EXPECT_EQ(rounds->series, (std::vector<std::string>{"median over the sums of time / its median",
                                                      "the measurement's median",
                                                      "10 % slower: the least drift named"}));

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

}  // namespace
