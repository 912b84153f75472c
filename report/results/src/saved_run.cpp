#include "report/results/saved_run.hpp"

#include <fcntl.h>
#include <fmt/format.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <map>
#include <tuple>

#include "report/results/schema.hpp"
#include "report/results/write_json.hpp"
#include "suite/text.hpp"
#include "unique-fd.hpp"

namespace report {

namespace {

std::string shown_path(const std::filesystem::path& file) { return suite::cut_path(file.string()); }

// Where each sample was read, by what makes it one: its run, quantity and
// pass, thread or rank.
using SeenSamples = std::map<std::tuple<Program, int, int, Quantity, int>, std::string>;

// The whole of a regular file, read without blocking on a FIFO or a device
// that would never end: anything but a regular file is refused.
std::optional<std::string> read_regular_file(const std::filesystem::path& file,
                                             std::string& error) {
  UniqueFd fd(::open(file.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC));
  struct stat status {};
  if (!fd.valid() || ::fstat(fd.get(), &status) != 0) {
    error = fmt::format("cannot read {}: {}", shown_path(file), std::strerror(errno));
    return std::nullopt;
  }
  if (!S_ISREG(status.st_mode)) {
    error = fmt::format("cannot read {}: not a regular file", shown_path(file));
    return std::nullopt;
  }
  std::string text;
  char chunk[65536];
  for (;;) {
    const ssize_t got = ::read(fd.get(), chunk, sizeof chunk);
    if (got < 0 && errno == EINTR) {
      continue;
    }
    if (got < 0) {
      error = fmt::format("cannot read {}: {}", shown_path(file), std::strerror(errno));
      return std::nullopt;
    }
    if (got == 0) {
      return text;
    }
    text.append(chunk, static_cast<std::size_t>(got));
  }
}

RunStatus status_of(const Json& document) {
  RunStatus status;
  read_field(document, "complete", status.complete);
  read_field(document, "interrupted", status.interrupted);
  read_field(document, "interrupt_signal", status.interrupt_signal);
  read_field(document, "state", status.state);
  read_field(document, "steps_done", status.steps_done);
  read_field(document, "steps_planned", status.steps_planned);
  if (const Json* validation = suite::field_of(document, "validation")) {
    read_field(*validation, "passed", status.validated);
  }
  return status;
}

}  // namespace

std::string status_fault(const RunStatus& status) {
  const std::string steps =
      fmt::format("{} of {} steps done", status.steps_done, status.steps_planned);
  if (!status.complete) {
    if (status.interrupt_signal != 0) {
      return fmt::format("interrupted by signal {}, {}", status.interrupt_signal, steps);
    }
    if (status.state == "unfinished") {
      return fmt::format("unfinished (still running, or killed before its end), {}", steps);
    }
    return fmt::format("not complete, {}", steps);
  }
  if (!status.validated) {
    return "did not validate (a run failed or its output was wrong)";
  }
  return "";
}

namespace {

// The samples of `entries` (checked by sample_fault), added to `samples`,
// with where each came from ("samples[3]", "line 2, samples[0]"); the
// fault when one repeats an earlier one: a run gives each pass, thread or
// rank one time, so a second copy would count its run twice.
std::string add_samples(const Json& entries, const std::string& where, std::vector<Sample>& samples,
                        SeenSamples& seen) {
  for (std::size_t i = 0; i < entries.size(); ++i) {
    const Sample sample = entries[i].get<Sample>();
    const std::string here = fmt::format("{}samples[{}]", where, i);
    const auto [first, added] = seen.try_emplace(
        std::tuple{sample.program, sample.setting, sample.repetition, sample.quantity,
                   sample.index},
        here);
    if (!added) {
      return fmt::format("{}: repeats {} ({} at {}, repetition {}, {} of {})", here, first->second,
                         suite::program_name(sample.program), sample.setting, sample.repetition,
                         quantity_name(sample.quantity), sample.index);
    }
    samples.push_back(sample);
  }
  return "";
}

// The runs and samples of a journal, one JSON line per run.
struct Journal {
  std::size_t runs = 0;
  std::vector<Sample> samples;
};

std::optional<Journal> read_journal(const std::filesystem::path& file, std::string& error) {
  const std::optional<std::string> text = read_regular_file(file, error);
  if (!text) {
    return std::nullopt;
  }
  Journal journal;
  SeenSamples seen;
  std::size_t begin = 0;
  // A line without its newline was being written when the run was killed.
  for (std::size_t end; (end = text->find('\n', begin)) != std::string::npos; begin = end + 1) {
    const std::string_view line = std::string_view(*text).substr(begin, end - begin);
    const std::string where = fmt::format("line {}, ", journal.runs + 1);
    std::string fault;
    const std::optional<Json> parsed = parse_saved_document(line, fault);
    if (parsed) {
      fault = journal_line_fault(*parsed);
    }
    if (fault.empty()) {
      fault = add_samples(parsed->at("samples"), where, journal.samples, seen);
    } else {
      fault = where + fault;
    }
    if (!fault.empty()) {
      error = fmt::format("{}: {}", shown_path(file), fault);
      return std::nullopt;
    }
    ++journal.runs;
  }
  return journal;
}

// The runs an unfinished results.json holds: its "runs", or its steps done
// where it has no list of them.
std::size_t snapshot_runs(const Json& document, const RunStatus& status) {
  const Json* runs = suite::field_of(document, "runs");
  return runs != nullptr && runs->is_array() ? runs->size() : status.steps_done;
}

}  // namespace

std::optional<SavedRun> load_saved_run(const std::filesystem::path& folder_or_file,
                                       std::string& error) {
  std::error_code fs_error;
  const std::filesystem::path file = std::filesystem::is_directory(folder_or_file, fs_error)
                                         ? folder_or_file / "results.json"
                                         : folder_or_file;
  const std::optional<std::string> text = read_regular_file(file, error);
  if (!text) {
    return std::nullopt;
  }
  std::string fault;
  std::optional<Json> document = parse_saved_document(*text, fault);
  if (document) {
    fault = results_fault(*document);
  }
  if (!fault.empty()) {
    error = fmt::format("{}: {}", shown_path(file), fault);
    return std::nullopt;
  }
  SavedRun run;
  run.file = file;
  run.status = status_of(*document);
  std::vector<Sample> read;
  SeenSamples seen;
  if (fault = add_samples(document->at("samples"), "", read, seen); !fault.empty()) {
    error = fmt::format("{}: {}", shown_path(file), fault);
    return std::nullopt;
  }
  // Only a run folder's results.json has its journal beside it.
  const std::filesystem::path journal_file = file.parent_path() / kJournalName;
  if (!run.status.complete && file.filename() == "results.json" &&
      std::filesystem::exists(journal_file, fs_error)) {
    const std::optional<Journal> journal = read_journal(journal_file, error);
    if (!journal) {
      return std::nullopt;
    }
    const std::size_t in_snapshot = snapshot_runs(*document, run.status);
    if (journal->runs > in_snapshot) {
      read = journal->samples;
      run.status.steps_done = journal->runs;
      run.journal = JournalRead{journal_file, in_snapshot, journal->runs};
    }
  }
  run.measurements = measurements_from_samples(read);
  run.regimes = regimes_of(*document);
  if (const Json* context = suite::field_of(*document, "context")) {
    run.context = context->get<Context>();
  }
  if (const Json* runs = suite::field_of(*document, "runs"); runs != nullptr && runs->is_array()) {
    for (const Json& entry : *runs) {
      run.runs.push_back(entry.is_object() ? entry.get<ChildRun>() : ChildRun{});
    }
  }
  if (const Json* settings = suite::field_of(*document, "settings")) {
    run.settings = settings->get<SettingsRecord>();
  }
  return run;
}

}  // namespace report
