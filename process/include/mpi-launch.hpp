#pragma once

#include "child-process.hpp"

// Whether this process runs with the effective user id of root.
bool running_as_root();

// Open MPI's launcher refuses to start as root unless OMPI_ALLOW_RUN_AS_ROOT
// and OMPI_ALLOW_RUN_AS_ROOT_CONFIRM are both 1. They go into a launcher's
// environment, and only when `as_root`; the suite's programs never set them.
void allow_open_mpi_as_root(ChildRequest& request, bool as_root = running_as_root());
