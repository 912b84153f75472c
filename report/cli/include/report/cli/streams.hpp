#pragma once

namespace report {

// Descriptors 0, 1 and 2 that a parent left closed are opened on /dev/null,
// so that no file the run opens later takes their number and receives what
// was meant for the terminal. Returns whether standard output was among
// them: the report then has no reader, which the exit status must say.
bool open_closed_standard_streams();

}  // namespace report
