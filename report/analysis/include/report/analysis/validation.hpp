#pragma once

#include <cstddef>
#include <vector>

#include "report/records/suite_run.hpp"
#include "report/records/validate.hpp"

namespace report {

// The verdict over everything so far: every run ran and parsed (a failed run
// is a failed check with its reason; one stopped by an interruption is
// none), every run's own checks, and the sums
// agree across runs.
struct Validation {
  std::vector<Check> checks;
  std::size_t failed() const;
  bool passed() const { return failed() == 0; }
};

Validation validate_suite(const SuiteRun& suite);

}  // namespace report
