#include "report/render/write_csv.hpp"

#include <fmt/format.h>

namespace report {

std::string csv_line(std::span<const std::string> cells) {
  std::string line;
  for (std::size_t i = 0; i < cells.size(); ++i) {
    if (i > 0) {
      line += ',';
    }
    line += cells[i];
  }
  line += '\n';
  return line;
}

std::string csv_number(const std::optional<double>& value) {
  return value ? fmt::format("{}", *value) : std::string();
}

namespace {

using SampleRow = std::array<std::string, kSampleColumns.size()>;

std::string& at(SampleRow& row, SampleColumn column) {
  return row[static_cast<std::size_t>(column)];
}

std::string count_cell(const std::optional<int>& value) {
  return value ? std::to_string(*value) : std::string();
}

// A sweep runs once at its maximum and prints a time per pass t = 1 .. max:
// its samples' index is the pass's team, not the run's setting.
bool sweeps_passes(Program program) {
  const suite::RunsAt runs_at = suite::info(program).runs_at;
  return runs_at == suite::RunsAt::largest_team || runs_at == suite::RunsAt::grow_maximum;
}

// The explicit columns from the setting and the index, whose meaning the
// program and the quantity give (see Sample).
void set_origin(SampleRow& row, const Sample& sample) {
  std::optional<int> threads;
  std::optional<int> ranks;
  std::optional<int> thread_id;
  std::optional<int> rank;
  std::optional<int> pass;
  if (suite::info(sample.program).setting == suite::SettingKind::ranks) {
    ranks = sample.setting;
  } else {
    threads = sample.setting;  // 1 for the programs run without a setting
  }
  switch (sample.quantity) {
    case Quantity::barrier_wait: thread_id = sample.index; break;
    case Quantity::computation:
    case Quantity::communication: rank = sample.index; break;
    case Quantity::time:
      if (sweeps_passes(sample.program)) {
        threads = sample.index;
        pass = sample.index;
      }
      break;
    // Measurements, never a raw sample's quantity; their count is the
    // setting.
    case Quantity::barrier_longest:
    case Quantity::barrier_median:
    case Quantity::communication_longest:
    case Quantity::computation_longest:
    case Quantity::execution: break;
  }
  at(row, SampleColumn::threads) = count_cell(threads);
  at(row, SampleColumn::ranks) = count_cell(ranks);
  at(row, SampleColumn::thread_id) = count_cell(thread_id);
  at(row, SampleColumn::rank) = count_cell(rank);
  at(row, SampleColumn::pass) = count_cell(pass);
}

// Counters that could not be read leave their cells empty; the count of
// switches comes from the child's own rusage and is there with any reading.
void set_interference(SampleRow& row, const std::optional<Interference>& reading) {
  if (!reading) {
    return;
  }
  at(row, SampleColumn::others_cpu_seconds) = csv_number(reading->others_cpu_seconds);
  at(row, SampleColumn::others_cores) = csv_number(reading->others_cores);
  at(row, SampleColumn::steal_cores) = csv_number(reading->steal_cores);
  at(row, SampleColumn::load_before) = csv_number(reading->load_before);
  at(row, SampleColumn::load_after) = csv_number(reading->load_after);
  at(row, SampleColumn::involuntary_switches) =
      fmt::format("{}", reading->involuntary_context_switches);
  at(row, SampleColumn::disturbed) = reading->disturbed ? "true" : "false";
}

}  // namespace

std::string csv_header() {
  const std::vector<std::string> names(kSampleColumns.begin(), kSampleColumns.end());
  return csv_line(names);
}

// `value` is the number the same line printed beside its time, as printed
// (a sum, or sweep-grow's result); the lines of a barrier wait, an
// execution, a computation and a communication print a time only.
std::string csv_row(const Sample& sample) {
  SampleRow row;
  at(row, SampleColumn::program) = suite::program_name(sample.program);
  at(row, SampleColumn::setting) = std::to_string(sample.setting);
  at(row, SampleColumn::repetition) = std::to_string(sample.repetition);
  at(row, SampleColumn::quantity) = quantity_name(sample.quantity);
  at(row, SampleColumn::index) = std::to_string(sample.index);
  at(row, SampleColumn::seconds) = fmt::format("{}", sample.seconds);
  at(row, SampleColumn::value) = sample.value;
  set_interference(row, sample.interference);
  set_origin(row, sample);
  return csv_line(row);
}

std::string csv_rows(const std::vector<Sample>& samples) {
  std::string rows;
  for (const auto& sample : samples) {
    rows += csv_row(sample);
  }
  return rows;
}

}  // namespace report
