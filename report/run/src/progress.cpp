#include "report/run/progress.hpp"

#include <fmt/format.h>

#include <cmath>
#include <numeric>

#include "report/render/units.hpp"
#include "report/run/estimate.hpp"

namespace report {

std::optional<double> estimate_seconds_left(double elapsed_seconds, double done_weight,
                                            double left_weight) {
  if (done_weight <= 0.0) {
    return std::nullopt;
  }
  return elapsed_seconds / done_weight * left_weight;
}


Progress::Progress(std::FILE* stream, bool terminal, bool quiet, const std::vector<Step>& steps,
                   const RunCost& cost)
    : stream_(stream),
      terminal_(terminal),
      quiet_(quiet),
      steps_(steps),
      began_(std::chrono::steady_clock::now()) {
  for (const auto& step : steps_) {
    weights_.push_back(step_seconds(step, cost));
  }
  total_weight_ = std::accumulate(weights_.begin(), weights_.end(), 0.0);
}

std::string Progress::describe(std::size_t index) const {
  const Step& step = steps_[index];
  const double elapsed =
      std::chrono::duration<double>(std::chrono::steady_clock::now() - began_).count();
  const auto left = estimate_seconds_left(elapsed, done_weight_, total_weight_ - done_weight_);
  return fmt::format("[{}/{}] {}  elapsed {}  left {}{}", index + 1, steps_.size(),
                     run_label(step.program, step.setting, step.repetition), clock_text(elapsed),
                     left ? "~" + clock_text(*left) : "?",
                     failures_ ? fmt::format("  {} failed", failures_) : "");
}

void Progress::starting(std::size_t index) {
  if (quiet_) {
    return;
  }
  drawn_ = std::chrono::steady_clock::now();
  if (terminal_) {
    // \r back to the start of the line, \033[K erases what is left of it.
    fmt::print(stream_, "\r{}\033[K", describe(index));
  } else {
    fmt::print(stream_, "{}\n", describe(index));
  }
  std::fflush(stream_);
}

void Progress::tick(std::size_t index) {
  if (quiet_ || !terminal_ ||
      std::chrono::steady_clock::now() - drawn_ < std::chrono::milliseconds(900)) {
    return;
  }
  starting(index);
}

void Progress::finished(std::size_t index, bool ok) {
  done_weight_ += weights_[index];
  if (!ok) {
    ++failures_;
  }
}

void Progress::close() {
  if (!quiet_ && terminal_) {
    fmt::print(stream_, "\r\033[K");
    std::fflush(stream_);
  }
}

}  // namespace report
