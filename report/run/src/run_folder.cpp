/*
 * Makes a new folder for one run's results and does the file work inside it relative to an open
 * directory descriptor, so a later rename of the path does not redirect it. RunFolder::create must
 * succeed first; the object it returns replaces whole files through a temporary, opens growing
 * files as AppendFile, and reads back the two ends of a file. Text goes out through the FileWriter
 * given to create, and write failures come back as an errno value in Written, where 0 means
 * success.
 */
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

// O_NOFOLLOW makes the open fail if the name is a symbolic link, and O_CLOEXEC keeps the
// descriptor out of programs started later.
constexpr int kNewFileFlags = O_WRONLY | O_CREAT | O_TRUNC | O_NOFOLLOW | O_CLOEXEC;

class SystemFileWriter final : public FileWriter {
 public:
  Written write(int fd, const std::string& /*name*/, std::string_view text) override {
    // write may take only part of the text: if 2 of 5 bytes go out, the loop continues with the
    // other 3. An error after a partial write leaves those bytes in the file, which callers must
    // undo.
    while (!text.empty()) {
      const ssize_t wrote = ::write(fd, text.data(), text.size());
      if (wrote < 0) {
        if (errno == EINTR) {
          continue;
        }
        return Written{errno};
      }
      text.remove_prefix(static_cast<std::size_t>(wrote));
    }
    return Written{};
  }
};

// The close of a file just written, where NFS or a full quota may report
// a write's failure at last.
Written closed(UniqueFd& fd) {
  // Cleared first so that a value left by an earlier call is not reported as the close's; a
  // failure that sets no errno becomes EIO.
  errno = 0;
  return fd.close_checked() ? Written{} : Written{errno != 0 ? errno : EIO};
}

bool read_all_at(int fd, char* into, std::size_t bytes, off_t offset) {
  while (bytes > 0) {
    const ssize_t got = ::pread(fd, into, bytes, offset);
    if (got < 0 && errno == EINTR) {
      continue;
    }
    // End of file before all bytes are read counts as failure, as when the file shrank after its
    // size was taken.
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

std::string Written::reason() const { return error == 0 ? std::string() : std::strerror(error); }

FileWriter& system_file_writer() {
  // Stateless: every run folder may share it.
  static SystemFileWriter writer;
  return writer;
}

Written AppendFile::append(std::string_view text) {
  if (broken_ != 0) {
    return Written{broken_};
  }
  const off_t end = ::lseek(fd_.get(), 0, SEEK_END);
  const Written wrote = writer_->write(fd_.get(), name_, text);
  // A failed write may have left half a line, so the file is cut back to its old end and later
  // appends can go on. If that is impossible, broken_ keeps the error and further appends are
  // refused.
  if (!wrote && (end < 0 || ::ftruncate(fd_.get(), end) != 0)) {
    broken_ = wrote.error;
  }
  return wrote;
}

Written AppendFile::close() {
  if (!fd_.valid()) {
    return Written{broken_ != 0 ? broken_ : EBADF};
  }
  const Written close = closed(fd_);
  return broken_ != 0 ? Written{broken_} : close;
}

std::optional<RunFolder> RunFolder::create(const std::filesystem::path& root,
                                           const std::string& stamp, std::string& error,
                                           FileWriter& writer) {
  // Said here, with the reason of the step that failed: mkdir inside a root
  // that could not be made would only answer "No such file or directory".
  std::error_code root_error;
  std::filesystem::create_directories(root, root_error);
  std::error_code ignored;
  // An error does not matter if the root is a folder all the same.
  if (root_error && !std::filesystem::is_directory(root, ignored)) {
    error = std::filesystem::exists(root, ignored)
                ? fmt::format("cannot create folders in {}: not a folder", root.string())
                : fmt::format("cannot create {}: {}", root.string(), root_error.message());
    return std::nullopt;
  }
  std::filesystem::path folder = root / stamp;
  // Tries stamp, then stamp-2, stamp-3 and so on up to stamp-1000. mkdir fails on an existing
  // name, so two runs with the same stamp get separate folders.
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
  return RunFolder(std::move(folder), std::move(fd), writer);
}

Written RunFolder::write_atomically(const std::string& name, std::string_view text) const {
  const std::string temporary = name + ".partial";
  UniqueFd file = open_new(temporary, kNewFileFlags);
  if (!file.valid()) {
    return Written{errno};
  }
  // The file is closed before the rename, so an error reported only at close still leaves the old
  // file under its name.
  const Written wrote = writer_->write(file.get(), name, text);
  const Written close = closed(file);
  if (!wrote || !close) {
    ::unlinkat(fd_.get(), temporary.c_str(), 0);
    return wrote ? close : wrote;
  }
  if (::renameat(fd_.get(), temporary.c_str(), fd_.get(), name.c_str()) != 0) {
    return Written{errno};
  }
  return Written{};
}

UniqueFd RunFolder::open_new(const std::string& name, int flags) const {
  // The stop handlers have no SA_RESTART: a stop that arrives while an open
  // waits (a slow network file system) must not cost the file.
  for (;;) {
    UniqueFd file(::openat(fd_.get(), name.c_str(), flags, 0644));
    if (file.valid() || errno != EINTR) {
      return file;
    }
  }
}

AppendFile RunFolder::open_for_append(const std::string& name) const {
  UniqueFd file = open_new(name, kNewFileFlags | O_APPEND);
  const int error = file.valid() ? 0 : errno;
  return AppendFile(std::move(file), name, *writer_, error);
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
  // With size 10 and limit 4, head is bytes 0 to 3 and tail bytes 6 to 9. With size 3, both hold
  // the whole file.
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
  // Resolves through this process's descriptor, so it works only while this process lives and the
  // folder stays open.
  return fmt::format("/proc/{}/fd/{}", ::getpid(), fd_.get());
}

}  // namespace report
