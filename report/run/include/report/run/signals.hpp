#pragma once

namespace report {

// SIGINT, SIGTERM and SIGHUP ask the run to stop: the current child is killed, the
// report of what was measured is written, and bench-report ends non-zero.
// Installed without SA_RESTART, so a wait in progress returns at once.
void install_stop_handlers();

// The signal that asked for a stop, or 0.
int stop_signal();

}  // namespace report
