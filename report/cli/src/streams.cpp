#include "report/cli/streams.hpp"

#include <fcntl.h>
#include <unistd.h>

#include <initializer_list>

namespace report {

bool open_closed_standard_streams() {
  bool output_closed = false;
  for (const int fd : {STDIN_FILENO, STDOUT_FILENO, STDERR_FILENO}) {
    if (fcntl(fd, F_GETFD) != -1) {
      continue;
    }
    // open() takes the lowest free number, which is this one: the ones below
    // it are open by now.
    const int opened = open("/dev/null", fd == STDIN_FILENO ? O_RDONLY : O_WRONLY);
    if (opened >= 0 && opened != fd) {
      dup2(opened, fd);
      close(opened);
    }
    output_closed = output_closed || fd == STDOUT_FILENO;
  }
  return output_closed;
}

}  // namespace report
