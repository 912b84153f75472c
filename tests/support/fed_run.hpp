#pragma once

// A run of a program as the driver files it, from the text it printed, for
// tests that feed the report's tables without running anything.

#include <gtest/gtest.h>

#include <optional>
#include <string>

#include "report/machine/interference.hpp"
#include "report/records/parse_output.hpp"
#include "report/records/run_record.hpp"

namespace report {

// A run that printed `text` and ended well, with the interference reading
// its samples carry.
inline RunRecord fed_run(Program program, int setting, int repetition, const std::string& text,
                         std::optional<Interference> interference = std::nullopt) {
  RunRecord record;
  record.step = Step{program, setting, repetition};
  const ParsedOutput parsed = parse_program_output(program, text);
  EXPECT_TRUE(parsed.output) << parsed.error;
  record.output = parsed.output;
  record.ok = true;
  record.interference = interference;
  return record;
}

}  // namespace report
