#pragma once

#include <cstddef>
#include <string>
#include <vector>

namespace report {

// What of one file of the run folder did not reach the disk, as it stands
// now. A file written whole (results.json, report.md, ...) is lost when its
// last write failed: one rewritten later in full is not. A file appended to
// run by run (results.csv, the journal) loses the lines of the runs whose
// append failed, and is in doubt as a whole when its close failed.
struct FileLoss {
  std::string name;  // in the run folder
  bool appended = false;
  std::vector<std::size_t> runs;  // appended: the runs (from 1) whose lines are missing
  bool close_failed = false;      // appended: the close failed, so any of it may be missing
  std::string error;              // why, from the first failure that counts
};

// One line, without the folder: "report.md: not written (No space left on
// device)", "results.jsonl: runs 10 to 20 not written (No space left on
// device)", "results.csv: not all written, its close failed (Input/output
// error)".
std::string describe_loss(const FileLoss& loss);

// "7", "3 to 4", "3, 10 to 20": the runs in order, consecutive ones as a range.
std::string run_ranges_text(const std::vector<std::size_t>& runs);

// Whether every write to each file of the run folder succeeded, kept as
// the writes happen so that the end of the run names what is missing, and
// nothing else.
class FileLedger {
 public:
  // Each takes why the write failed ("No space left on device"), or ""
  // when it succeeded.
  // A whole-file write of `name`.
  void note_whole(const std::string& name, const std::string& error);
  // The append of run `run`'s lines to `name`.
  void note_run(const std::string& name, std::size_t run, const std::string& error);
  // The close of an appended file.
  void note_closed(const std::string& name, const std::string& error);

  // The files with something missing, in the order they were first written.
  std::vector<FileLoss> losses() const;

 private:
  struct Entry {
    FileLoss loss;
    bool whole_missing = false;  // a whole file whose last write failed
  };
  Entry& entry(const std::string& name, bool appended);

  std::vector<Entry> entries_;
};

}  // namespace report
