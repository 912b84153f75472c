#include <cstdio>

#include "bench-common.hpp"

namespace bench {

int finish_output(int status) {
  // The error indicator is sticky: a line lost earlier (a closed descriptor
  // fails every write) shows here as well as a last buffer that the flush
  // cannot write (a full disk).
  const bool flushed = std::fflush(stdout) == 0;
  if (!flushed || std::ferror(stdout) != 0) {
    return 1;
  }
  return status;
}

}  // namespace bench
