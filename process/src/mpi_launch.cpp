/*
 * Adds Open MPI's root consent to a single child request.
 */
#include "mpi-launch.hpp"

#include <unistd.h>

bool running_as_root() {
  return geteuid() == 0;
}

void allow_open_mpi_as_root(ChildRequest& request, bool as_root) {
  if (as_root) {
    // set_env is applied last, so these survive clear_env and unset_env.
    request.set_env["OMPI_ALLOW_RUN_AS_ROOT"] = "1";
    request.set_env["OMPI_ALLOW_RUN_AS_ROOT_CONFIRM"] = "1";
  }
}
