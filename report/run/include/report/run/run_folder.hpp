#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "unique-fd.hpp"

namespace report {

// A file of the run folder opened for appending (results.csv, the journal):
// every write is checked, and the first failure sticks, as a stream's error
// indicator does.
class AppendFile {
 public:
  AppendFile() = default;
  explicit AppendFile(UniqueFd fd) : fd_(std::move(fd)), good_(fd_.valid()) {}
  bool good() const { return good_; }
  // Writes all of `text` or marks the file bad.
  void append(std::string_view text);
  // Closes the file; false when it was bad or the close failed.
  bool close();

 private:
  UniqueFd fd_;
  bool good_ = false;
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
  static std::optional<RunFolder> create(const std::filesystem::path& root,
                                         const std::string& stamp, std::string& error);

  const std::filesystem::path& path() const { return path_; }
  int fd() const { return fd_.get(); }

  // Writes a file whole or not at all: to "<name>.partial", checked to its
  // close, then renamed over `name`, so a reader (or an interruption) never
  // sees half of it.
  bool write_atomically(const std::string& name, std::string_view text) const;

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
  RunFolder(std::filesystem::path path, UniqueFd fd) : path_(std::move(path)), fd_(std::move(fd)) {}

  std::filesystem::path path_;
  UniqueFd fd_;
};

}  // namespace report
