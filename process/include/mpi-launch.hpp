#pragma once

#include "child-process.hpp"

#include <chrono>

// The terminate_grace for an MPI launcher. Open MPI starts every rank in a
// process group of its own, so a kill of mpirun's group never reaches them,
// and ranks that are not in an MPI call when mpirun is SIGKILLed keep
// running; on SIGTERM mpirun ends its ranks itself (SIGTERM, then SIGKILL
// for those that ignore it), which takes Open MPI 4.1 one to two seconds.
inline constexpr std::chrono::milliseconds kLauncherTerminateGrace{std::chrono::seconds(5)};

// Whether this process runs with the effective user id of root.
bool running_as_root();

// Open MPI's launcher refuses to start as root unless OMPI_ALLOW_RUN_AS_ROOT
// and OMPI_ALLOW_RUN_AS_ROOT_CONFIRM are both 1. They go into a launcher's
// environment, and only when `as_root`; the suite's programs never set them.
void allow_open_mpi_as_root(ChildRequest& request, bool as_root = running_as_root());
