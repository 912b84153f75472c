#pragma once

#include <optional>
#include <string>

#include "report/records/suite_run.hpp"

namespace report {

// What the pages of the programs' arrays were, read from the first clean
// seq-sum run: its fill of the fixed array touches every page once, so its
// minor page faults are about one per 4 KiB page (195,000 for the 763 MiB)
// without huge pages and one per 2 MiB page (400) with them. Asking glibc for
// huge pages is no promise (the kernel may have none to give, or its mode is
// "never"), so this says what happened rather than what was asked: "2 MiB
// pages (seq-sum's first run: 1268 minor page faults filling 763 MiB)".
// Nullopt without such a run, or from a file written before the faults were
// kept.
std::optional<std::string> pages_seen(const SuiteRun& suite);

}  // namespace report
