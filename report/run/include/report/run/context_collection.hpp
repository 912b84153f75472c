#pragma once

#include <map>
#include <string>
#include <vector>

#include "report/machine/context.hpp"
#include "report/records/settings.hpp"

namespace report {

// Warnings about settings that make the figures hard to read: team or world
// sizes above the cores (in a Slurm job, world sizes above its tasks, and
// its variables that did not read), a CPU frequency governor other than
// "performance".
std::vector<std::string> context_warnings(const Settings& settings, int cores,
                                          const std::string& governor);

// The OMP_* variables the OpenMP programs see: this process's own, with the
// ones the runs set laid over them.
std::map<std::string, std::string> omp_settings_in_force(const Settings& settings);

// Everything the header states about this run's machine, build and
// settings; it runs the launcher once for its version when MPI is used.
Context collect_context(const Settings& settings, const Topology& topology);
}  // namespace report
