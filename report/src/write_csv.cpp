#include "report/write_csv.hpp"

#include <fmt/format.h>

namespace report {

std::string csv_header() { return "program,setting,repetition,quantity,index,seconds,value\n"; }

// No field can hold a comma or a quote: names are fixed and values are
// printed numbers.
std::string csv_row(const Sample& sample) {
  return fmt::format("{},{},{},{},{},{},{}\n", suite::program_name(sample.program),
                     sample.setting, sample.repetition, quantity_name(sample.quantity),
                     sample.index, sample.seconds, sample.value);
}

std::string csv_rows(const std::vector<Sample>& samples) {
  std::string rows;
  for (const auto& sample : samples) {
    rows += csv_row(sample);
  }
  return rows;
}

}  // namespace report
