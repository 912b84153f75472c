#pragma once

#include <chrono>
#include <cstdio>
#include <string>
#include <vector>

#include "report/records/plan.hpp"
#include "report/records/settings.hpp"

namespace report {

// Seconds still to go: the time the finished steps took, scaled by the
// estimated seconds of those left over those done (the plan's estimate
// corrected by what this machine does now); nullopt before anything is done.
std::optional<double> estimate_seconds_left(double elapsed_seconds, double done_weight,
                                            double left_weight);

// Progress on standard error. On a terminal one line that is rewritten in
// place: the step, steps done of all, elapsed time and the estimate of the
// time left; elsewhere one plain line per step, so a log stays readable.
class Progress {
 public:
  // Each step weighs what the plan's estimate gives it.
  Progress(std::FILE* stream, bool terminal, bool quiet, const std::vector<Step>& steps,
           const RunCost& cost);
  void starting(std::size_t index);  // before step `index` runs
  // While step `index` runs: on a terminal, redraws the line about once a
  // second so the elapsed time moves during a long child.
  void tick(std::size_t index);
  void finished(std::size_t index, bool ok);
  void close();  // ends the rewritten line

 private:
  std::string describe(std::size_t index) const;

  std::FILE* stream_;
  bool terminal_;
  bool quiet_;
  std::vector<Step> steps_;
  std::vector<double> weights_;
  double done_weight_ = 0.0;
  double total_weight_ = 0.0;
  std::size_t failures_ = 0;
  std::chrono::steady_clock::time_point began_;
  std::chrono::steady_clock::time_point drawn_;
};

}  // namespace report
