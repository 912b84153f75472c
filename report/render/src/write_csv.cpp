#include "report/render/write_csv.hpp"

#include <fmt/format.h>

namespace report {

std::string csv_header() {
  return "program,setting,repetition,quantity,index,seconds,value,"
         "others_cpu_seconds,others_cores,steal_cores,load_before,load_after,"
         "involuntary_switches,disturbed\n";
}

namespace {

std::string cell(const std::optional<double>& value) {
  return value ? fmt::format("{}", *value) : std::string();
}

std::string interference_cells(const std::optional<Interference>& reading) {
  if (!reading) {
    return ",,,,,,";
  }
  return fmt::format("{},{},{},{},{},{},{}", cell(reading->others_cpu_seconds),
                     cell(reading->others_cores), cell(reading->steal_cores),
                     cell(reading->load_before), cell(reading->load_after),
                     reading->involuntary_context_switches, reading->disturbed);
}

}  // namespace

// No field can hold a comma or a quote: names are fixed and values are
// printed numbers.
std::string csv_row(const Sample& sample) {
  return fmt::format("{},{},{},{},{},{},{},{}\n", suite::program_name(sample.program),
                     sample.setting, sample.repetition, quantity_name(sample.quantity),
                     sample.index, sample.seconds, sample.value,
                     interference_cells(sample.interference));
}

std::string csv_rows(const std::vector<Sample>& samples) {
  std::string rows;
  for (const auto& sample : samples) {
    rows += csv_row(sample);
  }
  return rows;
}

}  // namespace report
