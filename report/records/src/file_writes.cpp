/*
 * Records, per file name, what could not be written and words it as one-line messages. The note_
 * methods find or create a file's entry and store the outcome of a write, where an empty error
 * means success. losses() then picks the entries with something missing, and describe_loss words
 * one such loss.
 */
#include "report/records/file_writes.hpp"

#include <fmt/format.h>

#include <algorithm>

namespace report {

// Joins consecutive numbers into ranges: 1, 2, 3, 5 gives "1 to 3, 5", and an empty list gives an
// empty text. The numbers are taken in the order given, so a duplicate or a step back starts a new
// range.
std::string run_ranges_text(const std::vector<std::size_t>& runs) {
  std::string text;
  for (std::size_t i = 0; i < runs.size();) {
    std::size_t last = i;
    while (last + 1 < runs.size() && runs[last + 1] == runs[last] + 1) {
      ++last;
    }
    text += fmt::format("{}{}", text.empty() ? "" : ", ", runs[i]);
    if (last > i) {
      text += fmt::format(" to {}", runs[last]);
    }
    i = last + 1;
  }
  return text;
}

std::string describe_loss(const FileLoss& loss) {
  if (!loss.appended) {
    return fmt::format("{}: not written ({})", loss.name, loss.error);
  }
  // Tested before the runs are worded, so after a failed close the message leaves out the runs
  // noted as lost.
  if (loss.close_failed) {
    return fmt::format("{}: not all written, its close failed ({})", loss.name, loss.error);
  }
  return fmt::format("{}: {} {} not written ({})", loss.name, loss.runs.size() == 1 ? "run" : "runs",
                     run_ranges_text(loss.runs), loss.error);
}

FileLedger::Entry& FileLedger::entry(const std::string& name, bool appended) {
  const auto found = std::ranges::find_if(
      entries_, [&name](const Entry& entry) { return entry.loss.name == name; });
  if (found != entries_.end()) {
    return *found;
  }
  Entry& added = entries_.emplace_back();
  added.loss.name = name;
  added.loss.appended = appended;
  return added;
}

void FileLedger::note_whole(const std::string& name, const std::string& error) {
  Entry& file = entry(name, false);
  // The last write is what is on the disk: a failure before a complete
  // rewrite lost nothing.
  file.whole_missing = !error.empty();
  file.loss.error = error;
}

void FileLedger::note_run(const std::string& name, std::size_t run, const std::string& error) {
  Entry& file = entry(name, true);
  if (error.empty()) {
    return;
  }
  // The first failed run's reason stands for the later ones too.
  if (file.loss.error.empty()) {
    file.loss.error = error;
  }
  file.loss.runs.push_back(run);
}

void FileLedger::note_closed(const std::string& name, const std::string& error) {
  Entry& file = entry(name, true);
  if (error.empty()) {
    return;
  }
  file.loss.close_failed = true;
  // The close's reason is the one the message gives with it.
  file.loss.error = error;
}

std::vector<FileLoss> FileLedger::losses() const {
  std::vector<FileLoss> lost;
  for (const Entry& file : entries_) {
    if (file.whole_missing || !file.loss.runs.empty() || file.loss.close_failed) {
      lost.push_back(file.loss);
    }
  }
  return lost;
}

}  // namespace report
