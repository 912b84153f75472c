#pragma once

// Starting this build's programs for the fault tests, and reading what they
// print with bench-report's own parsers and validator.

#include <optional>
#include <string>
#include <vector>

#include "child-process.hpp"
#include "program_output.hpp"
#include "report/programs.hpp"
#include "report/records.hpp"

// The path of `program` in this build, or nullopt when its folder is not
// part of the build (yet).
std::optional<std::string> built_program(report::Program program);

// Whether the program links the OpenMP runtime, which reads the OMP_*
// settings when the program loads: all but seq-sum and rank-total.
bool links_openmp(report::Program program);

// The CPUs an OpenMP child is confined to: the first two of this process's
// own (one on a one-CPU machine), as a list for taskset, and their count.
// The runtime's default team is the CPUs a process may use, so the default
// is then small and known whatever the machine.
struct ChildCpus {
  std::string list;
  int count = 0;
};
const ChildCpus& child_cpus();

// `mpirun -np <ranks> --tag-output --oversubscribe` with what mpirun needs to
// start here: permission to run as root when the test is root, and no leak
// report from a sanitized rank about Open MPI's own allocations.
ChildRequest mpirun_request(int ranks, const std::vector<std::string>& program_words);

// What report-core makes of one run: the parsed output, or the parser's
// error, and every check of the validator that failed, as "name: detail".
struct ReadRun {
  std::optional<report::ProgramOutput> output;
  std::vector<std::string> faults;
};
ReadRun read_run(report::Program program, const std::string& out, int setting, bool tagged);

std::string joined(const std::vector<std::string>& lines);
