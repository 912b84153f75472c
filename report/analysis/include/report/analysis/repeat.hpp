#pragma once

#include <chrono>
#include <optional>
#include <string>
#include <vector>

#include "report/records/settings.hpp"
#include "report/records/suite_run.hpp"
#include "suite/statistics.hpp"

namespace report {

// The farther end of the median's 95 % interval from the median, relative
// to it; none without one (fewer than 6 values: the widest interval of 5
// covers only 93.75 %) or with a median of 0.
std::optional<double> relative_half_width(const suite::Statistics& stats);

// Whether a measurement needs no more repetitions for the target.
bool within_target(const suite::Statistics& stats, double target_width);

// One more round: the steps, at repetition `repetition`, of every program
// and setting of the plan whose measurements are not all within the target
// and whose budget is not spent. Empty when nothing is left to repeat.
std::vector<Step> next_round(const Settings& settings, const AutoRepetitions& rule,
                             const SuiteRun& suite, int repetition);

// The measurements of the runs so far that are not within the rule's
// target, in the order of their keys.
std::vector<ShortOfTarget> short_of_target(const AutoRepetitions& rule, const SuiteRun& suite);

// "auto: from 5 until +-2 % or 20 repetitions or 60 s per measurement".
std::string auto_repetitions_text(const AutoRepetitions& rule);

}  // namespace report
