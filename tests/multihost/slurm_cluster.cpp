/*
 * Drives a test's Slurm cluster by running the slurm-cluster script as a child process for each
 * step: check, start, exec, pids and stop. The constructor starts the daemons on hosts that
 * `network_` has already made, and the destructor stops them while those hosts still exist. The
 * scratch folder ties the calls together: start and exec get it with the run name, stop and pids
 * get it alone. Daemon pids are not kept here but asked for again at each call, so killing a
 * daemon and looking for leftover processes work from a fresh list.
 */
#include "slurm_cluster.hpp"

#include <signal.h>

#include <fstream>
#include <optional>
#include <regex>
#include <set>
#include <sstream>
#include <stdexcept>

namespace {

ChildResult run_slurm_cluster(const std::vector<std::string>& args, std::chrono::seconds bound) {
  ChildRequest request;
  request.argv = {SLURM_CLUSTER_PATH};
  request.argv.insert(request.argv.end(), args.begin(), args.end());
  request.timeout = bound;
  return run_child(request);
}

// The last `lines` lines of `file`: with 20 lines and a limit of 15, it starts at index 5. The
// size test keeps the unsigned subtraction from wrapping when the file is shorter than the limit.
std::string tail_of(const std::filesystem::path& file, std::size_t lines) {
  const std::vector<std::string> all = split_lines(read_text_file(file));
  std::string text;
  for (std::size_t i = all.size() > lines ? all.size() - lines : 0; i < all.size(); ++i) {
    text += all[i] + "\n";
  }
  return text;
}

}  // namespace

std::string SlurmCluster::unavailable_reason() {
  const ChildResult check = run_slurm_cluster({"check"}, std::chrono::seconds(60));
  if (check.succeeded()) return "";
  if (!check.started) return "cannot run slurm-cluster: " + check.start_error;
  return "cannot make a Slurm test cluster here: " + check.out + check.err;
}

SlurmCluster::SlurmCluster(int node_count, int cpus_per_node) : network_(node_count) {
  const ChildResult start =
      run_slurm_cluster({"start", network_.run_name(), files_.path().string(),
                         std::to_string(node_count), std::to_string(cpus_per_node)},
                        std::chrono::seconds(90));
  // Throwing here means the destructor never runs, so no `stop` is sent from this class; only the
  // members already built, `network_` and then `files_`, are destroyed.
  if (!start.succeeded()) {
    throw std::runtime_error("slurm-cluster start: " + describe_end(start) + "\n" + start.out +
                             start.err);
  }
}

SlurmCluster::~SlurmCluster() {
  run_slurm_cluster({"stop", files_.path().string()}, std::chrono::seconds(60));
}

ChildRequest SlurmCluster::head_request(const std::vector<std::string>& command,
                                        std::chrono::seconds bound,
                                        const std::filesystem::path& cwd) const {
  ChildRequest request;
  // `env -C` sets the folder that sbatch records as the job's submit
  // folder and srun as the tasks' working folder.
  request.argv = {SLURM_CLUSTER_PATH, "exec", network_.run_name(), files_.path().string(),
                  "head", "env", "-C", (cwd.empty() ? files_.path() : cwd).string()};
  // Each word stays an argument of its own, so `env` gets the command without a shell splitting it
  // here.
  request.argv.insert(request.argv.end(), command.begin(), command.end());
  network_.prepare_environment(request);
  request.timeout = bound;
  return request;
}

ChildResult SlurmCluster::on_head(const std::vector<std::string>& command,
                                  std::chrono::seconds bound) const {
  return run_child(head_request(command, bound));
}

std::map<std::string, int> SlurmCluster::daemons() const {
  std::map<std::string, int> found;
  const ChildResult list = run_slurm_cluster({"pids", files_.path().string()}, std::chrono::seconds(30));
  for (const auto& line : split_lines(list.out)) {
    std::istringstream words(line);
    std::string name;
    int pid = 0;
    if (words >> name >> pid) found[name] = pid;
  }
  return found;
}

void SlurmCluster::kill_daemon(const std::string& name) const {
  const auto all = daemons();
  const auto daemon = all.find(name);
  // A daemon that has already ended is not in the list, so asking to kill it throws too.
  if (daemon == all.end()) throw std::runtime_error("no daemon " + name + " running");
  ::kill(daemon->second, SIGKILL);
}

std::vector<std::string> SlurmCluster::job_processes_left() const {
  std::set<int> daemon_pids;
  for (const auto& [name, pid] : daemons()) daemon_pids.insert(pid);
  std::vector<std::string> left;
  for (const auto& line : network_.processes_left()) {
    // "namespace: pid pid ..."
    const auto colon = line.find(": ");
    // A line of another form is kept whole, so that it still counts as something left.
    if (colon == std::string::npos) {
      left.push_back(line);
      continue;
    }
    std::istringstream pids(line.substr(colon + 2));
    int pid = 0;
    while (pids >> pid) {
      const auto entry = process_entry(pid);
      // A daemon's own helpers (slurmctld's slurmscriptd) are its children;
      // a job's step daemons are not: slurmd starts them detached.
      if (!entry || daemon_pids.contains(pid) || daemon_pids.contains(entry->parent)) continue;
      // One entry for each pid: "x-h1: 41 57", with 41 a daemon, gives only "x-h1: 57 (command)".
      left.push_back(line.substr(0, colon) + ": " + std::to_string(pid) + " (" + entry->command + ")");
    }
  }
  return left;
}

std::string SlurmCluster::log_tails() const {
  std::string text;
  std::error_code error;
  // With the error code, a missing log folder gives an empty text instead of an exception.
  for (const auto& entry : std::filesystem::directory_iterator(files_.path() / "log", error)) {
    text += "== " + entry.path().filename().string() + "\n" + tail_of(entry.path(), 15);
  }
  return text;
}

std::vector<std::string> tag_srun_labels(const std::vector<std::string>& lines) {
  // The space after the colon is required but the text may be empty: " 3: a" becomes
  // "[1,3]<stdout>:a", while "3:no space" does not match.
  static const std::regex label(R"(^ *([0-9]+): (.*)$)");
  std::vector<std::string> tagged;
  for (const auto& line : lines) {
    std::smatch m;
    tagged.push_back(std::regex_match(line, m, label)
                         ? "[1," + m[1].str() + "]<stdout>:" + m[2].str()
                         : line);
  }
  return tagged;
}
