#pragma once

#include <filesystem>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "child-process.hpp"
#include "report/machine/interference.hpp"
#include "report/records/program_output.hpp"
#include "report/records/run_record.hpp"
#include "report/records/settings.hpp"

namespace report {

// Where a program is: <bin>/<family>/<name> as the build tree lays it out,
// else <bin>/<name> (a folder of stand-ins or an install prefix's bin).
std::filesystem::path program_path(const std::filesystem::path& bin_dir, Program program);

// Where this bench-report finds the suite: the build tree it was built in
// when it runs from there (<build>/report/bench-report gives <build>), else
// its own folder, which an install shares with the programs (P/bin).
std::filesystem::path default_bin_dir();

// The launcher's words for a world of `ranks`, ending just before the
// program's path (see Settings::launcher).
std::vector<std::string> launcher_words(const Settings& settings, int ranks);

// Whether rank-total's lines come tagged by rank: only under the default
// launcher, which is given --tag-output.
bool launcher_tags_output(const Settings& settings);

// What an OpenMP child is told: OMP_NUM_THREADS=`threads` when there is a
// team size to ask for, OMP_DYNAMIC=false so that a team has the size asked
// for, and the pinning (OMP_PROC_BIND/OMP_PLACES).
void add_openmp_environment(ChildRequest& request, const Settings& settings,
                            std::optional<int> threads);

// What GLIBC_TUNABLES a child is given, from this process's own value
// (`inherited`, null when unset), read as glibc reads it (entries apart at
// ':', a name exactly "glibc.malloc.hugetlb", the last of its values
// wins): with huge pages, glibc.malloc.hugetlb=1 appended so that the
// caller's other tunables stay, unless the caller sets hugetlb already;
// without, the caller's hugetlb entries removed ("" when nothing is left:
// the variable is unset). nullopt when the child simply inherits.
std::optional<std::string> glibc_tunables_for(bool huge_pages, const char* inherited);

// The GLIBC_TUNABLES the programs run with, "" when none.
std::string glibc_tunables_in_force(bool huge_pages, const char* inherited);

// The value glibc takes for glibc.malloc.hugetlb from `tunables`: the last
// entry of exactly that name; none without one.
std::optional<std::string> last_hugetlb_value(std::string_view tunables);

// Whether malloc takes huge pages under `tunables`: a hugetlb value other
// than 0 (1: transparent huge pages by madvise, 2: hugetlbfs).
bool huge_pages_in_force(std::string_view tunables);

// The child of one step: the argument vector and the environment the
// measurement needs, from the program's row of the table: the launcher for
// an MPI program (`as_root` adds Open MPI's permission to run as root to its
// environment), the OpenMP environment for one that links the runtime, with
// the step's team size when its setting counts threads, and GLIBC_TUNABLES
// for every program.
ChildRequest child_request_for(const Step& step, const Settings& settings, bool as_root);

// Whether an OpenMP program with a team setting was killed by SIGSEGV
// before it printed a line from a team, with nothing on standard error: the
// runtime faulting while it starts the team (libgomp under an address-space
// limit too small for a large team), not the program's own code.
bool died_in_team_start(Program program, const ChildResult& result);

// Judges a finished child: it must have started, exited with status 0 in
// time, written nothing on standard error (the launcher of an MPI program
// may) and printed only lines that parse.
RunRecord judge_run(const Step& step, const ChildRequest& request, const ChildResult& result,
                    bool tagged);

// A child run with what the rest of the machine did meanwhile, from its
// counters read just before the child starts and just after it is reaped.
struct ObservedChild {
  ChildResult result;
  Interference interference;
};
ObservedChild run_observed(const ChildRequest& request, const SnapshotReader& read_machine,
                           double disturbed_threshold_cores);

// Runs one step, with the machine's counters read just before the child
// starts and just after it is reaped.
RunRecord run_step(const Step& step, const Settings& settings,
                   std::function<bool()> stop_requested,
                   const SnapshotReader& read_machine = read_machine_snapshot);

}  // namespace report
