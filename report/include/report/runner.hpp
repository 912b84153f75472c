#pragma once

#include <filesystem>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "child-process.hpp"
#include "report/records.hpp"
#include "report/settings.hpp"

namespace report {

// Where a program is: <bin>/<family>/<name> as the build tree lays it out,
// else <bin>/<name> (a folder of stand-ins or installed programs).
std::filesystem::path program_path(const std::filesystem::path& bin_dir, Program program);

// The build tree that holds this executable: <build>/report/bench-report
// gives <build>.
std::filesystem::path default_bin_dir();

// The launcher's words for a world of `ranks`, ending just before the
// program's path (see Settings::launcher).
std::vector<std::string> launcher_words(const Settings& settings, int ranks);

// Whether rank-total's lines come tagged by rank: only under the default
// launcher, which is given --tag-output.
bool launcher_tags_output(const Settings& settings);

// The child of one step: the argument vector and the environment the
// measurement needs. OpenMP programs get OMP_NUM_THREADS (the team size, or
// the maximum for the sweeps), OMP_DYNAMIC=false so that a team has the size
// asked for, and the pinning (OMP_PROC_BIND/OMP_PLACES). `as_root` adds
// Open MPI's permission to run as root to the launcher's environment.
ChildRequest child_request_for(const Step& step, const Settings& settings, bool as_root);

// How one step went. A failed step keeps its output for the report.
struct RunRecord {
  Step step;
  std::vector<std::string> argv;
  std::map<std::string, std::string> environment;  // what the run set
  std::string end;      // describe_end()
  bool ok = false;
  bool stopped = false;  // ended by an interruption of bench-report
  std::string failure;   // why !ok
  std::string out;
  std::string err;
  double wall_seconds = 0.0;
  std::optional<ProgramOutput> output;
};

// Judges a finished child: it must have started, exited with status 0 in
// time, written nothing on standard error (the launcher of rank-total may)
// and printed only lines that parse.
RunRecord judge_run(const Step& step, const ChildRequest& request, const ChildResult& result,
                    bool tagged);

RunRecord run_step(const Step& step, const Settings& settings,
                   std::function<bool()> stop_requested);

}  // namespace report
