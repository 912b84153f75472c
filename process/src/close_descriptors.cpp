#include "close-descriptors.hpp"

#include <cerrno>
#include <climits>
#include <cstddef>
#include <cstring>
#include <dirent.h>
#include <fcntl.h>
#include <initializer_list>
#include <sys/resource.h>
#include <sys/syscall.h>
#include <unistd.h>

namespace {

// close_range(2) through syscall(2), so that this builds against a C
// library older than the call's wrapper (glibc 2.34). first <= last.
bool close_range_of(unsigned first, unsigned last) {
#ifdef SYS_close_range
  return syscall(SYS_close_range, first, last, 0U) == 0;
#else
  (void)first;
  (void)last;
  errno = ENOSYS;
  return false;
#endif
}

bool close_by_range(int first, int keep) {
  const auto from = static_cast<unsigned>(first);
  if (keep < first) {
    return close_range_of(from, UINT_MAX);
  }
  const auto kept = static_cast<unsigned>(keep);
  // The range below `keep` is empty when keep == first; the test of
  // availability then falls to the range above it.
  if (kept > from && !close_range_of(from, kept - 1)) {
    return false;
  }
  return close_range_of(kept + 1, UINT_MAX);
}

// A descriptor number from a /proc/self/fd entry name; -1 for "." and "..".
int descriptor_named(const char* name) {
  if (*name == '\0') {
    return -1;
  }
  int number = 0;
  for (; *name != '\0'; ++name) {
    if (*name < '0' || *name > '9' || number > (INT_MAX - 9) / 10) {
      return -1;
    }
    number = number * 10 + (*name - '0');
  }
  return number;
}

// getdents64 rather than opendir/readdir, which allocate. Closing while
// listing is safe: the kernel walks the table by descriptor number, so a
// closed entry does not move the others.
bool close_by_listing(int first, int keep) {
  const int dir = open("/proc/self/fd", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (dir < 0) {
    return false;
  }
  alignas(dirent64) char buffer[4096];
  for (;;) {
    const long got = syscall(SYS_getdents64, dir, buffer, sizeof buffer);
    if (got <= 0) {
      break;
    }
    for (long at = 0; at < got;) {
      unsigned short record_bytes = 0;
      std::memcpy(&record_bytes, buffer + at + offsetof(dirent64, d_reclen), sizeof record_bytes);
      const int fd = descriptor_named(buffer + at + offsetof(dirent64, d_name));
      if (fd >= first && fd != keep && fd != dir) {
        close(fd);
      }
      at += record_bytes;
    }
  }
  close(dir);
  return true;
}

// Descriptors are numbered below RLIMIT_NOFILE's soft limit (unless it was
// lowered after they were opened), and the kernel caps that limit at
// fs.nr_open, 2^20 by default.
bool close_every_number(int first, int keep) {
  rlimit limit{};
  rlim_t last = rlim_t{1} << 20;
  if (getrlimit(RLIMIT_NOFILE, &limit) == 0 && limit.rlim_cur != RLIM_INFINITY) {
    last = limit.rlim_cur < static_cast<rlim_t>(INT_MAX) ? limit.rlim_cur : INT_MAX;
  }
  for (int fd = first; static_cast<rlim_t>(fd) < last; ++fd) {
    if (fd != keep) {
      close(fd);
    }
  }
  return true;
}

}  // namespace

bool close_descriptors_from(int first, int keep, DescriptorSweep how) {
  switch (how) {
    case DescriptorSweep::close_range:
      return close_by_range(first, keep);
    case DescriptorSweep::proc_listing:
      return close_by_listing(first, keep);
    case DescriptorSweep::every_number:
      return close_every_number(first, keep);
  }
  return false;
}

void close_descriptors_from(int first, int keep) {
  for (const auto how : {DescriptorSweep::close_range, DescriptorSweep::proc_listing,
                         DescriptorSweep::every_number}) {
    if (close_descriptors_from(first, keep, how)) {
      return;
    }
  }
}
