// bench-report: runs the suite's seven programs, validates what they print
// and reports speed-up, efficiency, scaling, barrier and communication
// figures. Everything but the options lives in report-core.

#include <CLI/CLI.hpp>
#include <fmt/format.h>

#include <algorithm>
#include <cerrno>
#include <charconv>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <optional>
#include <sstream>

#include "child-process.hpp"
#include "report/analysis/repeat.hpp"
#include "report/cli/history_options.hpp"
#include "report/cli/options.hpp"
#include "report/cli/resolve_settings.hpp"
#include "report/cli/streams.hpp"
#include "report/compare/compare.hpp"
#include "report/machine/context.hpp"
#include "report/machine/slurm.hpp"
#include "report/machine/usable_cpus.hpp"
#include "report/records/output_kept.hpp"
#include "report/records/settings.hpp"
#include "report/results/version.hpp"
#include "report/run/driver.hpp"
#include "report/run/each_node.hpp"
#include "report/run/estimate.hpp"
#include "report/run/runner.hpp"
#include "report/run/signals.hpp"

namespace {

// The command line's checks, which run on the option's text before CLI11
// converts it, so that a non-number is called one and a list is read
// entry by entry. A number passes on in plain digits, which is all CLI11's
// conversion takes: "+5" or "4.0" as 5 and 4.
CLI::Validator count_check(long long low, long long high) {
  // CLI11 takes an empty return value as acceptance and any other text as the error message. The
  // lambda gets the argument by reference, but CLI11 keeps a rewrite of it just when the validator
  // is attached with transform(); check() works on a copy and drops it. An option that relies on
  // the plain digits must therefore use transform().
  return CLI::Validator(
      [low, high](std::string& text) {
        std::string error;
        const auto count = report::parse_count(text, low, high, error);
        if (count) {
          text = std::to_string(*count);
        }
        // Returned for good and bad input alike, so this relies on parse_count leaving the message
        // empty when it gives a count.
        return error;
      },
      fmt::format("{}..{}", low, high));
}

// Attached with check(), so the list's text stays as typed. command_line_of parses it a second
// time through count_list, and both readings have to use the same limits, or a list accepted here
// could come out empty there.
CLI::Validator count_list_check(int low, int high) {
  return CLI::Validator(
      [low, high](std::string& text) {
        std::string error;
        return report::parse_count_list(text, low, high, error) ? std::string() : error;
      },
      fmt::format("LIST of {}..{}", low, high));
}

// The caller gives the upper limit alone; the lower one is parse_percentage's to set. As in
// count_check, the rewritten number reaches CLI11's conversion just through transform().
CLI::Validator percentage_check(double high) {
  return CLI::Validator(
      [high](std::string& text) {
        std::string error;
        const auto percent = report::parse_percentage(text, high, error);
        if (percent) {
          text = fmt::format("{}", *percent);
        }
        return error;
      },
      "PCT");
}

// A decimal option: "nan" or "inf" would pass every comparison with its
// limits and switch its gate off.
CLI::Validator decimal_check(double low, double high) {
  return CLI::Validator(
      [low, high](std::string& text) {
        std::string error;
        const auto value = report::parse_decimal(text, low, high, error);
        if (value) {
          // With "{}", fmt prints the shortest digits that read back as the same floating-point
          // value, so the detour through text loses no precision before CLI11 converts it.
          text = fmt::format("{}", *value);
        }
        return error;
      },
      fmt::format("{}..{}", low, high));
}

// More cores of other load than any machine has cannot be a threshold.
constexpr double kLargestThresholdCores = 1e6;

// A path, refused only when no system call would take it; every other
// fault is the system's to name when the path is used.
CLI::Validator path_check() {
  return CLI::Validator([](std::string& text) { return report::path_fault(text); }, "PATH");
}

// One of `names`, which the message lists.
CLI::Validator member_check(std::vector<std::string> names, const char* what) {
  // The list for the message is built first, because the capture below moves `names` away. Names
  // "a" and "b" give "a, b". `what` is kept as a bare pointer for as long as the validator lives,
  // so callers pass a string literal.
  std::string allowed;
  for (const auto& name : names) {
    allowed += (allowed.empty() ? "" : ", ") + name;
  }
  return CLI::Validator(
      [names = std::move(names), allowed, what](std::string& text) -> std::string {
        // The match is exact, upper and lower case included. For --only the delimiter has split
        // the list before this runs, so each name is tested by itself and the message quotes the
        // one at fault.
        if (std::ranges::find(names, text) != names.end()) {
          return "";
        }
        return fmt::format("{} is not {}; allowed: {}", report::quoted_input(text), what,
                           allowed);
      },
      "NAME");
}

// Second reading of a list that count_list_check has already accepted, so the message has nobody
// to go to. Text that does not parse gives an empty list, which CommandLine takes as an option
// that was not given.
std::vector<int> count_list(const std::string& text, int low, int high) {
  std::string ignored;
  return report::parse_count_list(text, low, high, ignored).value_or(std::vector<int>{});
}

// The largest team and world the options take: a team far past any
// machine's cores, a world below the one at which rank-total's total would
// leave a long long.
constexpr int kLargestTeam = suite::kLargestTeam;
constexpr int kLargestWorld = 2147;
// A run's files hold the output it keeps: a TiB of it is past any use.
constexpr int kLargestKeptOutputMib = 1 << 20;
// No measurement's repetitions go on for more than an hour.
constexpr int kLongestRepetitionBudgetSeconds = 3600;

// Shown by --help as the footer of the main command. The numbers in it are typed by hand, the 5
// repetitions and the 1s to 168h among them, so a change of a default, a limit or an exit status
// in the code has to be repeated here.
constexpr const char* kExamples = R"(Examples:
  bench-report                                  every program, default counts, 5 repetitions
  bench-report --quick                          one repetition of a few counts
  bench-report --threads 1,2,8 --ranks 1,4 -r 3
  bench-report -r auto --target-width 5         repeat each until its median is known to +-5 %
  bench-report --only omp-sum,sweep-fixed --out /tmp/results
  bench-report --launcher 'srun --mpi=pmix'     rank-total through srun ("-n P" is appended)
  bench-report --launcher 'mpirun --hostfile H -np {ranks}'
  bench-report --no-limits                      without the machine-limit probes
  bench-report --dry-run                        the plan and its estimated wall time only
  bench-report --budget 10m                     repetitions and sweep-grow's team to fit 10 min
  bench-report compare OLD NEW                  medians, ratios and significance of two runs
  bench-report compare OLD NEW --fail-on-regression 10
  bench-report history --host H --program omp-sum   the recorded runs' trend, oldest first
  bench-report history import bench-results/*       record older run folders in the history

Inside a Slurm job (SLURM_JOB_ID set) the defaults come from the allocation:
worlds up to SLURM_NTASKS through 'srun --mpi=pmix -K', teams up to
SLURM_CPUS_PER_TASK (SLURM_CPUS_ON_NODE for a job of one task); the job's id,
partition, nodes and CPUs go into the report.

Before the first step it prints its plan on standard error: the runs, the
values each fills and the estimated wall time, from a fill rate measured
here in under a tenth of a second.
Writes <out>/<date-time>/results.json, results.csv, report.md, report.html
(the same report as one page with its plots inline) and the plots (SVG,
PNG, their data and gnuplot scripts), and records the run in
<out>/history.sqlite (see --history, --no-history and 'bench-report history').
Exit status: 0 when every run ran and everything validates, 1 when not,
3 with --require-quiet when the timing verdict is not clean (other processes
disturbed the measurements or the rounds drifted), 128 + signal when
interrupted (the report of what was measured is written), 2 for a --budget
that is not a duration from 1s to 168h, a --launcher that cannot be run or a
report that could not be written to standard output (a full disk, a closed
pipe: the files are still written).
)";

// The command line as CLI11 fills it in, before any default is decided.
struct Parsed {
  // CLI11 writes straight into most of these fields. threads, ranks, repetitions and launcher are
  // the exceptions: they stay unset here and are filled by command_line_of from the texts below.
  report::CommandLine line;
  report::OutputOptions output;
  std::string threads_text;
  std::string ranks_text;
  // Starts at the default so that the help can show it. The text therefore cannot tell whether -r
  // was given; the count() of the option below does.
  std::string repetitions_text = std::to_string(report::Settings{}.repetitions);
  // The App owns its options and subcommands. This pointer and the others like it are borrowed,
  // and serve to ask after the parse whether something was given.
  CLI::Option* repetitions = nullptr;
  std::string launcher;
  CLI::Option* launcher_option = nullptr;
  std::string out_dir = report::OutputOptions{}.root.string();
  CLI::App* compare = nullptr;
  std::string old_run;
  std::string new_run;
  // Stays nullopt without --fail-on-regression, which keeps "no limit asked for" apart from a
  // limit of 0 percent.
  std::optional<double> fail_on_regression;
  std::string baseline;                 // --baseline history: NEW against its host's history
  std::string compare_history;          // --history of compare --baseline history
  std::string compare_out = report::OutputOptions{}.root.string();
  report::RunHistoryOptions history;
  report::HistoryCommand history_command;
  // --each-node and where: the allocation's nodes, or --hosts/--hostfile.
  bool each_node = false;
  std::string hosts;
  CLI::Option* hosts_option = nullptr;
  std::string host_file;
  CLI::Option* host_file_option = nullptr;
  CLI::Option* ranks_option = nullptr;
  // A node's worker, started by an --each-node run.
  report::WorkerPlace worker;
};

// What is measured and how often: the team and world sizes, the
// repetitions and -r auto's rule.
void add_count_options(CLI::App& app, Parsed& p) {
  // check() and not transform(), since the field holds the whole list as text and its conversion
  // to numbers comes later, in command_line_of.
  app.add_option("--threads", p.threads_text,
                 "Team sizes of omp-sum and sync-visibility; the largest is the sweeps' maximum "
                 "(default 1,2,4,... and the cores this process may run on; in a Slurm job, "
                 "its CPUs per task, or its CPUs on this node when it has one task)")
      ->check(count_list_check(1, kLargestTeam));
  p.ranks_option = app.add_option("--ranks", p.ranks_text,
                 "World sizes of rank-total (default 1,2,4,... and the cores this process may "
                 "run on; in a Slurm job, and with --quick too, 1,2,4,... and its tasks)")
      ->check(count_list_check(1, kLargestWorld));
  // A count read as every other count is, or the word auto.
  const CLI::Validator count_or_auto(
      [](std::string& text) -> std::string {
        std::string error;
        // The word passes through unchanged, so the field ends up holding either "auto" or the
        // plain digits of a count from 1 to 1000, and resolve_settings has no other spelling to
        // deal with.
        if (text == "auto") {
          return "";
        }
        if (const auto count = report::parse_count(text, 1, 1000, error, "auto")) {
          text = std::to_string(*count);
        }
        return error;
      },
      "N|auto");
  p.repetitions =
      app.add_option("-r,--repetitions", p.repetitions_text,
                     "Runs of every measurement; auto: from 5, until the median's 95 % interval "
                     "is within --target-width or the budget (--max-repetitions, "
                     "--repetition-budget) is spent")
          ->capture_default_str()
          ->transform(count_or_auto);
  // In percent, as CommandLine holds it. AutoRepetitions keeps the width as a fraction, so the
  // default shown is that fraction times 100: 0.05 would appear as 5.
  app.add_option("--target-width", p.line.target_percent,
                 "With -r auto: the half-width of the median's interval to reach, in percent of "
                 "the median")
      ->capture_default_str()
      ->transform(decimal_check(0.01, 100.0));
  // The lower limit is the count that -r auto begins with, since a maximum below it could not be
  // kept. With the 5 that the help of -r names, 4 is refused and 5 means no further rounds.
  app.add_option("--max-repetitions", p.line.max_repetitions,
                 "With -r auto: at most this many runs of a measurement")
      ->capture_default_str()
      ->transform(count_check(report::AutoRepetitions{}.start, 1000));
  app.add_option("--repetition-budget", p.line.repetition_budget_seconds,
                 "With -r auto: no more runs of a measurement once its runs took this many "
                 "seconds")
      ->capture_default_str()
      ->transform(count_check(1, kLongestRepetitionBudgetSeconds));
}

// Which programs, where they are, how they run and where the results go.
void add_run_options(CLI::App& app, Parsed& p) {
  // Taken from the suite's own table, so a program added there is accepted by --only and listed in
  // its error message without a change here.
  std::vector<std::string> names;
  for (const auto& program : suite::kPrograms) {
    names.emplace_back(program.name);
  }
  app.add_option("--only", p.line.only, "Programs to run, e.g. omp-sum,sweep-fixed")
      ->delimiter(',')
      ->check(member_check(names, "a program"));
  app.add_flag("--quick", p.line.quick,
               "One repetition at thread counts 1 and the cores, worlds of 1 and 2, sweep-grow "
               "to at most 4 threads (explicit options win)");
  app.add_option("-o,--out", p.out_dir, "Folder for the time-stamped result folders")
      ->capture_default_str()
      ->check(CLI::Validator(
          [](std::string& text) { return report::out_root_fault(text); }, "DIR"));
  app.add_option("--bin-dir", p.line.bin_dir,
                 "Where the programs are: <dir>/<family>/<program> or <dir>/<program> "
                 "(default: this executable's folder, or its build tree when it runs from one)")
      ->check(path_check());
  // Stored as one text without a validator; words_of splits it later. An empty text still counts
  // as given, which lets the later steps tell it from a missing --launcher and refuse it.
  p.launcher_option =
      app.add_option("--launcher", p.launcher,
                     "MPI launcher for rank-total, split into words; \"-n P\" is appended unless "
                     "a word is {ranks} (default: mpirun -np P --tag-output, --oversubscribe "
                     "above the cores; in a Slurm job, srun --mpi=pmix -K)");
  // The cost grows with the square of the team: 4 threads fill 4*5/2 = 10 times 10^7 values, while
  // the limit of 214 fills 214*215/2 = 23005 times 10^7.
  app.add_option("--grow-max", p.line.grow_max,
                              "Largest team of sweep-grow, whose run fills max(max+1)/2 x 10^7 "
                              "values (default: the cores, at most the largest --threads)")
                   ->transform(count_check(1, 214));
  app.add_option("--timeout", p.line.timeout_seconds, "Seconds before a child is killed")
      ->transform(count_check(1, report::kLongestDurationSeconds))
      ->capture_default_str();
  // The sizes in the help come from the constants, with >> 20 turning bytes into MiB, so the text
  // follows when they change. The largest value accepted, 2^20 MiB, is 2^40 bytes: more than a
  // 32-bit int holds, so the conversion back to bytes needs 64-bit arithmetic.
  app.add_option("--keep-output", p.line.keep_output_mib,
                 fmt::format("MiB of the children's captured output kept in all (default "
                             "{}), in results.json and the journal (a stream of a child is cut "
                             "at {} MiB, which ends the child); the first {} failed runs keep "
                             "theirs whole, later ones the first {} bytes of each stream; what "
                             "is cut is counted there and on the report",
                             report::kDefaultOutputAllowanceBytes >> 20,
                             ChildRequest{}.output_limit_bytes >> 20, report::kFailuresKeptWhole,
                             report::kExcerptBytes))
      ->option_text("MIB")
      ->transform(count_check(0, kLargestKeptOutputMib));
  app.add_flag("--no-pin", p.line.no_pin, "Leave threads unpinned (default OMP_PROC_BIND=close, "
                                   "OMP_PLACES=cores)");
  app.add_flag("--no-huge-pages", p.line.no_huge_pages,
               "Leave malloc on 4 KiB pages (default GLIBC_TUNABLES=glibc.malloc.hugetlb=1 for "
               "the programs, added to an inherited GLIBC_TUNABLES)");
  // No validator here: the text goes on as typed, and resolve_settings reports a duration it
  // cannot read through its error field. main then ends with 2, the status the help promises for
  // it, and not with one of CLI11's own codes.
  app.add_option("--budget", p.line.budget,
                 "Wall time to fit, e.g. 90s, 10m, 1.5h: chooses the repetitions (at most -r) "
                 "and sweep-grow's largest team (at most --grow-max) and says what it chose; "
                 "with -r auto no round starts that would pass it")
      ->option_text("DURATION");
  app.add_flag("--dry-run", p.output.dry_run,
               "Print the plan and its estimated wall time on standard output; run and write "
               "nothing");
  app.add_flag("-q,--quiet", p.output.quiet, "No plan and no progress on standard error");
  app.add_flag("--no-limits", p.line.no_limits,
               "Do not run the machine-limit probes bench-limits and limits-pingpong");

  app.add_option("--disturbed-threshold", p.line.disturbed_threshold_cores,
                 "Cores of CPU time that other processes may use beside a run before it is "
                 "marked disturbed")
      ->capture_default_str()
      ->transform(decimal_check(0.0, kLargestThresholdCores));
  app.add_flag("--require-quiet", p.line.require_quiet,
               "Exit with 3 when the timing verdict is not clean (a run was disturbed)");
}

// Every node at once: where, and the worker's own options, which only an
// --each-node run passes (no group: not in --help).
void add_each_node_options(CLI::App& app, Parsed& p) {
  // None of the rules between this and the other options is declared to CLI11. each_node_refusal
  // checks them after the parse, because one depends on the environment (whether a Slurm job is
  // running) and another on what is left of --only.
  app.add_flag("--each-node", p.each_node,
               "Run the single-node part of the suite (all but rank-total) on every node at "
               "once and report which node is slower than its class: the nodes of the Slurm "
               "allocation through srun, or those of --hosts/--hostfile through mpirun "
               "(--launcher gives mpirun's words)");
  p.hosts_option = app.add_option("--hosts", p.hosts,
                                  "With --each-node: the hosts, separated by commas");
  p.host_file_option =
      app.add_option("--hostfile", p.host_file,
                     "With --each-node: the hosts, in Open MPI's host file format (\"h1 slots=4\")")
          ->check(path_check());
  // An empty group name hides an option from CLI11's help while it still parses. Of the three, the
  // folder is the one that counts as the switch: when it is not empty, main runs as a node's
  // worker.
  app.add_option(std::string(report::kWorkerFolderOption), p.worker.nodes_folder)
      ->group("");
  app.add_option(std::string(report::kWorkerTokenOption), p.worker.token)->group("");
  app.add_option(std::string(report::kWorkerNameOption), p.worker.node)->group("");
}

void add_compare(CLI::App& app, Parsed& p) {
  // Subcommands are optional to CLI11 unless required, so a command line without one parses too,
  // and main takes that as the request to run the suite.
  p.compare = app.add_subcommand(
      "compare", "Compares two runs, or a run with its host's history: per measurement the "
                 "medians, their ratio and whether the difference stands out of the noise");
  // Neither OLD nor NEW is marked required, because how many runs are needed depends on
  // --baseline. The callback below settles that once all options of the subcommand are known.
  p.compare->add_option("OLD", p.old_run,
                        "The earlier run: its folder or its results.json (with --baseline "
                        "history: the run to set against the history)")
      ->check(path_check());
  p.compare->add_option("NEW", p.new_run, "The later run: its folder or its results.json")
      ->check(path_check());
  CLI::Option* baseline =
      p.compare
          ->add_option("--baseline", p.baseline,
                       "history: set one run against the complete, validated runs of its host "
                       "in the history instead of against another run")
          ->check(member_check({"history"}, "a baseline"));
  // needs() makes CLI11 refuse --history without --baseline, where it would have no effect. The
  // pointer is kept so that --out can exclude it.
  CLI::Option* history =
      p.compare->add_option("--history", p.compare_history,
                            "With --baseline history: the history database (default: "
                            "history.sqlite in the --out folder)")
          ->option_text("PATH")
          ->needs(baseline);
  // Either the database itself or the folder that holds it may be named, not both. The default
  // shown for the folder does not count as given, so --history alone does not trip the exclusion.
  // The value has a field of its own, apart from the --out of a run.
  p.compare->add_option("-o,--out", p.compare_out,
                        "With --baseline history: the folder of the run folders, as the run's "
                        "--out, whose history.sqlite is read")
      ->capture_default_str()
      ->check(CLI::Validator([](std::string& text) { return report::out_root_fault(text); },
                             "DIR"))
      ->needs(baseline)
      ->excludes(history);
  p.compare->add_option("--fail-on-regression", p.fail_on_regression,
                      "Exit with 1 when a measurement got slower by more than PCT percent, "
                      "beyond the noise")
      ->option_text("PCT")
      ->transform(percentage_check(report::kLargestRegressionMargin));
  // Two runs, or one with --baseline history.
  p.compare->final_callback([&p] {
    // Positionals fill in order, so a non-empty NEW means that two runs were named, one more than
    // a comparison with the history can use.
    if (!p.baseline.empty() && !p.new_run.empty()) {
      throw CLI::ValidationError("NEW", "--baseline history takes one run: the one to set "
                                        "against the history");
    }
    // Without --baseline both runs are needed. OLD is tested first, so a bare "compare" complains
    // about OLD and "compare A" about NEW. The pairs hold pointers, which avoids copying the
    // texts.
    for (const auto& [name, run] : {std::pair{"OLD", &p.old_run}, std::pair{"NEW", &p.new_run}}) {
      if (p.baseline.empty() && run->empty()) {
        throw CLI::RequiredError(name);
      }
    }
    if (p.old_run.empty()) {
      throw CLI::RequiredError("NEW");
    }
  });
  p.compare->footer("Exit status: 0; 1 with --fail-on-regression when a measurement regressed; "
                  "2 when a run or the history cannot be read or standard output cannot be "
                  "written. A host the history has no run of is said in one line, with 0.");
}

// The options as given, for resolve_settings: a list or text that was not
// given stays empty.
report::CommandLine command_line_of(const Parsed& p) {
  // Starts from the copy that CLI11 has filled and adds the four fields it could not set by
  // itself. p stays as parsed, so the option counts can still be asked for later.
  report::CommandLine line = p.line;
  // The limits have to equal those given to count_list_check for the same option; the same holds
  // for --ranks on the next line.
  line.threads = count_list(p.threads_text, 1, kLargestTeam);
  line.ranks = count_list(p.ranks_text, 1, kLargestWorld);
  // Asks whether the option was given, not whether its value differs from the default. "-r 5"
  // equals the default and must still be passed on, because an explicit option wins over --quick
  // while a default does not.
  if (p.repetitions->count() > 0) {
    line.repetitions = p.repetitions_text;
  }
  // A launcher given as an empty text becomes an engaged optional holding "", unlike a missing
  // one, which stays nullopt and leads to the default.
  if (p.launcher_option->count() > 0) {
    line.launcher = p.launcher;
  }
  return line;
}

// Why the --each-node options cannot run together, or "".
std::string each_node_refusal(const Parsed& p, bool in_allocation) {
  // Both options are judged by their count, so an empty --hosts is still a host list that was
  // given and does not fall back to the allocation.
  const bool hosts_given = p.hosts_option->count() > 0 || p.host_file_option->count() > 0;
  if (!p.each_node) {
    return hosts_given ? "--hosts and --hostfile name the nodes of --each-node; add it or leave "
                         "them out"
                       : "";
  }
  if (p.hosts_option->count() > 0 && p.host_file_option->count() > 0) {
    return "--each-node takes --hosts or --hostfile, not both";
  }
  // The last two sources of nodes are exhausted here. each_node_hosts relies on this test: when it
  // reaches scontrol, a Slurm job is known to exist.
  if (!hosts_given && !in_allocation) {
    return "--each-node outside a Slurm allocation needs the nodes: give --hosts LIST or "
           "--hostfile FILE, or run it inside salloc or sbatch";
  }
  if (p.ranks_option->count() > 0) {
    return "--ranks sizes rank-total, which --each-node does not run (its worlds span nodes)";
  }
  if (p.output.dry_run) {
    return "--dry-run plans one node's run: run it without --each-node on a node";
  }
  // An --only naming just rank-total ends here. A missing --only passes through the same call as
  // an empty list, so worker_programs has to answer an empty list with programs, or a plain
  // --each-node would be refused.
  if (report::worker_programs(p.line.only).empty()) {
    return "--each-node runs every program but rank-total; --only leaves it nothing to run";
  }
  return "";
}

// The nodes to run on: --hosts, --hostfile, or the allocation's node list
// as scontrol expands it. Empty, with the reason, when there are none.
std::vector<std::string> each_node_hosts(const Parsed& p, const report::Environment& environment,
                                         std::string& error) {
  std::optional<std::vector<std::string>> hosts;
  if (p.hosts_option->count() > 0) {
    hosts = report::parse_host_list(p.hosts, error);
    // The parser's message does not name the option, so it is put in front, and just when there is
    // a message: a non-empty error must go on meaning failure.
    error = error.empty() ? error : "--hosts " + error;
  } else if (p.host_file_option->count() > 0) {
    std::ifstream in(p.host_file);
    std::stringstream text;
    text << in.rdbuf();
    // Tests the opening of the file. Copying from its buffer changes the state of `text`, not of
    // `in`, so an empty file passes here and is left for parse_host_file to judge. errno is still
    // that of the failed open.
    if (!in) {
      error = fmt::format("--hostfile {}: {}", report::quoted_input(p.host_file),
                          std::strerror(errno));
      return {};
    }
    hosts = report::parse_host_file(text.str(), error);
    error = error.empty() ? error
                          : fmt::format("--hostfile {} {}", report::quoted_input(p.host_file), error);
  } else {
    const auto job = report::slurm_job_of(environment);
    ChildRequest request;
    // Slurm gives the nodes in a compressed form such as n[1-3], which scontrol prints as one name
    // per line. The empty alternative is there for the optional: each_node_refusal lets this
    // branch be reached just inside an allocation.
    request.argv = {"scontrol", "show", "hostnames", job ? job->node_list : ""};
    // Bounds the wait, so that a Slurm controller that does not answer cannot hold up the start
    // for good.
    request.timeout = std::chrono::seconds(30);
    const ChildResult listed = run_child(request);
    std::vector<std::string> nodes;
    for (const auto& line : split_lines(listed.out)) {
      // An empty line would otherwise become a host without a name and raise the number of nodes.
      if (!line.empty()) {
        nodes.push_back(line);
      }
    }
    // A scontrol that ends well but prints no name is refused too, since a run needs at least one
    // node.
    if (!listed.succeeded() || nodes.empty()) {
      error = fmt::format("--each-node: cannot list the allocation's nodes with scontrol show "
                          "hostnames: {} {}",
                          describe_end(listed), listed.err);
      return {};
    }
    hosts = nodes;
  }
  // A parser that gave no list becomes an empty one here, which the caller takes as failure and
  // answers by printing the error.
  return hosts.value_or(std::vector<std::string>{});
}

// bench-report --each-node, from the options and their defaults.
int run_each_node_command(const Parsed& p, const report::CommandLine& line,
                          const report::ResolvedSettings& resolved) {
  const report::Environment environment = report::current_environment();
  std::string error;
  report::EachNodeRun run;
  run.nodes = each_node_hosts(p, environment, error);
  if (run.nodes.empty()) {
    std::fprintf(stderr, "bench-report: %s\n", error.c_str());
    return 2;
  }
  // True when the nodes came from the allocation, the one source left once neither host option was
  // given.
  const bool through_srun = p.hosts_option->count() == 0 && p.host_file_option->count() == 0;
  run.launcher.kind =
      through_srun ? report::NodeLauncherKind::srun : report::NodeLauncherKind::mpirun;
  // --launcher replaces the words but not the kind, which follows from where the nodes came from.
  // Inside an allocation without a host option, the words given are therefore used as an srun.
  run.launcher.prefix = line.launcher ? report::words_of(*line.launcher)
                                      : std::vector<std::string>{through_srun ? "srun" : "mpirun"};
  // Reached by a --launcher of nothing but blanks, which splits into no words.
  if (run.launcher.prefix.empty()) {
    std::fprintf(stderr, "bench-report: --launcher is empty; give the launcher's words\n");
    return 2;
  }
  if (through_srun) {
    // Slurm writes this compressed: "72(x2),36" stands for 72, 72 and 36 CPUs on three nodes,
    // which is why the number of nodes is passed along. If the variable is missing or does not
    // parse, or the nodes came from a host option, run.cpus stays empty.
    const auto cpus = environment.find("SLURM_JOB_CPUS_PER_NODE");
    if (cpus != environment.end()) {
      for (const int count :
           report::cpus_per_node(cpus->second, run.nodes.size()).value_or(std::vector<int>{})) {
        run.cpus.emplace_back(count);
      }
    }
  }
  std::error_code code;
  // On Linux this link names the running executable itself, whatever argv[0] or PATH say.
  run.bench_report = std::filesystem::read_symlink("/proc/self/exe", code);
  // The worker gets the options as given, not the resolved ones. A list that was left out stays
  // empty and is not replaced by the default worked out from the cores of this node, which the
  // others need not share.
  run.worker.threads = line.threads;
  run.worker.repetitions = line.repetitions;
  // main has already narrowed line.only in the same way, so worker_programs is applied to its own
  // result here and must leave that unchanged.
  run.worker.programs = report::worker_programs(line.only);
  run.worker.quick = line.quick;
  if (!line.bin_dir.empty()) {
    // A relative folder is resolved against the working directory of this process, so that the
    // path no longer depends on where a worker is started.
    run.worker.bin_dir = std::filesystem::absolute(line.bin_dir, code);
  }
  run.worker.timeout_seconds = line.timeout_seconds;
  run.worker.no_limits = line.no_limits;
  run.worker.no_pin = line.no_pin;
  run.worker.no_huge_pages = line.no_huge_pages;
  // Here the resolved settings do count: the plan and its estimate on this node, together with the
  // number of steps and the timeout, give the limit on how long a worker may take.
  const std::vector<report::Step> steps = report::plan_steps(resolved.settings);
  run.worker_bound =
      report::worker_bound(report::estimate_plan(steps, resolved.cost).seconds, steps.size(),
                           resolved.settings.timeout);
  if (!line.no_limits) {
    const std::filesystem::path bin =
        line.bin_dir.empty() ? report::default_bin_dir() : run.worker.bin_dir;
    // The same two layouts that --bin-dir describes, with the family's folder tried first. If
    // neither holds the program, the path directly in the folder is kept without a test. With
    // --no-limits ring_program stays empty.
    run.ring_program = std::filesystem::exists(bin / "limits" / report::kRingProgram)
                           ? bin / "limits" / report::kRingProgram
                           : bin / report::kRingProgram;
    run.quick_ring = line.quick;
  }
  run.root = p.out_dir;
  run.quiet = p.output.quiet;
  run.history = report::history_of(p.history, p.out_dir);
  report::install_stop_handlers();
  return report::run_each_node(run, stdout, stderr);
}

}  // namespace

int main(int argc, char** argv) {
  // Has to come before anything that opens a file, which could otherwise be given descriptor 0, 1
  // or 2. The answer must be kept, because from here on writes to standard output succeed, into
  // /dev/null, and no later check of a write could notice that nobody reads them.
  const bool output_closed = report::open_closed_standard_streams();
  // Declared before the App, which keeps references to these fields and is thus destroyed first.
  // It must not be moved or copied from under those references before the parse.
  Parsed p;
  CLI::App app{"Runs the parallel benchmark suite, validates its output and reports "
               "speed-up, efficiency and scaling."};
  app.footer(kExamples);
  app.set_version_flag("--version", std::string(report::tool_version()),
                       "Print bench-report's version and exit");
  add_count_options(app, p);
  add_run_options(app, p);
  add_each_node_options(app, p);
  add_compare(app, p);
  report::add_run_history_options(app, p.history);
  report::add_history_command(app, p.history_command);
  // The macro returns from main by itself, both after a command line that does not parse and after
  // --help or --version. Below it the options have passed their checks.
  CLI11_PARSE(app, argc, argv);
  // An App converts to true when it was named on the command line. Both subcommands are handled
  // before the run's own options are looked at, so they measure nothing.
  if (*p.history_command.command) {
    return report::run_history_command(p.history_command, output_closed, stdout, stderr);
  }
  if (*p.compare) {
    const int status =
        p.baseline.empty()
            ? report::run_compare(p.old_run, p.new_run, p.fail_on_regression, stdout, stderr)
            : report::run_compare_with_history(
                  p.old_run, report::history_path_of(p.compare_history, p.compare_out),
                  p.fail_on_regression, stdout, stderr);
    // Takes precedence over the status of the comparison: even a regression, which would give 1,
    // ends with 2 here, because the reader never saw the figures behind it.
    if (output_closed) {
      std::fprintf(stderr, "bench-report compare: standard output is closed: the comparison "
                           "reached no reader\n");
      return 2;
    }
    return status;
  }

  report::CommandLine line = command_line_of(p);
  const bool in_allocation = report::slurm_job_of(report::current_environment()).has_value();
  // Asked before the calibration below, so that options which cannot run together are refused
  // without measuring first.
  if (const std::string refusal = each_node_refusal(p, in_allocation); !refusal.empty()) {
    std::fprintf(stderr, "bench-report: %s\n", refusal.c_str());
    return 2;
  }
  if (p.each_node) {
    // The parent plans a worker's run to bound it: the same programs.
    line.only = report::worker_programs(line.only);
  }
  // Filled by position, so the order must stay that of MachineFacts: cores, folder, fill rate. The
  // rate is measured with huge pages on or off as the run will have them; otherwise the estimate
  // and --budget would scale by the cost of another memory setting.
  const report::MachineFacts machine{
      report::usable_cores(report::read_topology().cores, report::read_cpu_limits()),
      report::default_bin_dir(), report::calibrate_seconds_per_value(!line.no_huge_pages)};
  const report::ResolvedSettings resolved =
      report::resolve_settings(line, report::current_environment(), machine);
  if (!resolved.error.empty()) {
    std::fprintf(stderr, "bench-report: %s\n", resolved.error.c_str());
    return 2;
  }
  // Leaves before the output options are completed. What follows serves a run on this node, be it
  // the user's own or that of a worker.
  if (p.each_node) {
    return run_each_node_command(p, line, resolved);
  }
  // The parse has set just some of these fields, such as dry_run and quiet; the rest come from the
  // resolved settings, the --out folder and the state of standard output found at the start.
  report::OutputOptions output = p.output;
  output.cost = resolved.cost;
  output.budget_choice = resolved.budget_choice;
  output.root = p.out_dir;
  output.output_closed = output_closed;
  output.history = report::history_of(p.history, p.out_dir);

  // Before the first child: ranks orphaned by a launcher that was killed
  // from outside come back here, and run_child ends them.
  if (!become_child_subreaper()) {
    // A warning and no more: the measurements do not depend on it, just the cleaning up after a
    // launcher that was killed, so the run goes on.
    std::fprintf(stderr,
                 "bench-report: cannot become a child subreaper (%s): the ranks of a launcher "
                 "killed from outside may outlive the run\n",
                 std::strerror(errno));
  }
  report::install_stop_handlers();
  // A worker has been through the same parse and the same defaults as any run, on its own node. It
  // parts from a plain run here, where its results go by way of the folder that the parent named.
  if (!p.worker.nodes_folder.empty()) {
    return report::run_node_worker(
        resolved.settings, output, p.worker,
        p.worker.node.empty() ? report::this_node_name(report::current_environment())
                              : p.worker.node,
        stdout, stderr);
  }
  return report::run_bench_report(resolved.settings, output, stdout, stderr);
}
