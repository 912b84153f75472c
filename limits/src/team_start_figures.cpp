/*
 * Times two successive OpenMP parallel regions, carries the figures as one line of text, and
 * reduces many such trials to best and median microseconds. The timing has to run before anything
 * else in the process starts a team, or the first figure no longer holds the runtime's start-up.
 * The writer and the parser of the line depend on each other: field names, their order and the
 * single spaces between them must match on both sides.
 */
#include <omp.h>

#include <algorithm>
#include <charconv>
#include <cmath>
#include <system_error>

#include "bench-common.hpp"
#include "limits-core.hpp"
#include "suite/statistics.hpp"

namespace limits {

namespace {

void append_number(std::string& out, double value) {
  char digits[64];
  // Without a precision, to_chars writes the shortest digits that read back as the same double,
  // whatever the locale.
  const auto [end, error] = std::to_chars(digits, digits + sizeof digits, value);
  if (error == std::errc()) {
    out.append(digits, end);
  }
}

// Reads "<key>=<value>" from the front of `text`, the value ending at a
// space or the end; advances `text` past it and one space.
template <typename Number>
std::optional<Number> take_field(std::string_view& text, std::string_view key) {
  if (!text.starts_with(key) || text.size() <= key.size() || text[key.size()] != '=') {
    return std::nullopt;
  }
  text.remove_prefix(key.size() + 1);
  // With no space left, find gives npos and min turns it into the end of the text.
  const std::size_t end = std::min(text.find(' '), text.size());
  Number value{};
  const auto [stop, error] = std::from_chars(text.data(), text.data() + end, value);
  // The number must fill its whole field, so "4x" is refused instead of being read as 4.
  if (error != std::errc() || stop != text.data() + end || end == 0) {
    return std::nullopt;
  }
  text.remove_prefix(end == text.size() ? end : end + 1);
  return value;
}

bool usable_seconds(double seconds) { return std::isfinite(seconds) && seconds >= 0.0; }

double min_of(const std::vector<double>& values) {
  return *std::min_element(values.begin(), values.end());
}

}  // namespace

RegionTimes time_first_regions() {
  RegionTimes times;
  int team = 0;
  const auto first_start = bench::monotonic_now();
#pragma omp parallel default(none) shared(team)
  {
    if (omp_get_thread_num() == 0) {
      team = omp_get_num_threads();
    }
  }
  const auto first_end = bench::monotonic_now();
  int second_team = 0;
  const auto second_start = bench::monotonic_now();
#pragma omp parallel default(none) shared(second_team)
  {
    if (omp_get_thread_num() == 0) {
      second_team = omp_get_num_threads();
    }
  }
  const auto second_end = bench::monotonic_now();
  // When the two regions got teams of different sizes, the smaller one is reported.
  times.team = std::min(team, second_team);
  times.first_seconds = bench::elapsed_seconds(first_start, first_end);
  times.second_seconds = bench::elapsed_seconds(second_start, second_end);
  return times;
}

std::string region_times_line(const RegionTimes& times) {
  std::string line = "team=" + std::to_string(times.team) + " first_seconds=";
  append_number(line, times.first_seconds);
  line += " second_seconds=";
  append_number(line, times.second_seconds);
  return line;
}

std::optional<RegionTimes> parse_region_times_line(std::string_view line) {
  if (line.ends_with('\n')) {
    line.remove_suffix(1);
  }
  const auto team = take_field<int>(line, "team");
  // Each field is read only if the one before it was, so a value in second means team and first
  // hold one too.
  const auto first = team ? take_field<double>(line, "first_seconds") : std::nullopt;
  const auto second = first ? take_field<double>(line, "second_seconds") : std::nullopt;
  if (!second || !line.empty() || *team < 1 || !usable_seconds(*first) ||
      !usable_seconds(*second)) {
    return std::nullopt;
  }
  return RegionTimes{*team, *first, *second};
}

// Needs at least one trial, since front() and min_of both read a first element.
TeamStartResult team_start_result(int requested_threads, const std::vector<RegionTimes>& trials) {
  TeamStartResult result;
  result.requested_threads = requested_threads;
  result.threads = trials.front().team;
  for (const RegionTimes& trial : trials) {
    result.threads = std::min(result.threads, trial.team);
    result.first_us.push_back(trial.first_seconds * 1e6);
    result.second_us.push_back(trial.second_seconds * 1e6);
  }
  result.first_best_us = min_of(result.first_us);
  result.first_median_us = suite::median_of(result.first_us);
  result.second_best_us = min_of(result.second_us);
  result.second_median_us = suite::median_of(result.second_us);
  return result;
}

}  // namespace limits
