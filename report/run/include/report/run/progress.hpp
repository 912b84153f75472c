#pragma once

#include <chrono>
#include <cstddef>
#include <cstdio>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "report/records/plan.hpp"
#include "report/records/run_record.hpp"
#include "report/records/samples.hpp"
#include "report/records/settings.hpp"

namespace report {

// Seconds still to go: the time the finished steps took, scaled by the
// estimated seconds of those left over those done (the plan's estimate
// corrected by what this machine does now); nullopt before anything is done.
std::optional<double> estimate_seconds_left(double elapsed_seconds, double done_weight,
                                            double left_weight);

// The time left as the progress line gives it: this round's steps still to
// run, and the most that with the rounds -r auto may add after it (their
// estimated seconds `later_weight`, ending by `until_budget` when --budget
// bounds them); nullopt before anything is done.
struct TimeLeft {
  double this_round = 0.0;
  double at_most = 0.0;
};
std::optional<TimeLeft> time_left(double elapsed_seconds, double done_weight,
                                  double round_left_weight, double later_weight,
                                  std::optional<double> until_budget);

// "~0:05", "~0:05 to ~1:30" where later rounds may add to it, "?" before
// anything is done.
std::string time_left_text(const std::optional<TimeLeft>& left);

// A time to three significant figures in the unit a table gives its
// magnitude: "13.8 ms", "1.51 s". Never a digit below the 1 µs the programs
// print, so a barrier wait of 3 µs reads "3 µs", not "3.00 µs".
std::string three_figure_time(double seconds);

// What a finished run measured, in a few words: its headline time (the
// sum's, the pass at the step's own team size for a sweep, the longest
// barrier wait, the longest send of a world of two or more, else the longest
// computation, else the run's execution), named when it is not the run's
// one time, or that it failed and how, or that an interruption stopped it.
// `samples` are those add_run filed.
//   "13.8 ms", "longest wait 319 µs", "longest send 95 µs",
//   "failed: exit status 1", "stopped"
std::string last_measured(const RunRecord& record, const std::vector<Sample>& samples);

// `line` cut to `columns` characters (UTF-8 sequences count as one); as it
// is when `columns` is 0 (width unknown) or the line fits.
std::string fit_to_columns(std::string_view line, std::size_t columns);

// The width of the terminal `stream` writes to; 0 when it is not one or
// does not say.
std::size_t terminal_columns(std::FILE* stream);

// Where one round of steps stands in the whole run, so that a round that
// -r auto adds counts on from the rounds before it instead of starting
// again: its count, its rate and its time left.
struct RunPosition {
  std::size_t steps_before = 0;   // done in the rounds before this one
  std::size_t steps_planned = 0;  // of all rounds so far, this one included
  std::size_t failures_before = 0;  // of the steps before this round
  std::chrono::steady_clock::time_point run_began;  // where "elapsed" counts from
  double seconds_before = 0.0;  // wall seconds the steps before this round took
  double weight_before = 0.0;   // and their estimated seconds
  // The estimated seconds of the rounds -r auto may still add after this
  // one; 0 when none may follow.
  double later_weight = 0.0;
  // When --budget ends the run: no later round runs past it.
  std::optional<std::chrono::steady_clock::time_point> budget_ends;
};

// Progress on standard error. Each line says how many steps are done of
// all, the last one done and what it measured, the elapsed time and the
// estimate of the time left (with -r auto, up to what its later rounds may
// take):
//   [24/95] omp-sum t=8 rep 2: 13.8 ms  elapsed 0:56  left ~2:55
// A step stopped by an interruption is not done: it is shown as stopped
// and neither counted nor called failed.
// On a terminal that one line is rewritten in place (cut to the terminal's
// width, so it never wraps) and names the step running now at its end;
// close() leaves it on its own line. Elsewhere one plain line per step as
// it ends, so that a log stays readable.
class Progress {
 public:
  // Each step weighs what the plan's estimate gives it.
  Progress(std::FILE* stream, bool terminal, bool quiet, const std::vector<Step>& steps,
           const RunCost& cost, const RunPosition& position);
  void starting(std::size_t index);  // before step `index` runs
  // While step `index` runs: on a terminal, redraws the line about once a
  // second so the elapsed time moves during a long child.
  void tick(std::size_t index);
  // After step `index`: its record as filed and the samples it added.
  void finished(std::size_t index, const RunRecord& record, const std::vector<Sample>& samples);
  // Ends the rewritten line with the last state and a newline, so that what
  // follows on the terminal starts on a clean line.
  void close();

 private:
  std::string describe() const;
  void draw(std::string_view line);

  std::FILE* stream_;
  bool terminal_;
  bool quiet_;
  std::vector<Step> steps_;
  RunPosition position_;
  std::vector<double> weights_;
  double done_weight_ = 0.0;
  double total_weight_ = 0.0;
  std::size_t done_ = 0;
  std::size_t failures_ = 0;
  std::string last_;  // "omp-sum t=8 rep 2: 13.8 ms", "" before the first step ends
  bool drawn_once_ = false;
  std::chrono::steady_clock::time_point began_;
  std::chrono::steady_clock::time_point drawn_;
};

}  // namespace report
