#include "report/results/version.hpp"

namespace report {

// BENCH_VERSION is the project's version from CMake's project().
std::string_view tool_version() { return "bench-report " BENCH_VERSION; }

}  // namespace report
