#include "report/run/run_folder.hpp"

#include <fcntl.h>
#include <fmt/format.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <system_error>

namespace report {

namespace {

constexpr int kNewFileFlags = O_WRONLY | O_CREAT | O_TRUNC | O_NOFOLLOW | O_CLOEXEC;

bool write_all(int fd, std::string_view text) {
  while (!text.empty()) {
    const ssize_t wrote = ::write(fd, text.data(), text.size());
    if (wrote < 0) {
      if (errno == EINTR) {
        continue;
      }
      return false;
    }
    text.remove_prefix(static_cast<std::size_t>(wrote));
  }
  return true;
}

bool read_all_at(int fd, char* into, std::size_t bytes, off_t offset) {
  while (bytes > 0) {
    const ssize_t got = ::pread(fd, into, bytes, offset);
    if (got < 0 && errno == EINTR) {
      continue;
    }
    if (got <= 0) {
      return false;
    }
    into += got;
    bytes -= static_cast<std::size_t>(got);
    offset += got;
  }
  return true;
}

}  // namespace

void AppendFile::append(std::string_view text) {
  if (good_ && !write_all(fd_.get(), text)) {
    good_ = false;
  }
}

bool AppendFile::close() {
  const bool closed = fd_.close_checked();
  good_ = good_ && closed;
  return good_;
}

std::optional<RunFolder> RunFolder::create(const std::filesystem::path& root,
                                           const std::string& stamp, std::string& error) {
  // Said here, with the reason of the step that failed: mkdir inside a root
  // that could not be made would only answer "No such file or directory".
  std::error_code root_error;
  std::filesystem::create_directories(root, root_error);
  std::error_code ignored;
  if (root_error && !std::filesystem::is_directory(root, ignored)) {
    error = std::filesystem::exists(root, ignored)
                ? fmt::format("cannot create folders in {}: not a folder", root.string())
                : fmt::format("cannot create {}: {}", root.string(), root_error.message());
    return std::nullopt;
  }
  std::filesystem::path folder = root / stamp;
  for (int suffix = 2;; ++suffix) {
    if (::mkdir(folder.c_str(), 0755) == 0) {
      break;
    }
    if (errno != EEXIST || suffix > 1000) {
      error = fmt::format("cannot create {}: {}", folder.string(), std::strerror(errno));
      return std::nullopt;
    }
    folder = root / fmt::format("{}-{}", stamp, suffix);
  }
  UniqueFd fd(::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
  struct stat status {};
  if (!fd.valid() || ::fstat(fd.get(), &status) != 0) {
    error = fmt::format("cannot open {}: {}", folder.string(), std::strerror(errno));
    return std::nullopt;
  }
  // Between mkdir and open another user may have put a folder of their own
  // in its place.
  if (status.st_uid != ::geteuid()) {
    error = fmt::format("cannot open {}: replaced by another user's folder", folder.string());
    return std::nullopt;
  }
  return RunFolder(std::move(folder), std::move(fd));
}

bool RunFolder::write_atomically(const std::string& name, std::string_view text) const {
  const std::string temporary = name + ".partial";
  UniqueFd file(::openat(fd_.get(), temporary.c_str(), kNewFileFlags, 0644));
  if (!file.valid()) {
    return false;
  }
  const bool written = write_all(file.get(), text);
  if (!file.close_checked() || !written) {
    ::unlinkat(fd_.get(), temporary.c_str(), 0);
    return false;
  }
  return ::renameat(fd_.get(), temporary.c_str(), fd_.get(), name.c_str()) == 0;
}

AppendFile RunFolder::open_for_append(const std::string& name) const {
  return AppendFile(UniqueFd(::openat(fd_.get(), name.c_str(), kNewFileFlags | O_APPEND, 0644)));
}

std::optional<RunFolder::Contents> RunFolder::read_ends(const std::string& name,
                                                        std::size_t limit) const {
  UniqueFd file(::openat(fd_.get(), name.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC));
  struct stat status {};
  if (!file.valid() || ::fstat(file.get(), &status) != 0 || !S_ISREG(status.st_mode)) {
    return std::nullopt;
  }
  Contents contents;
  contents.size = static_cast<std::uint64_t>(status.st_size);
  const std::size_t part = static_cast<std::size_t>(std::min<std::uint64_t>(contents.size, limit));
  contents.head.resize(part);
  contents.tail.resize(part);
  if (!read_all_at(file.get(), contents.head.data(), part, 0) ||
      !read_all_at(file.get(), contents.tail.data(), part,
                   static_cast<off_t>(contents.size - part))) {
    return std::nullopt;
  }
  return contents;
}

std::string RunFolder::path_for_children() const {
  return fmt::format("/proc/{}/fd/{}", ::getpid(), fd_.get());
}

}  // namespace report
