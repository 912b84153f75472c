#include "report/run/progress.hpp"

#include <fmt/format.h>
#include <sys/ioctl.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <numeric>

#include "report/render/units.hpp"
#include "report/run/estimate.hpp"
#include "suite/text.hpp"

namespace report {

namespace {


// A run's headline measurement, in order of preference: the first one a
// run has is shown. sync-visibility's execution counts its team's start and
// its printing, so its longest wait comes first; a world of one sends
// nothing, so rank-total shows its computation there.
struct Headline {
  Quantity quantity;
  std::string_view words;  // before the time, "" where the time is the run's only one
};
constexpr std::array<Headline, 5> kHeadlines{{
    {Quantity::communication_longest, "longest send "},
    {Quantity::barrier_longest, "longest wait "},
    {Quantity::time, ""},
    {Quantity::execution, ""},
    {Quantity::computation_longest, "computation "},
}};

// "omp-sum t=8 rep 2: 13.8 ms".
std::string step_result(const Step& step, std::string_view measured) {
  return fmt::format("{}: {}", run_label(step.program, step.setting, step.repetition), measured);
}

}  // namespace

std::optional<double> estimate_seconds_left(double elapsed_seconds, double done_weight,
                                            double left_weight) {
  if (done_weight <= 0.0) {
    return std::nullopt;
  }
  return elapsed_seconds / done_weight * left_weight;
}

std::optional<TimeLeft> time_left(double elapsed_seconds, double done_weight,
                                  double round_left_weight, double later_weight,
                                  std::optional<double> until_budget) {
  const auto round = estimate_seconds_left(elapsed_seconds, done_weight, round_left_weight);
  if (!round) {
    return std::nullopt;
  }
  TimeLeft left{*round, *estimate_seconds_left(elapsed_seconds, done_weight,
                                               round_left_weight + later_weight)};
  if (until_budget) {
    left.at_most = std::min(left.at_most, std::max(left.this_round, *until_budget));
  }
  return left;
}

std::string time_left_text(const std::optional<TimeLeft>& left) {
  if (!left) {
    return "?";
  }
  const std::string round = "~" + clock_text(left->this_round);
  const std::string most = "~" + clock_text(left->at_most);
  return most == round ? round : round + " to " + most;
}

std::string three_figure_time(double seconds) { return time_text(seconds); }

std::string last_measured(const RunRecord& record, const std::vector<Sample>& samples) {
  if (record.stopped) {
    return "stopped";
  }
  if (!record.ok) {
    // Every failure names its program first, which the line has already.
    const std::string name = fmt::format("{}: ", suite::info(record.step.program).name);
    const std::string why = first_line(record.failure);
    return "failed: " + (why.starts_with(name) ? why.substr(name.size()) : why);
  }
  const Measurements measured = measurements_from_samples(samples);
  for (const Headline& headline : kHeadlines) {
    // The largest count of the quantity: a sweep's pass at its own team
    // size, which its label names.
    const auto found = std::find_if(measured.rbegin(), measured.rend(), [&](const auto& entry) {
      return entry.first.quantity == headline.quantity && !entry.second.empty();
    });
    if (found != measured.rend()) {
      return fmt::format("{}{}", headline.words, three_figure_time(found->second.back()));
    }
  }
  return "no time";
}

std::string fit_to_columns(std::string_view line, std::size_t columns) {
  return std::string(columns == 0 ? line : suite::first_characters(line, columns));
}

std::size_t terminal_columns(std::FILE* stream) {
  winsize size{};
  const int fd = fileno(stream);
  if (fd < 0 || ioctl(fd, TIOCGWINSZ, &size) != 0) {
    return 0;
  }
  return size.ws_col;
}

Progress::Progress(std::FILE* stream, bool terminal, bool quiet, const std::vector<Step>& steps,
                   const RunCost& cost, const RunPosition& position)
    : stream_(stream),
      terminal_(terminal),
      quiet_(quiet),
      steps_(steps),
      position_(position),
      failures_(position.failures_before),
      began_(std::chrono::steady_clock::now()) {
  for (const auto& step : steps_) {
    weights_.push_back(step_seconds(step, cost));
  }
  total_weight_ = std::accumulate(weights_.begin(), weights_.end(), 0.0);
  position_.steps_planned =
      std::max(position_.steps_planned, position_.steps_before + steps_.size());
}

std::string Progress::describe() const {
  const auto now = std::chrono::steady_clock::now();
  // The rate comes from every step of the run so far, and the elapsed time
  // shown is the whole run's, so a round of -r auto starts neither again.
  const std::optional<double> until_budget =
      position_.budget_ends
          ? std::optional(std::chrono::duration<double>(*position_.budget_ends - now).count())
          : std::nullopt;
  const auto left =
      time_left(position_.seconds_before + std::chrono::duration<double>(now - began_).count(),
                position_.weight_before + done_weight_, total_weight_ - done_weight_,
                position_.later_weight, until_budget);
  return fmt::format("[{}/{}]{}  elapsed {}  left {}{}", position_.steps_before + done_,
                     position_.steps_planned, last_.empty() ? "" : " " + last_,
                     clock_text(std::chrono::duration<double>(now - position_.run_began).count()),
                     time_left_text(left), failures_ ? fmt::format("  {} failed", failures_) : "");
}

void Progress::draw(std::string_view line) {
  // \r back to the start of the line, \033[K erases what is left of it. One
  // column is kept free: a line as wide as the terminal wraps on some.
  const std::size_t columns = terminal_columns(stream_);
  fmt::print(stream_, "\r{}\033[K", fit_to_columns(line, columns > 1 ? columns - 1 : columns));
  std::fflush(stream_);
  drawn_ = std::chrono::steady_clock::now();
  drawn_once_ = true;
}

void Progress::starting(std::size_t index) {
  if (quiet_ || !terminal_) {
    return;
  }
  const Step& step = steps_[index];
  draw(fmt::format("{}  now {}", describe(),
                   run_label(step.program, step.setting, step.repetition)));
}

void Progress::tick(std::size_t index) {
  if (quiet_ || !terminal_ ||
      std::chrono::steady_clock::now() - drawn_ < std::chrono::milliseconds(900)) {
    return;
  }
  starting(index);
}

void Progress::finished(std::size_t index, const RunRecord& record,
                        const std::vector<Sample>& samples) {
  // A step stopped half-way is neither done nor failed: the run ends with
  // it, as interrupted.
  if (!record.stopped) {
    done_weight_ += weights_[index];
    ++done_;
    if (!record.ok) {
      ++failures_;
    }
  }
  last_ = step_result(steps_[index], last_measured(record, samples));
  if (!quiet_ && !terminal_) {
    fmt::print(stream_, "{}\n", describe());
    std::fflush(stream_);
  }
}

void Progress::close() {
  if (quiet_ || !terminal_ || !drawn_once_) {
    return;
  }
  if (done_ == 0) {
    fmt::print(stream_, "\r\033[K");
  } else {
    draw(describe());
    fmt::print(stream_, "\n");
  }
  std::fflush(stream_);
}

}  // namespace report
