#pragma once

// Starting this build's programs for the fault tests; what they print is read
// with bench-report's own parsers and validator (program_output.hpp).

#include <string>
#include <vector>

#include "child-process.hpp"
#include "program_output.hpp"
#include "suite/programs.hpp"

// The path of `program` in this build, where the driver itself looks for it.
std::string built_program(suite::Program program);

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
