/*
 * Runs the benchmark on several nodes at once and joins their results into one report. The parent
 * makes a run folder, leaves a token file in its nodes folder and starts one launcher child per
 * node, each on a thread of its own. A worker looks for that token: if it sees it, it writes its
 * results straight into the nodes folder; otherwise it works in a private folder and sends the
 * document over standard output. After all children have ended, the parent gathers the documents,
 * measures the ring over the nodes that succeeded, writes the reports and records the nodes in the
 * history.
 */
#include "report/run/each_node.hpp"

#include <fmt/format.h>
#include <stdlib.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <fstream>
#include <memory>
#include <random>
#include <sstream>
#include <thread>

#include "child-process.hpp"
#include "mpi-launch.hpp"
#include "report/history/history_db.hpp"
#include "report/history/recorded_run.hpp"
#include "report/nodes/node_report.hpp"
#include "report/records/ring_document.hpp"
#include "report/render/tables.hpp"
#include "report/results/json.hpp"
#include "report/results/write_json.hpp"
#include "report/run/html_report.hpp"
#include "report/run/run_folder.hpp"

namespace report {

namespace {

constexpr const char* kNodesFolder = "nodes";
constexpr const char* kNodesJsonName = "nodes.json";
constexpr const char* kReportName = "report.md";
constexpr const char* kSharedFolder = "shared folder";
constexpr const char* kStandardOutput = "launcher's standard output";
constexpr const char* kNoDocument = "no results document on standard output";
// A worker's standard output holds its whole results.json when it has no
// shared folder: far more room than any run's document takes.
constexpr std::uint64_t kWorkerOutputLimitBytes = std::uint64_t{256} << 20;
// limits-ring's round trips take seconds; its launcher's start and end
// take the rest.
constexpr std::chrono::seconds kRingBound{180};
// A launcher on top of the plan: srun's or mpirun's start and end.
constexpr std::chrono::seconds kLauncherAllowance{15 * 60};

using FileHandle = std::unique_ptr<std::FILE, decltype(&std::fclose)>;

// A folder of this process's own, removed with everything in it.
class PrivateFolder {
 public:
  // An empty path, with the reason in `error`, when none can be made.
  static PrivateFolder make(std::string& error) {
    std::error_code code;
    // mkdtemp overwrites the X's in place, so this has to be a writable string; afterwards it
    // holds the real folder's path.
    std::string pattern =
        (std::filesystem::temp_directory_path(code) / "bench-report-node-XXXXXX").string();
    // The lookup's error is tested first, so mkdtemp is not tried without a temporary directory,
    // and errno is read only when mkdtemp itself failed.
    if (code || mkdtemp(pattern.data()) == nullptr) {
      error = fmt::format("cannot make a private folder: {}", code ? code.message()
                                                                   : std::strerror(errno));
      return PrivateFolder({});
    }
    return PrivateFolder(pattern);
  }
  // Emptying the source leaves one owner: the moved-from object's destructor then finds no path
  // and removes nothing.
  PrivateFolder(PrivateFolder&& other) noexcept : path_(std::exchange(other.path_, {})) {}
  PrivateFolder(const PrivateFolder&) = delete;
  PrivateFolder& operator=(const PrivateFolder&) = delete;
  PrivateFolder& operator=(PrivateFolder&&) = delete;
  ~PrivateFolder() {
    // The path is empty after a failed make() or a move, and there is nothing to remove then.
    if (!path_.empty()) {
      // With an error code, remove_all reports a failed removal there instead of throwing a
      // filesystem error out of a destructor.
      std::error_code ignored;
      std::filesystem::remove_all(path_, ignored);
    }
  }
  const std::filesystem::path& path() const { return path_; }

 private:
  explicit PrivateFolder(std::filesystem::path path) : path_(std::move(path)) {}
  std::filesystem::path path_;
};

// Nothing comes back when the file cannot be opened; an empty file gives an empty string, which
// callers can tell apart from that.
std::optional<std::string> file_text(const std::filesystem::path& file) {
  std::ifstream in(file, std::ios::binary);
  if (!in) {
    return std::nullopt;
  }
  std::ostringstream text;
  text << in.rdbuf();
  return text.str();
}

bool write_file(const std::filesystem::path& file, std::string_view text) {
  std::ofstream written(file, std::ios::binary | std::ios::trunc);
  written.write(text.data(), static_cast<std::streamsize>(text.size()));
  // Buffered bytes may reach the file only at close, so the stream's state is read after it;
  // testing earlier could miss a full disk.
  written.close();
  return static_cast<bool>(written);
}

// A name nobody can guess or have left there: the token a worker must see
// to know it shares the parent's folder.
std::string random_token() {
  std::random_device entropy;
  return fmt::format(".token-{:08x}{:08x}", entropy(), entropy());
}

std::string joined(const std::vector<std::string>& words, std::string_view between) {
  std::string text;
  for (const auto& word : words) {
    text += (text.empty() ? "" : std::string(between)) + word;
  }
  return text;
}

// The launcher's request for one node's worker.
ChildRequest worker_request(const EachNodeRun& run, std::size_t index,
                            const std::vector<std::string>& command) {
  // The CPU counts may be fewer than the nodes; a node past their end is launched without one.
  const std::optional<int> cpus = index < run.cpus.size() ? run.cpus[index] : std::nullopt;
  ChildRequest request;
  request.argv = worker_launch(run.launcher, run.nodes[index], cpus, command);
  request.timeout = run.worker_bound;
  request.terminate_grace = kLauncherTerminateGrace;
  request.output_limit_bytes = kWorkerOutputLimitBytes;
  // The lambda refers to the caller's run, which must outlive the request. Here it does, because
  // run_each_node joins its threads before it returns.
  request.stop_requested = [&run] { return run.stop_signal() != 0; };
  if (run.launcher.kind == NodeLauncherKind::mpirun) {
    allow_open_mpi_as_root(request);
  }
  return request;
}

// The last line a worker wrote on standard error, to show beside its failure.
std::string last_line(const std::string& text) {
  // Searches from the end past blank lines, so a trailing newline does not hide the message. Text
  // without any non-empty line gives an empty string.
  const std::vector<std::string> lines = split_lines(text);
  for (auto line = lines.rbegin(); line != lines.rend(); ++line) {
    if (!line->empty()) {
      return *line;
    }
  }
  return "";
}

// Where a worker's document is: written there through the shared folder,
// or gathered from its standard output into the same place.
NodeOutcome gather_node(const std::string& node, const ChildResult& end,
                        const std::filesystem::path& nodes_folder) {
  const std::filesystem::path folder = nodes_folder / node;
  std::error_code code;
  // A file already in place means the worker wrote through the shared folder, and its standard
  // output is then not searched for a document.
  const bool shared = std::filesystem::is_regular_file(folder / kResultsName, code);
  bool printed = false;
  if (!shared) {
    if (const auto document = unframed_results(end.out, node)) {
      std::filesystem::create_directories(folder, code);
      // A failed write leaves `printed` false, so the node counts as having given no document,
      // even though one arrived.
      printed = write_file(folder / kResultsName, *document);
    }
  }
  return node_outcome(node, end.succeeded(), describe_end(end), shared, printed, folder);
}

// Whether the node's results.json says its run validated.
bool node_validated(const NodeOutcome& outcome) {
  // node_outcome leaves the folder empty when no document was gathered, so there is nothing to
  // read.
  if (outcome.folder.empty()) {
    return false;
  }
  const auto text = file_text(outcome.folder / kResultsName);
  if (!text) {
    return false;
  }
  // The last argument turns exceptions off: malformed text comes back as a discarded value, and
  // the node counts as not validated.
  const Json document = Json::parse(*text, nullptr, false);
  if (document.is_discarded()) {
    return false;
  }
  // find() gives end() for a document that is not an object, and value() would throw on a
  // validation that is not one, hence the order of these tests.
  const auto validation = document.find("validation");
  return validation != document.end() && validation->is_object() &&
         validation->value("passed", false);
}

// The node's run in the history as a run of its own: host = the node, and
// an id of the node and the parent's folder, which names the run (every
// node's folder is named after its node).
void record_node_in_history(const std::filesystem::path& history, const NodeOutcome& outcome,
                            const std::string& run_name, std::FILE* err) {
  // The three steps below share this string. The chain of || stops at the first failure, so the
  // message printed belongs to the step that failed. A failure is only reported; it does not
  // change the run's exit status.
  std::string error;
  std::optional<RecordedRun> recorded = recorded_run_of(outcome.folder, error, outcome.folder);
  std::optional<HistoryDb> database;
  if (recorded) {
    recorded->host = outcome.node;
    // For node n1 and run folder R the id is n1/R, which keeps the nodes of one run apart in the
    // same database.
    recorded->run_id = fmt::format("{}/{}", outcome.node, run_name);
    database = HistoryDb::open(history, HistoryOptions{}, error);
  }
  if (!recorded || !database || !database->record(*recorded, error)) {
    fmt::print(err, "bench-report: {}'s run was not recorded in the history: {}\n",
               outcome.node, error);
  }
}

// The report's last section: where each node's own report is.
std::string node_links(const std::vector<NodeOutcome>& nodes) {
  std::string text;
  for (const NodeOutcome& node : nodes) {
    std::error_code code;
    // The links are relative to the run folder, as in nodes/n1/report.md. A node without a report
    // is left out, and with no links at all the heading goes too.
    if (!node.folder.empty() &&
        std::filesystem::is_regular_file(node.folder / kReportName, code)) {
      const std::string link = fmt::format("{}/{}/{}", kNodesFolder, node.node, kReportName);
      text += fmt::format("- {}: [{}]({})\n", node.node, link, link);
    }
  }
  return text.empty() ? text : "## Each node's report\n\n" + text;
}

}  // namespace

// The worker's side of a run. It returns run_bench_report's status, or 2 when it cannot set up its
// private folder or /dev/null. A non-zero status does not hold back the document: whatever results
// file exists is still sent.
int run_node_worker(const Settings& settings, const OutputOptions& options,
                    const WorkerPlace& place, const std::string& node, std::FILE* out,
                    std::FILE* err) {
  OutputOptions worker = options;
  worker.quiet = true;
  // The parent records each node's run from the gathered document, so a worker that kept its
  // history option would record it as well.
  worker.history.reset();
  // Naming the folder after the node puts the results at nodes/<node>, which is where gather_node
  // looks for them.
  worker.folder_name = node;
  std::error_code code;
  const bool shared = std::filesystem::is_regular_file(place.nodes_folder / place.token, code);
  // Declared outside the branch so that the private folder lives until its document has been read
  // and printed below; its destructor then removes it.
  std::optional<PrivateFolder> own;
  if (shared) {
    worker.root = place.nodes_folder;
  } else {
    std::string error;
    own.emplace(PrivateFolder::make(error));
    if (own->path().empty()) {
      fmt::print(err, "bench-report: {}\n", error);
      return 2;
    }
    worker.root = own->path();
  }
  // The tables are the parent's to print, from every node's document.
  const FileHandle tables(std::fopen("/dev/null", "w"), &std::fclose);
  if (!tables) {
    fmt::print(err, "bench-report: cannot open /dev/null: {}\n", std::strerror(errno));
    return 2;
  }
  const int status = run_bench_report(settings, worker, tables.get(), err);
  if (own) {
    // Without a results file nothing is printed, and the parent then reports the missing document.
    if (const auto document = file_text(worker.root / node / kResultsName)) {
      fmt::print(out, "{}", framed_results(node, *document));
      std::fflush(out);
    }
  }
  return status;
}

// The time one worker may take: at least twice the estimate plus the launcher's allowance, and
// more, up to four times that, if all steps hitting their timeout would need it. For an estimate
// of 600 s the floor is 2 * 600 + 900 = 2100 s. With a 60 s timeout, 10 steps (600 s) keep 2100 s,
// 100 steps give 6000 s, and 1000 steps (60000 s) are held to 8400 s.
std::chrono::seconds worker_bound(double estimated_seconds, std::size_t planned_steps,
                                  std::chrono::seconds timeout) {
  const std::chrono::seconds estimate = std::chrono::seconds(static_cast<long long>(2.0 * estimated_seconds)) +
                        kLauncherAllowance;
  const std::chrono::seconds every_timeout = timeout * static_cast<long long>(planned_steps);
  return std::max(estimate, std::min<std::chrono::seconds>(every_timeout, estimate * 4));
}

// Failure and document are independent: a worker that ended badly but left a document gets both a
// failure and a folder. An empty folder is the mark of no document, and that is itself a failure,
// even after a clean exit; after a bad one the two reasons are joined with "; ".
NodeOutcome node_outcome(const std::string& node, bool succeeded, const std::string& end,
                         bool shared_document, bool printed_document,
                         const std::filesystem::path& folder) {
  NodeOutcome outcome;
  outcome.node = node;
  outcome.failure = succeeded ? "" : end;
  if (shared_document || printed_document) {
    outcome.folder = folder;
    outcome.gathered_through = shared_document ? kSharedFolder : kStandardOutput;
  } else {
    outcome.failure = outcome.failure.empty() ? std::string(kNoDocument)
                                              : outcome.failure + "; " + kNoDocument;
  }
  return outcome;
}

// Gives nothing when no ring was asked for or the run has fewer than two nodes, which the caller
// passes over in silence. Otherwise there is a result, either measured or with its reason in
// `failure`.
std::optional<RingLatency> measure_ring(const EachNodeRun& run,
                                        const std::vector<NodeOutcome>& nodes, std::FILE* err) {
  if (run.ring_program.empty() || nodes.size() < 2) {
    return std::nullopt;
  }
  // A node with any failure stays out, even if its document arrived. With one good node of four,
  // the reason reads "1 of 4 nodes answered; a ring needs two".
  std::vector<std::string> answered;
  for (const NodeOutcome& node : nodes) {
    if (node.failure.empty()) {
      answered.push_back(node.node);
    }
  }
  RingLatency ring;
  if (answered.size() < 2) {
    ring.failure = fmt::format("{} of {} nodes answered; a ring needs two", answered.size(),
                               nodes.size());
    return ring;
  }
  // Checked before launching, so that an interrupted run goes straight on to its report.
  if (run.stop_signal() != 0) {
    ring.failure = "the run was interrupted";
    return ring;
  }
  if (!run.quiet) {
    fmt::print(err, "bench-report: the ring of {} nodes ({})\n", answered.size(),
               joined(answered, ", "));
    std::fflush(err);
  }
  ChildRequest request;
  request.argv = ring_launch(run.launcher, answered, run.ring_program);
  if (run.quick_ring) {
    request.argv.emplace_back("--quick");
  }
  request.timeout = kRingBound;
  request.terminate_grace = kLauncherTerminateGrace;
  request.stop_requested = [&run] { return run.stop_signal() != 0; };
  if (run.launcher.kind == NodeLauncherKind::mpirun) {
    allow_open_mpi_as_root(request);
  }
  const ChildResult end = run_child(request);
  if (!end.succeeded()) {
    const std::string said = last_line(end.err);
    ring.failure = fmt::format("limits-ring: {}{}", describe_end(end),
                               said.empty() ? "" : " (" + said + ")");
    return ring;
  }
  std::string error;
  if (std::optional<RingLatency> measured = parse_ring_document(end.out, error)) {
    return measured;
  }
  ring.failure = "limits-ring's document: " + error;
  return ring;
}

// Returns 0 when all nodes passed and all files were written, 128 plus the signal number after an
// interruption, and 1 otherwise. A failed ring or history record is printed but leaves the status
// alone.
int run_each_node(const EachNodeRun& run, std::FILE* out, std::FILE* err) {
  std::string error;
  const std::optional<RunFolder> folder = RunFolder::create(run.root, run_folder_stamp(), error);
  if (!folder) {
    fmt::print(err, "bench-report: {}\n", error);
    return 1;
  }
  std::error_code code;
  // The path goes into the workers' arguments, and their working directory need not be this one,
  // so it has to be absolute.
  const std::filesystem::path nodes_folder =
      std::filesystem::absolute(folder->path() / kNodesFolder, code);
  const WorkerPlace place{nodes_folder, random_token(), ""};
  // create_directory also gives false for a folder that already exists, so the run goes on only
  // with one it has just made. The token must be in place before any worker starts.
  if (!std::filesystem::create_directory(nodes_folder, code) ||
      !write_file(nodes_folder / place.token, "")) {
    fmt::print(err, "bench-report: cannot make {}: {}\n", nodes_folder.string(),
               code ? code.message() : std::strerror(errno));
    return 1;
  }
  // Each worker is told the name its node goes by here.
  std::vector<std::vector<std::string>> commands;
  for (const std::string& node : run.nodes) {
    WorkerPlace named = place;
    named.node = node;
    // The one-element vector holds the program; its options follow. The reference is good only
    // until the next emplace_back, so it must not outlive this iteration.
    std::vector<std::string>& command = commands.emplace_back(1, run.bench_report.string());
    const std::vector<std::string> options = worker_arguments(run.worker, named);
    command.insert(command.end(), options.begin(), options.end());
  }
  if (!run.quiet) {
    fmt::print(err, "bench-report: a worker on each of {} nodes ({}) through {}, each within {} s\n",
               run.nodes.size(), joined(run.nodes, ", "), run.launcher.prefix.front(),
               run.worker_bound.count());
    std::fflush(err);
  }

  // Sized before the threads start: each one writes its own slot, so no lock is needed and the
  // vector does not move under them.
  std::vector<ChildResult> ends(run.nodes.size());
  {
    // The jthreads join at the end of this block, and that is where the parent waits. Reading
    // `ends` must stay below it.
    std::vector<std::jthread> workers;
    workers.reserve(run.nodes.size());
    for (std::size_t i = 0; i < run.nodes.size(); ++i) {
      workers.emplace_back([&run, &ends, &commands, &err, i] {
        ends[i] = run_child(worker_request(run, i, commands[i]));
        if (!run.quiet) {
          fmt::print(err, "bench-report: {} ended: {}\n", run.nodes[i], describe_end(ends[i]));
          std::fflush(err);
        }
      });
    }
  }
  // Removed after the join, because a worker that starts late still has to find it.
  std::filesystem::remove(nodes_folder / place.token, code);

  NodeRun gathered;
  bool every_node_passed = true;
  // Goes by the order of run.nodes, so the report does not depend on which worker ended first.
  for (std::size_t i = 0; i < run.nodes.size(); ++i) {
    gathered.nodes.push_back(gather_node(run.nodes[i], ends[i], nodes_folder));
    const NodeOutcome& outcome = gathered.nodes.back();
    if (!outcome.failure.empty()) {
      const std::string said = last_line(ends[i].err);
      fmt::print(err, "bench-report: {} failed: {}{}\n", outcome.node, outcome.failure,
                 said.empty() ? "" : " (it said: " + said + ")");
    }
    // A node passes when its worker succeeded, its document arrived and that document says
    // validation passed.
    every_node_passed = every_node_passed && outcome.failure.empty() && node_validated(outcome);
  }

  // The ring waits for the outcomes, since they decide which nodes take part.
  gathered.ring = measure_ring(run, gathered.nodes, err);
  if (gathered.ring && !gathered.ring->failure.empty()) {
    fmt::print(err, "bench-report: the ring was not measured: {}\n", gathered.ring->failure);
  }

  const NodeReport report = analyse_node_run(gathered);
  std::vector<Table> tables{node_summary_table(report)};
  for (Table& table : node_detail_tables(report)) {
    tables.push_back(std::move(table));
  }
  // The glossary is drawn from the tables gathered so far, so it must be added after them.
  if (Table glossary = glossary_table(tables); !glossary.rows.empty()) {
    tables.push_back(std::move(glossary));
  }
  const std::string links = node_links(gathered.nodes);
  fmt::print(out, "{}", text_report(tables));
  bool written = true;
  // Notes a failed write and carries on, so one file's failure does not cost the others; the exit
  // status becomes 1.
  const auto note = [&written, &err, &folder](const std::string& name, const Written& done) {
    if (!done) {
      written = false;
      fmt::print(err, "bench-report: cannot write {}: {}\n", (folder->path() / name).string(),
                 done.reason());
    }
  };
  note(kNodesJsonName,
       folder->write_atomically(
           kNodesJsonName,
           node_report_json(report).dump(2, ' ', false, Json::error_handler_t::replace) + "\n"));
  const std::string markdown = markdown_report(tables) + (links.empty() ? "" : "\n" + links);
  note(kReportName, folder->write_atomically(kReportName, markdown));
  // The same report as one page, as every run folder has it.
  if (const std::string why = write_html_report(*folder, markdown); !why.empty()) {
    written = false;
    fmt::print(err, "bench-report: cannot write {}: {}\n", (folder->path() / kPageName).string(),
               why);
  }
  fmt::print(out, "Results in {}\n", folder->path().string());
  std::fflush(out);

  if (run.history) {
    const std::string run_name = folder->path().filename().string();
    for (const NodeOutcome& outcome : gathered.nodes) {
      // A node that failed but left a document is recorded too.
      if (!outcome.folder.empty()) {
        record_node_in_history(*run.history, outcome, run_name, err);
      }
    }
  }
  // Looked at last, so an interrupted run still writes its report. Signal 2 gives 130, even if a
  // node also failed.
  if (const int signal = run.stop_signal(); signal != 0) {
    fmt::print(err, "bench-report: interrupted by signal {}; reported what the nodes sent\n",
               signal);
    return 128 + signal;
  }
  return every_node_passed && written ? 0 : 1;
}

}  // namespace report
