#pragma once

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "child-process.hpp"
#include "report/machine/interference.hpp"
#include "report/records/program_output.hpp"
#include "report/records/settings.hpp"

namespace report {

// How one child ran, for a program's run and a probe's alike.
struct ChildRun {
  std::vector<std::string> argv;
  std::map<std::string, std::string> environment;  // what the run set
  std::string end;       // describe_end()
  bool ok = false;
  bool stopped = false;  // ended by an interruption of bench-report
  std::string failure;   // why !ok
  // A descendant still held its output open when the grace after its exit
  // ran out: what it wrote later is not in `out` or `err`.
  bool output_left_open = false;
  std::string out;
  std::string err;
  // Of what was captured, the bytes that the run's allowance for output
  // did not keep (see keep_output).
  std::uint64_t out_not_kept_bytes = 0;
  std::uint64_t err_not_kept_bytes = 0;
  double wall_seconds = 0.0;
  // The child's minor page faults (ChildUsage); 0 in files written before
  // they were kept.
  std::int64_t minor_page_faults = 0;
};

// What the request and the result say, before any judgement (ok false).
ChildRun child_run_of(const ChildRequest& request, const ChildResult& result);

// The first line of what a child wrote, for a one-line message.
std::string first_line(const std::string& text);

// How one step went. A failed step keeps its output for the report.
struct RunRecord : ChildRun {
  Step step;
  std::optional<ProgramOutput> output;
  // What else the machine did meanwhile; absent for a run judged without
  // the readings around it.
  std::optional<Interference> interference;
};

}  // namespace report
