#pragma once

#include <string>
#include <vector>

#include "report/records/samples.hpp"

namespace report {

// results.csv: one tidy row per raw sample, appended and flushed as each run
// ends, so that a run that is interrupted or crashes keeps what it measured.
// Columns: program,setting,repetition,quantity,index,seconds,value, then the
// run's interference: others_cpu_seconds,others_cores,steal_cores,
// load_before,load_after,involuntary_switches,disturbed (empty where not
// known).
std::string csv_header();
std::string csv_row(const Sample& sample);

// The rows of a run's samples, one line each.
std::string csv_rows(const std::vector<Sample>& samples);

}  // namespace report
