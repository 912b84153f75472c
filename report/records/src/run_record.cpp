/*
 * Copies a finished child process's request and result into one plain record, with the wall time
 * turned into seconds.
 */
#include "report/records/run_record.hpp"

#include <chrono>

namespace report {

ChildRun child_run_of(const ChildRequest& request, const ChildResult& result) {
  ChildRun run;
  run.argv = request.argv;
  run.environment = request.set_env;
  run.end = describe_end(result);
  run.stopped = result.stopped;
  run.output_left_open = result.output_left_open;
  run.out = result.out;
  run.err = result.err;
  run.wall_seconds = std::chrono::duration<double>(result.wall).count();
  run.minor_page_faults = result.usage.minor_page_faults;
  return run;
}

// Without a newline find gives npos, and substr then returns the whole text.
std::string first_line(const std::string& text) { return text.substr(0, text.find('\n')); }
}  // namespace report
