/*
 * Parses host lists and CPU counts, builds the command lines that start programs on other nodes,
 * and frames a results document so that it can be found again in a launcher's output. No function
 * here starts a process or opens a file, and none shares state with another. worker_launch and
 * ring_launch both put the launcher's prefix first, then its options, then what is to run.
 * framed_results and unframed_results have to agree on the markers byte for byte, so both take
 * them from begin_marker and end_marker.
 */
#include "report/run/node_workers.hpp"

#include <fmt/format.h>
#include <unistd.h>

#include <algorithm>
#include <charconv>
#include <climits>

#include "report/records/settings.hpp"

namespace report {

namespace {

// Adds `host` to `hosts`, or says why it cannot be.
bool add_host(std::vector<std::string>& hosts, std::string_view host, std::string& error) {
  // A repeat is refused, not dropped. ring_launch passes nodes.size() as the node count, which is
  // right only when the names differ. The comparison is exact, so "n1" and "N1" are two hosts.
  if (std::ranges::find(hosts, host) != hosts.end()) {
    error = fmt::format("host {} is named twice", host);
    return false;
  }
  hosts.emplace_back(host);
  return true;
}

// Returns a view into `text`, which must outlive it. Blank input gives an empty view, which the
// callers test for; \r is stripped so that lines ending in \r\n parse as well.
std::string_view trimmed(std::string_view text) {
  const auto first = text.find_first_not_of(" \t\r");
  if (first == std::string_view::npos) {
    return {};
  }
  const auto last = text.find_last_not_of(" \t\r");
  return text.substr(first, last - first + 1);
}

std::optional<int> positive_int(std::string_view text) {
  int value = 0;
  const auto [end, status] = std::from_chars(text.data(), text.data() + text.size(), value);
  // The number must fill the whole text: "4x" stops before its end, while " 4", "+4" and empty
  // text do not parse. Zero, negative values and values too large for int are refused too.
  if (status != std::errc{} || end != text.data() + text.size() || value < 1) {
    return std::nullopt;
  }
  return value;
}

// The trailing newline belongs to the marker, so the document starts right behind it. The node's
// name keeps one node's block apart from another's in the same output.
std::string begin_marker(std::string_view node) {
  return fmt::format("--- bench-report node {}: results.json begins ---\n", node);
}

std::string end_marker(std::string_view node) {
  return fmt::format("--- bench-report node {}: results.json ends ---\n", node);
}

}  // namespace

std::optional<std::vector<std::string>> parse_host_list(std::string_view text,
                                                        std::string& error) {
  std::vector<std::string> hosts;
  std::size_t begin = 0;
  for (;;) {
    const std::size_t comma = text.find(',', begin);
    const std::string_view host = trimmed(text.substr(
        begin, comma == std::string_view::npos ? std::string_view::npos : comma - begin));
    // "a, b" gives "a" and "b", but "a,,b", "a," and an empty text each leave an empty entry, and
    // one such entry refuses the whole list. The loop ends only after an entry with no comma
    // behind it, so a trailing comma is noticed.
    if (host.empty()) {
      error = fmt::format("'{}' has an empty entry; give host names separated by commas", text);
      return std::nullopt;
    }
    if (!add_host(hosts, host, error)) {
      return std::nullopt;
    }
    if (comma == std::string_view::npos) {
      return hosts;
    }
    begin = comma + 1;
  }
}

std::optional<std::vector<std::string>> parse_host_file(std::string_view text,
                                                        std::string& error) {
  std::vector<std::string> hosts;
  std::size_t begin = 0;
  while (begin < text.size()) {
    const std::size_t newline = text.find('\n', begin);
    std::string_view line = text.substr(
        begin, newline == std::string_view::npos ? std::string_view::npos : newline - begin);
    // Moved on before the line is parsed, so that blank and comment lines cannot stall the loop. A
    // last line without a newline sets it to the end of the text.
    begin = newline == std::string_view::npos ? text.size() : newline + 1;
    // The comment is cut off before trimming, and then only the first word counts: "n1 slots=4 #
    // rack" gives "n1". A line with nothing left is skipped, unlike an empty entry in
    // parse_host_list.
    line = trimmed(line.substr(0, line.find('#')));
    const std::string_view host = line.substr(0, line.find_first_of(" \t"));
    if (!host.empty() && !add_host(hosts, host, error)) {
      return std::nullopt;
    }
  }
  if (hosts.empty()) {
    error = "names no host";
    return std::nullopt;
  }
  return hosts;
}

// Expands the text to one count per node, in order: "4(x2),8" for three nodes gives 4, 4, 8. A
// malformed entry, or a total other than `nodes`, gives nullopt.
std::optional<std::vector<int>> cpus_per_node(std::string_view text, std::size_t nodes) {
  std::vector<int> cpus;
  std::size_t begin = 0;
  while (begin <= text.size()) {
    const std::size_t comma = text.find(',', begin);
    const std::string_view entry = text.substr(
        begin, comma == std::string_view::npos ? std::string_view::npos : comma - begin);
    // One past the end stops the loop. After "4," begin equals text.size() instead, so the loop
    // runs once more and refuses the empty entry.
    begin = comma == std::string_view::npos ? text.size() + 1 : comma + 1;
    // "4" or "4(x3)": four CPUs on each of three nodes.
    const std::size_t paren = entry.find("(x");
    const auto count = positive_int(entry.substr(0, paren));
    std::optional<int> times = 1;
    if (paren != std::string_view::npos) {
      if (!entry.ends_with(')')) {
        return std::nullopt;
      }
      // In "4(x3)" paren is 1 and the size 5, so this reads one character from position 3, "3".
      // The check for ')' guarantees three characters from paren on, so the length cannot wrap
      // below zero; "4(x)" gives length 0 and is refused.
      times = positive_int(entry.substr(paren + 2, entry.size() - paren - 3));
    }
    // Checked before the insert, so a huge repeat count is turned down without allocating anything
    // for it.
    if (!count || !times || cpus.size() + static_cast<std::size_t>(*times) > nodes) {
      return std::nullopt;
    }
    cpus.insert(cpus.end(), static_cast<std::size_t>(*times), *count);
  }
  if (cpus.size() != nodes) {
    return std::nullopt;
  }
  return cpus;
}

std::string framed_results(std::string_view node, std::string_view document) {
  std::string text = begin_marker(node);
  text += document;
  // Without this newline the end marker would follow the document's last line directly, and
  // line_starting would pass over it.
  if (!document.ends_with('\n')) {
    text += '\n';
  }
  return text + end_marker(node);
}

namespace {

// Where `marker` first stands at the start of a line of `text`, from `from` on.
std::size_t line_starting(std::string_view text, std::string_view marker, std::size_t from) {
  // A marker quoted in the middle of a line does not count; the search goes on one character
  // later.
  for (std::size_t at = text.find(marker, from); at != std::string_view::npos;
       at = text.find(marker, at + 1)) {
    if (at == 0 || text[at - 1] == '\n') {
      return at;
    }
  }
  return std::string_view::npos;
}

}  // namespace

// Undoes framed_results, ignoring whatever was printed before and after the block. A missing begin
// or end marker gives nullopt, so output cut short is not taken for a document. A newline added by
// framed_results stays in the result.
std::optional<std::string> unframed_results(std::string_view output, std::string_view node) {
  const std::string begin = begin_marker(node);
  const std::size_t at = line_starting(output, begin, 0);
  if (at == std::string_view::npos) {
    return std::nullopt;
  }
  const std::size_t first = at + begin.size();
  const std::size_t last = line_starting(output, end_marker(node), first);
  if (last == std::string_view::npos) {
    return std::nullopt;
  }
  return std::string(output.substr(first, last - first));
}

std::vector<std::string> worker_programs(const std::vector<std::string>& only) {
  std::vector<std::string> programs;
  if (only.empty()) {
    for (const auto& program : suite::kPrograms) {
      programs.emplace_back(program.name);
    }
  } else {
    programs = only;
  }
  // Removed even when `only` names it, so the list is empty when it was the sole program asked
  // for.
  std::erase(programs, std::string(program_name(Program::rank_total)));
  return programs;
}

// Settings left empty, unset, false or zero add no option, so the worker falls back on its own
// defaults for them. The folder, the token, --no-history and --quiet are passed every time.
std::vector<std::string> worker_arguments(const WorkerSettings& settings,
                                          const WorkerPlace& place) {
  std::vector<std::string> argv;
  if (!settings.threads.empty()) {
    argv.insert(argv.end(), {"--threads", counts_text(settings.threads)});
  }
  if (settings.repetitions) {
    argv.insert(argv.end(), {"--repetitions", *settings.repetitions});
  }
  if (!settings.programs.empty()) {
    std::string only;
    for (const auto& program : settings.programs) {
      // The comma goes before each name but the first: "a" and "b" become "a,b".
      only += (only.empty() ? "" : ",") + program;
    }
    argv.insert(argv.end(), {"--only", only});
  }
  if (settings.quick) {
    argv.emplace_back("--quick");
  }
  if (!settings.bin_dir.empty()) {
    argv.insert(argv.end(), {"--bin-dir", settings.bin_dir.string()});
  }
  if (settings.timeout_seconds > 0) {
    argv.insert(argv.end(), {"--timeout", std::to_string(settings.timeout_seconds)});
  }
  for (const auto& [given, word] : {std::pair{settings.no_limits, "--no-limits"},
                                    std::pair{settings.no_pin, "--no-pin"},
                                    std::pair{settings.no_huge_pages, "--no-huge-pages"}}) {
    if (given) {
      argv.emplace_back(word);
    }
  }
  argv.insert(argv.end(), {"--no-history", "--quiet", std::string(kWorkerFolderOption),
                           place.nodes_folder.string(), std::string(kWorkerTokenOption),
                           place.token});
  if (!place.node.empty()) {
    argv.insert(argv.end(), {std::string(kWorkerNameOption), place.node});
  }
  return argv;
}

// `command` goes last, so that the launcher reads the words before it as its own options. `cpus`
// matters to srun alone.
std::vector<std::string> worker_launch(const NodeLauncher& launcher, const std::string& node,
                                       std::optional<int> cpus,
                                       const std::vector<std::string>& command) {
  std::vector<std::string> argv = launcher.prefix;
  if (launcher.kind == NodeLauncherKind::srun) {
    // --exact: the step takes only the CPUs it asks for, so that the steps
    // on the other nodes start beside it instead of waiting for it.
    argv.insert(argv.end(), {"--nodes=1", "--ntasks=1", "--nodelist=" + node, "--exact"});
    if (cpus) {
      argv.push_back(fmt::format("--cpus-per-task={}", *cpus));
    }
  } else {
    // One process, unbound: the worker's own pinning places its teams.
    argv.insert(argv.end(), {"--host", node, "-np", "1", "--bind-to", "none"});
  }
  argv.insert(argv.end(), command.begin(), command.end());
  return argv;
}

// Starts `program` once on each node as a single MPI world: nodes "a" and "b" give a count of 2
// and the list "a,b". Both launchers need the count and the one-per-node rule, or several ranks
// could share a node. srun's -K ends the step when one rank fails.
std::vector<std::string> ring_launch(const NodeLauncher& launcher,
                                     const std::vector<std::string>& nodes,
                                     const std::filesystem::path& program) {
  std::vector<std::string> argv = launcher.prefix;
  std::string list;
  for (const auto& node : nodes) {
    list += (list.empty() ? "" : ",") + node;
  }
  const std::string count = std::to_string(nodes.size());
  if (launcher.kind == NodeLauncherKind::srun) {
    argv.insert(argv.end(), {"--mpi=pmix", "-K", "--nodes=" + count, "--ntasks=" + count,
                             "--ntasks-per-node=1", "--nodelist=" + list, "--exact"});
  } else {
    argv.insert(argv.end(),
                {"--host", list, "-np", count, "--map-by", "ppr:1:node", "--bind-to", "none"});
  }
  argv.push_back(program.string());
  return argv;
}

// Slurm's own name for the node is preferred, as the host name may differ from it; an empty
// variable counts as unset.
std::string this_node_name(const Environment& environment) {
  if (const auto slurm = environment.find("SLURMD_NODENAME");
      slurm != environment.end() && !slurm->second.empty()) {
    return slurm->second;
  }
  // One byte more than the longest name, and zeroed, so the text is terminated.
  char name[HOST_NAME_MAX + 1] = {};
  if (gethostname(name, sizeof name) != 0) {
    return "localhost";
  }
  return name;
}

}  // namespace report
