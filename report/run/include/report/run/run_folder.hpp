#pragma once

#include <cerrno>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "unique-fd.hpp"

namespace report {

// The outcome of a write to the run folder: 0 when all of it reached the
// file, else the errno of the failure.
struct Written {
  int error = 0;
  explicit operator bool() const { return error == 0; }
  // strerror's text, "" when written.
  std::string reason() const;
};

// Where the run folder's bytes go: write(2) in a run; a stand-in in the
// tests that fails chosen writes as a disk that fills and is freed again.
class FileWriter {
 public:
  FileWriter() = default;
  FileWriter(const FileWriter&) = delete;
  FileWriter& operator=(const FileWriter&) = delete;
  virtual ~FileWriter() = default;
  // Writes all of `text` to `fd`, which holds the folder's file `name`
  // (a whole file's own name, not that of its ".partial"). On a failure
  // part of the text may be in the file already.
  virtual Written write(int fd, const std::string& name, std::string_view text) = 0;
};

// write(2) until all of it is written, through EINTR; holds no state.
FileWriter& system_file_writer();

// A file of the run folder opened for appending (results.csv, the journal).
// Each append adds all of its text or none of it: one that fails part-way
// (the disk filled mid-line) is cut back to where it began, so the file
// holds whole lines only and the appends after it, once there is room
// again, go on. Only when that cut fails too does the file stay bad.
class AppendFile {
 public:
  AppendFile() = default;
  // `open_error`: why `fd` could not be opened, when it is not valid.
  AppendFile(UniqueFd fd, std::string name, FileWriter& writer, int open_error = EBADF)
      : fd_(std::move(fd)), name_(std::move(name)), writer_(&writer),
        broken_(fd_.valid() ? 0 : open_error) {}
  // Open, and holding whole lines only.
  bool good() const { return broken_ == 0; }
  Written append(std::string_view text);
  // Closes the file: the close's failure, or why the file went bad.
  Written close();

 private:
  UniqueFd fd_;
  std::string name_;
  FileWriter* writer_ = nullptr;
  int broken_ = EBADF;  // the errno that left a partial line in the file
};

// The folder of one run, held open from its creation to the end of the run.
// Every file is written relative to the folder's descriptor with
// O_NOFOLLOW, so that a folder renamed and replaced by a symbolic link while
// the run goes on cannot turn its writes elsewhere: they go on into the
// folder that was created, wherever it now is.
class RunFolder {
 public:
  // Creates <root>/<stamp>, or <root>/<stamp>-2, -3, ... when that exists,
  // with mkdir, which fails when the name exists (no check-then-create), and
  // opens it. The root is made first when it is missing. nullopt, with the
  // reason in `error` ("cannot create <folder>: <strerror>", where <folder>
  // is the root when that could not be made), when it cannot be made or
  // opened as this user's own folder.
  // Every file's bytes go through `writer`, which must outlive the folder.
  static std::optional<RunFolder> create(const std::filesystem::path& root,
                                         const std::string& stamp, std::string& error,
                                         FileWriter& writer = system_file_writer());

  const std::filesystem::path& path() const { return path_; }
  int fd() const { return fd_.get(); }

  // Writes a file whole or not at all: to "<name>.partial", checked to its
  // close, then renamed over `name`, so a reader (or an interruption) never
  // sees half of it.
  Written write_atomically(const std::string& name, std::string_view text) const;

  // Creates `name` (truncating what is there) for appending.
  AppendFile open_for_append(const std::string& name) const;

  // The first `limit` bytes and the size of a regular file in the folder,
  // not followed through a symbolic link; nullopt when there is none.
  struct Contents {
    std::string head;
    std::string tail;  // the last bytes, up to `limit`
    std::uint64_t size = 0;
  };
  std::optional<Contents> read_ends(const std::string& name, std::size_t limit) const;

  // A path that names the open folder itself for another process of this
  // user (a child that writes by name: gnuplot): /proc/<pid>/fd/<fd>.
  std::string path_for_children() const;

 private:
  // openat in the folder, again when a signal interrupted it.
  UniqueFd open_new(const std::string& name, int flags) const;

  RunFolder(std::filesystem::path path, UniqueFd fd, FileWriter& writer)
      : path_(std::move(path)), fd_(std::move(fd)), writer_(&writer) {}

  std::filesystem::path path_;
  UniqueFd fd_;
  FileWriter* writer_;
};

}  // namespace report
