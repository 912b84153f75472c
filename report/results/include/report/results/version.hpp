#pragma once

#include <string_view>

namespace report {

// "bench-report 0.1.0": what `bench-report --version` prints and what every
// saved document carries as "tool_version", so that a file names the build
// that wrote it in the words its user would type to ask.
std::string_view tool_version();

}  // namespace report
