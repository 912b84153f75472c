#include "report/results/saved_run.hpp"

#include <fcntl.h>
#include <fmt/format.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cmath>
#include <cstring>
#include <stdexcept>

#include "report/results/schema.hpp"
#include "unique-fd.hpp"

namespace report {

namespace {

// The whole of a regular file, read without blocking on a FIFO or a device
// that would never end: anything but a regular file is refused.
std::optional<std::string> read_regular_file(const std::filesystem::path& file,
                                             std::string& error) {
  UniqueFd fd(::open(file.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC));
  struct stat status {};
  if (!fd.valid() || ::fstat(fd.get(), &status) != 0) {
    error = fmt::format("cannot read {}: {}", file.string(), std::strerror(errno));
    return std::nullopt;
  }
  if (!S_ISREG(status.st_mode)) {
    error = fmt::format("cannot read {}: not a regular file", file.string());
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
      error = fmt::format("cannot read {}: {}", file.string(), std::strerror(errno));
      return std::nullopt;
    }
    if (got == 0) {
      return text;
    }
    text.append(chunk, static_cast<std::size_t>(got));
  }
}

// What a sample's time may be: a finite number of seconds above zero; a
// barrier wait may be zero (the thread that arrives last waits for nobody).
std::string time_fault(const Sample& sample) {
  if (!std::isfinite(sample.seconds) || sample.seconds < 0.0) {
    return "seconds must be a finite number of seconds, not negative";
  }
  if (sample.seconds == 0.0 && sample.quantity != Quantity::barrier_wait) {
    return "seconds must be above zero";
  }
  return "";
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

// A results.json nests a few levels. One nested far deeper is not one, and
// a value nested as deep as such a file asks would be destroyed, printed
// and quoted by recursion as deep: past the stack at 100,000 levels.
constexpr int kDeepestNesting = 64;

struct TooDeep {};

bool refuse_deep_nesting(int depth, Json::parse_event_t /*event*/, Json& /*parsed*/) {
  if (depth > kDeepestNesting) {
    throw TooDeep{};
  }
  return true;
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
  Json document;
  try {
    document = Json::parse(*text, refuse_deep_nesting);
  } catch (const TooDeep&) {
    error = fmt::format("{} is not a bench-report results.json: nested more than {} levels deep",
                        file.string(), kDeepestNesting);
    return std::nullopt;
  } catch (const Json::parse_error& parse_error) {
    // nlohmann's what() is "[json.exception.parse_error.101] parse error at
    // line L, column C: ...": the position is the part worth reading.
    std::string what = parse_error.what();
    const auto words = what.find("parse error");
    error = fmt::format("{}: not valid JSON: {}", file.string(),
                        words == std::string::npos ? what : what.substr(words));
    return std::nullopt;
  }
  const Json* samples = suite::field_of(document, "samples");
  if (samples == nullptr || !samples->is_array()) {
    error = fmt::format("{} is not a bench-report results.json (no \"samples\" list)",
                        file.string());
    return std::nullopt;
  }
  std::vector<Sample> read;
  for (const Json& entry : *samples) {
    Sample sample;
    try {
      sample = entry.get<Sample>();
    } catch (const std::invalid_argument&) {
      error = fmt::format("{}: a sample that is not a known program, an int setting, "
                          "repetition and index, a known quantity and seconds: {}",
                          file.string(), entry.dump());
      return std::nullopt;
    }
    if (const std::string fault = time_fault(sample); !fault.empty()) {
      error = fmt::format("{}: a sample whose {}: {}", file.string(), fault, entry.dump());
      return std::nullopt;
    }
    read.push_back(std::move(sample));
  }
  SavedRun run;
  run.file = file;
  run.measurements = measurements_from_samples(read);
  run.regimes = regimes_of(document);
  run.status = status_of(document);
  if (const Json* context = suite::field_of(document, "context")) {
    run.context = context->get<Context>();
  }
  if (const Json* runs = suite::field_of(document, "runs"); runs != nullptr && runs->is_array()) {
    for (const Json& entry : *runs) {
      run.runs.push_back(entry.is_object() ? entry.get<ChildRun>() : ChildRun{});
    }
  }
  if (const Json* settings = suite::field_of(document, "settings")) {
    run.settings = settings->get<SettingsRecord>();
  }
  return run;
}

}  // namespace report
