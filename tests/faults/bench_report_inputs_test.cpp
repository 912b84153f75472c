// bench-report against what it is handed: option values that are no
// numbers or no folders, an environment and a CPU mask that would shrink
// its teams, stop signals at any point of a run (a child, gnuplot) and from
// anywhere (another process, Ctrl-C, the child itself), and a
// run folder swapped for a symbolic link while it runs. One stand-in or
// input per row, with what bench-report must make of it.

#include <gtest/gtest.h>
#include <sched.h>
#include <signal.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <map>
#include <string>
#include <thread>
#include <vector>

#include <nlohmann/json.hpp>

#include "child-process.hpp"
#include "csv_table.hpp"
#include "program_output.hpp"

namespace {

namespace fs = std::filesystem;
using json = nlohmann::json;

constexpr const char* kSeqSumLine = "Sequential sum: 50001084.285723, Time: 0.096753 seconds";
constexpr const char* kOmpSumLine = "Parallel sum: 50001084.285745, Time: 0.050537 seconds";

// CLI11's exit status for a value its check refused.
constexpr int kValidationStatus = 105;

struct Invocation {
  std::vector<std::string> prefix;  // e.g. taskset and its CPU list
  std::vector<std::string> arguments;
  std::map<std::string, std::string> env;
};

ChildResult run_bench_report(const Invocation& call) {
  ChildRequest request;
  request.argv = call.prefix;
  for (const std::string word : {BENCH_REPORT_PATH, "--quiet", "--no-pin", "--no-limits"}) {
    request.argv.push_back(word);
  }
  request.argv.insert(request.argv.end(), call.arguments.begin(), call.arguments.end());
  request.set_env = call.env;
  request.unset_env = {"OMP_THREAD_LIMIT", "KMP_ALL_THREADS"};
  for (const auto& [name, value] : call.env) {
    std::erase(request.unset_env, name);
  }
  request.timeout = std::chrono::minutes(2);
  return run_child(request);
}

// Every entry under `root`: the run folder and whatever was put beside it.
std::vector<fs::path> folders_in(const fs::path& root) {
  std::vector<fs::path> folders;
  std::error_code error;
  for (const auto& entry : fs::directory_iterator(root, error)) folders.push_back(entry.path());
  return folders;
}

// Puts the scratch folder's path where a row's text says "@".
std::string placed(std::string text, const fs::path& scratch) {
  for (auto at = text.find('@'); at != std::string::npos; at = text.find('@')) {
    text.replace(at, 1, scratch.string());
  }
  return text;
}

// ---- Option values ----------------------------------------------------------

// The status of a value that resolving the settings refused (--budget,
// --launcher), past CLI11's checks.
constexpr int kSettingsStatus = 2;

// What CLI11 prints under the line of a value its check refused.
constexpr const char* kHelpHint = "Run with --help for more information.";

// Whatever was given, a message quotes no more than this of it and stays
// near 200 bytes: a cut value and --only's list of programs reach 210.
constexpr std::size_t kLongestMessage = 220;

struct OptionError {
  const char* name;
  std::vector<std::string> arguments;  // "@" is the scratch folder
  std::string message;                 // the one line on standard error
  int status = kValidationStatus;
};

const std::string kThreadsAllowed = "allowed: whole numbers from 1 to 4096, separated by commas";
const std::string kLong(100000, 'x');
const std::string kLongShown = std::string(60, 'x') + "...' (100000 characters)";

const OptionError kOptionErrors[] = {
    {"threads_letters", {"--threads", "abc"},
     "--threads: 'abc' is not a number; " + kThreadsAllowed},
    {"threads_hexadecimal", {"--threads", "0x2"},
     "--threads: '0x2' is not written in plain digits; " + kThreadsAllowed},
    {"threads_empty_entry", {"--threads", "1,,2"},
     "--threads: '1,,2' has an empty entry; " + kThreadsAllowed},
    // A negative number is a number: below the range, not "not a number".
    {"threads_negative", {"--threads", "-5"}, "--threads: -5 is outside 1 to 4096"},
    {"ranks_out_of_range", {"--ranks", "1,3000"},
     "--ranks: 3000 in '1,3000' is outside 1 to 2147"},
    {"repetitions_out_of_range", {"-r", "1001"},
     "--repetitions: 1001 is outside 1 to 1000, and is not auto"},
    {"repetitions_letters", {"-r", "many"},
     "--repetitions: 'many' is not a number; allowed: 1 to 1000, or auto"},
    {"timeout_exponent", {"--timeout", "1e400"},
     "--timeout: '1e400' is not written in plain digits; allowed: 1 to 604800"},
    {"timeout_many_digits", {"--timeout", std::string(400, '9')},
     "--timeout: " + std::string(60, '9') + "... (400 characters) is outside 1 to 604800"},
    // A negative or fractional allowance is no count of MiB.
    {"keep_output_negative", {"--keep-output", "-1"},
     "--keep-output: -1 is outside 0 to 1048576"},
    {"keep_output_past_all", {"--keep-output", "1048577"},
     "--keep-output: 1048577 is outside 0 to 1048576"},
    {"max_repetitions_letters", {"-r", "auto", "--max-repetitions", "abc"},
     "--max-repetitions: 'abc' is not a number; allowed: 5 to 1000"},
    {"max_repetitions_too_many", {"-r", "auto", "--max-repetitions", "2000"},
     "--max-repetitions: 2000 is outside 5 to 1000"},
    {"repetition_budget_letters", {"-r", "auto", "--repetition-budget", "abc"},
     "--repetition-budget: 'abc' is not a number; allowed: 1 to 3600"},
    // Once printed as 0 to the largest double, all 309 digits of it.
    {"repetition_budget_zero", {"-r", "auto", "--repetition-budget", "0"},
     "--repetition-budget: 0 is outside 1 to 3600"},
    {"out_empty", {"--out", ""},
     "--out: an empty path; give the folder for the result folders (default bench-results)"},
    {"out_dangling_link", {"--out", "@/dangling"},
     "--out: @/dangling is a symbolic link to @/nowhere, which does not exist; create it or "
     "give another folder"},
    {"out_link_loop", {"--out", "@/loop"},
     "--out: @/loop cannot be followed: Too many levels of symbolic links; give another folder"},
    {"out_too_long", {"--out", kLong},
     "--out: '" + kLongShown + " is longer than a path may be (4095 characters)"},
    {"bin_dir_too_long", {"--bin-dir", kLong},
     "--bin-dir: '" + kLongShown + " is longer than a path may be (4095 characters)"},
    {"only_unknown", {"--only", "seq-sum,nope"},
     "--only: 'nope' is not a program; allowed: seq-sum, omp-sum, sweep-fixed, sweep-grow, "
     "sync-visibility, solo-visibility, rank-total"},
    {"only_long", {"--only", kLong},
     "--only: '" + kLongShown + " is not a program; allowed: seq-sum, omp-sum, sweep-fixed, "
     "sweep-grow, sync-visibility, solo-visibility, rank-total"},
    // A half-width in percent, from 0.01 to 100.
    {"target_width_zero", {"-r", "auto", "--target-width", "0"},
     "--target-width: 0 is outside 0.01 to 100"},
    {"target_width_past_all", {"-r", "auto", "--target-width", "100.5"},
     "--target-width: 100.5 is outside 0.01 to 100"},
    {"target_width_negative", {"-r", "auto", "--target-width", "-5"},
     "--target-width: -5 is outside 0.01 to 100"},
    {"target_width_letters", {"-r", "auto", "--target-width", "abc"},
     "--target-width: 'abc' is not a number; allowed: 0.01 to 100"},
    // "nan" passes every comparison with a limit: it would run to the
    // maximum, or call a loaded machine clean.
    {"target_width_nan", {"-r", "auto", "--target-width", "nan"},
     "--target-width: 'nan' is not a number; allowed: 0.01 to 100"},
    {"threshold_nan", {"--require-quiet", "--disturbed-threshold", "nan"},
     "--disturbed-threshold: 'nan' is not a number; allowed: 0 to 1000000"},
    {"threshold_infinite", {"--disturbed-threshold", "inf"},
     "--disturbed-threshold: 'inf' is not a number; allowed: 0 to 1000000"},
    {"threshold_letters", {"--disturbed-threshold", "abc"},
     "--disturbed-threshold: 'abc' is not a number; allowed: 0 to 1000000"},
    {"threshold_negative", {"--disturbed-threshold", "-1"},
     "--disturbed-threshold: -1 is outside 0 to 1000000"},
    {"margin_nan", {"compare", "@/a", "@/b", "--fail-on-regression", "nan"},
     "--fail-on-regression: 'nan' is not a number; allowed: a percentage from 0 to 10000"},
    {"margin_negative", {"compare", "@/a", "@/b", "--fail-on-regression", "-5"},
     "--fail-on-regression: -5 is outside 0 to 10000"},
    {"compare_old_too_long", {"compare", kLong, "@/b"},
     "OLD: '" + kLongShown + " is longer than a path may be (4095 characters)"},
    {"compare_new_too_long", {"compare", "@/a", kLong},
     "NEW: '" + kLongShown + " is longer than a path may be (4095 characters)"},
    // Ten million million seconds once overflowed the plan's clock into
    // "budget -153722867280912930:-8".
    {"budget_overflowing", {"--budget", "1e19s"},
     "bench-report: --budget: 1e19s is outside 1s to 168h", kSettingsStatus},
    {"budget_past_a_week", {"--budget", "169h"},
     "bench-report: --budget: 169h is outside 1s to 168h", kSettingsStatus},
    {"budget_zero", {"--budget", "0s"},
     "bench-report: --budget: 0s is outside 1s to 168h", kSettingsStatus},
    {"budget_negative", {"--budget", "-5m"},
     "bench-report: --budget: -5m is outside 1s to 168h", kSettingsStatus},
    {"budget_no_unit", {"--budget", "10d"},
     "bench-report: --budget: '10d' is not a duration; give a number and s, m or h, e.g. 90s, "
     "10m, 1.5h",
     kSettingsStatus},
    {"budget_long", {"--budget", kLong},
     "bench-report: --budget: '" + kLongShown +
         " is not a duration; give a number and s, m or h, e.g. 90s, 10m, 1.5h",
     kSettingsStatus},
    // Said once, cut, before anything runs: no longer echoed whole by every
    // line that names the launcher.
    {"launcher_long", {"--launcher", kLong},
     "bench-report: --launcher: its program '" + kLongShown +
         " is longer than a path may be (4095 characters)",
     kSettingsStatus},
    // --each-node: where the nodes are, and what makes no sense with it.
    {"each_node_outside_allocation", {"--each-node"},
     "bench-report: --each-node outside a Slurm allocation needs the nodes: give --hosts LIST or "
     "--hostfile FILE, or run it inside salloc or sbatch",
     kSettingsStatus},
    {"hosts_without_each_node", {"--hosts", "h1,h2"},
     "bench-report: --hosts and --hostfile name the nodes of --each-node; add it or leave them out",
     kSettingsStatus},
    {"hosts_and_hostfile", {"--each-node", "--hosts", "h1", "--hostfile", "/dev/null"},
     "bench-report: --each-node takes --hosts or --hostfile, not both", kSettingsStatus},
    {"each_node_ranks", {"--each-node", "--hosts", "h1", "--ranks", "2"},
     "bench-report: --ranks sizes rank-total, which --each-node does not run (its worlds span "
     "nodes)",
     kSettingsStatus},
    {"each_node_dry_run", {"--each-node", "--hosts", "h1", "--dry-run"},
     "bench-report: --dry-run plans one node's run: run it without --each-node on a node",
     kSettingsStatus},
    {"hosts_empty_entry", {"--each-node", "--hosts", "h1,,h2"},
     "bench-report: --hosts 'h1,,h2' has an empty entry; give host names separated by commas",
     kSettingsStatus},
    {"hosts_twice", {"--each-node", "--hosts", "h1,h2,h1"},
     "bench-report: --hosts host h1 is named twice", kSettingsStatus},
    {"hostfile_without_hosts", {"--each-node", "--hostfile", "/dev/null"},
     "bench-report: --hostfile '/dev/null' names no host", kSettingsStatus},
    {"hostfile_missing", {"--each-node", "--hostfile", "@/no-such-file"},
     "bench-report: --hostfile '@/no-such-file': No such file or directory", kSettingsStatus},
};

class OptionErrors : public ::testing::TestWithParam<OptionError> {};

TEST_P(OptionErrors, EndInOneLineBeforeAnythingRuns) {
  const OptionError& c = GetParam();
  const ScratchDir scratch;
  const fs::path started = scratch.path() / "seq-sum-started";
  write_stand_in(scratch.path(), "seq-sum",
                 "touch '" + started.string() + "'\necho '" + kSeqSumLine + "'");
  fs::create_symlink(scratch.path() / "nowhere", scratch.path() / "dangling");
  fs::create_symlink(scratch.path() / "loop", scratch.path() / "loop");
  Invocation call;
  call.arguments = {"--bin-dir", scratch.path().string(), "--only", "seq-sum"};
  if (c.arguments.front() == "compare") call.arguments.clear();
  for (const auto& word : c.arguments) call.arguments.push_back(placed(word, scratch.path()));

  const ChildResult run = run_bench_report(call);
  ASSERT_TRUE(run.exited) << describe_end(run);
  EXPECT_EQ(run.exit_status, c.status) << run.err;
  const std::string message = placed(c.message, scratch.path());
  // The one line, and CLI11's pointer to --help under a value it refused.
  EXPECT_EQ(run.err,
            message + "\n" + (c.status == kValidationStatus ? kHelpHint + std::string("\n") : ""));
  EXPECT_LE(message.size(), kLongestMessage) << message;
  EXPECT_EQ(run.out, "");
  EXPECT_FALSE(fs::exists(started));
  EXPECT_FALSE(fs::exists(scratch.path() / "nowhere"));
}

INSTANTIATE_TEST_SUITE_P(Values, OptionErrors, ::testing::ValuesIn(kOptionErrors),
                         [](const auto& info) { return std::string(info.param.name); });

// A number with a sign or a point of no fraction is the number it writes,
// for the options CLI11 converts to int as well: the plan shows the value.
TEST(OptionValues, WithASignOrAPointOfNoFractionAreTheNumber) {
  struct Case {
    std::vector<std::string> arguments;
    std::string plan;  // a part of the plan on standard output
  };
  const std::vector<Case> cases = {
      {{"--only", "sweep-grow", "--grow-max", "2.0", "-r", "1"}, "sweep-grow     1  t=1..2"},
      {{"--only", "sweep-grow", "--grow-max", "+3", "-r", "1"}, "sweep-grow     1  t=1..3"},
      {{"--only", "seq-sum", "-r", "+3"}, "3 runs in 3 rounds"},
      {{"--only", "seq-sum", "-r", "2.0", "--timeout", "4.0"}, "2 runs in 2 rounds"},
  };
  for (const auto& c : cases) {
    Invocation call;
    call.arguments = c.arguments;
    call.arguments.push_back("--dry-run");
    const ChildResult run = run_bench_report(call);
    EXPECT_EQ(run.exit_status, 0) << run.err;
    EXPECT_NE(run.out.find(c.plan), std::string::npos) << run.out;
  }
}

// ---- Standard output lost ---------------------------------------------------

// A report that never reached its reader is no success: a full disk or a
// closed standard output ends the run with status 2 and says so, and a run
// still writes its files.
struct LostOutput {
  const char* name;
  const char* redirect;  // the shell's redirection of bench-report's stdout
  bool dry_run;
  const char* says;
};

class StandardOutputLost : public ::testing::TestWithParam<LostOutput> {};

TEST_P(StandardOutputLost, EndsWithStatusTwoAndSaysSo) {
  const LostOutput& c = GetParam();
  if (std::string_view(c.redirect) == "> /dev/full" && !fs::exists("/dev/full")) {
    GTEST_SKIP() << "no /dev/full on this machine";
  }
  const ScratchDir scratch;
  write_stand_in(scratch.path(), "seq-sum", std::string("echo '") + kSeqSumLine + "'");
  Invocation call;
  call.prefix = {"sh", "-c", std::string("exec \"$0\" \"$@\" ") + c.redirect};
  call.arguments = {"--bin-dir", scratch.path().string(), "--only", "seq-sum", "-r", "1",
                    "--out", (scratch.path() / "out").string()};
  if (c.dry_run) {
    call.arguments.push_back("--dry-run");
  }
  const ChildResult run = run_bench_report(call);
  ASSERT_TRUE(run.exited) << describe_end(run);
  EXPECT_EQ(run.exit_status, 2) << run.err;
  EXPECT_NE(run.err.find(c.says), std::string::npos) << run.err;
  if (!c.dry_run) {
    const fs::path folder = only_run_folder(scratch.path() / "out");
    ASSERT_FALSE(folder.empty());
    EXPECT_TRUE(fs::exists(folder / "report.md"));
    EXPECT_NE(run.err.find("the files in " + folder.string() + " hold it"), std::string::npos)
        << run.err;
  }
}

INSTANTIATE_TEST_SUITE_P(
    Redirections, StandardOutputLost,
    ::testing::Values(
        LostOutput{"plan_to_a_full_disk", "> /dev/full", true,
                   "cannot write the plan to standard output"},
        LostOutput{"plan_to_a_closed_output", ">&-", true,
                   "cannot write the plan to standard output"},
        LostOutput{"report_to_a_full_disk", "> /dev/full", false,
                   "cannot write the report to standard output"},
        LostOutput{"report_to_a_closed_output", ">&-", false,
                   "cannot write the report to standard output"}),
    [](const auto& info) { return std::string(info.param.name); });

// ---- Inherited CPU mask and team limits ------------------------------------

// The first CPU this test may run on, for taskset.
std::string first_cpu() {
  cpu_set_t mine;
  CPU_ZERO(&mine);
  if (sched_getaffinity(0, sizeof mine, &mine) == 0) {
    for (int cpu = 0; cpu < CPU_SETSIZE; ++cpu) {
      if (CPU_ISSET(cpu, &mine)) return std::to_string(cpu);
    }
  }
  return "0";
}

struct Inherited {
  const char* name;
  bool one_cpu;                            // run under taskset on one CPU
  std::map<std::string, std::string> env;  // inherited by bench-report
  std::vector<std::string> threads;        // --threads, if given
  std::vector<int> planned;                // the teams bench-report plans
  std::string warning;                     // in the header and again at the end
};

const Inherited kInherited[] = {
    {"one_cpu_by_default", true, {}, {}, {1}, "this process may run on 1 of the machine's"},
    {"one_cpu_asked_for_four", true, {}, {"--threads", "1,4"}, {1, 4},
     "thread counts above the 1 cores this process may run on"},
    {"thread_limit", false, {{"OMP_THREAD_LIMIT", "2"}}, {"--threads", "1,4"}, {1, 4},
     "OMP_THREAD_LIMIT=2 is set in this environment and would cut every team down without a "
     "word: it is removed for the runs"},
    {"libomp_thread_limit", false, {{"KMP_ALL_THREADS", "3"}}, {"--threads", "1,4"}, {1, 4},
     "KMP_ALL_THREADS=3 is set in this environment"},
    // No active level makes every team one thread: the sums would be the
    // one-thread sum and every sweep flat, and validation would pass.
    {"no_active_levels", false, {{"OMP_MAX_ACTIVE_LEVELS", "0"}}, {"--threads", "1,4"}, {1, 4},
     "OMP_MAX_ACTIVE_LEVELS=0 is set in this environment and would change how many levels of "
     "teams run in parallel (0 makes every team one thread) without a word: it is removed for "
     "the runs"},
    {"affinity_list", false, {{"GOMP_CPU_AFFINITY", "0"}}, {"--threads", "1,4"}, {1, 4},
     "GOMP_CPU_AFFINITY=0 is set in this environment and would bind the threads otherwise than "
     "the run's own pinning"},
    // The runtime's own listing on standard error would fail every run.
    {"display_env", false, {{"OMP_DISPLAY_ENV", "true"}}, {"--threads", "1,4"}, {1, 4},
     "OMP_DISPLAY_ENV=true is set in this environment and would make every OpenMP program "
     "write to standard error, which fails its run: it is removed for the runs"},
};

class InheritedLimits : public ::testing::TestWithParam<Inherited> {};

TEST_P(InheritedLimits, AreCountedOrRemovedAndNamedTwice) {
  const Inherited& c = GetParam();
  if (c.one_cpu && std::thread::hardware_concurrency() < 2) {
    GTEST_SKIP() << "one CPU is all this machine has: no mask can be narrower";
  }
  const ScratchDir scratch;
  const fs::path seen = scratch.path() / "limits-seen";
  write_stand_in(scratch.path(), "omp-sum",
                 "echo \"${OMP_THREAD_LIMIT-unset} ${KMP_ALL_THREADS-unset} "
                 "${OMP_MAX_ACTIVE_LEVELS-unset} ${GOMP_CPU_AFFINITY-unset} "
                 "${OMP_DISPLAY_ENV-unset}\" >> '" +
                     seen.string() + "'\n" + kOmpSumOfItsTeam);
  Invocation call;
  if (c.one_cpu) call.prefix = {"taskset", "--cpu-list", first_cpu()};
  call.env = c.env;
  call.arguments = {"--bin-dir", scratch.path().string(), "--out",
                    (scratch.path() / "out").string(), "--only", "omp-sum", "-r", "1"};
  call.arguments.insert(call.arguments.end(), c.threads.begin(), c.threads.end());

  const ChildResult run = run_bench_report(call);
  ASSERT_TRUE(run.exited) << describe_end(run);
  EXPECT_EQ(run.exit_status, 0) << run.out << run.err;
  std::size_t mentions = 0;
  for (auto at = run.out.find(c.warning); at != std::string::npos;
       at = run.out.find(c.warning, at + 1)) {
    ++mentions;
  }
  EXPECT_EQ(mentions, 2u) << run.out;
  // One run of omp-sum per planned team, each without the inherited limits.
  const auto limits_seen = split_lines(read_text_file(seen));
  EXPECT_EQ(limits_seen.size(), c.planned.size());
  for (const auto& line : limits_seen) EXPECT_EQ(line, "unset unset unset unset unset");

  const fs::path folder = only_run_folder(scratch.path() / "out");
  ASSERT_FALSE(folder.empty());
  const json results = json::parse(read_text_file(folder / "results.json"));
  EXPECT_EQ(results["settings"]["threads"].get<std::vector<int>>(), c.planned);
  if (c.one_cpu) {
    EXPECT_EQ(results["context"]["usable_cores"], 1);
  }
}

INSTANTIATE_TEST_SUITE_P(Environments, InheritedLimits, ::testing::ValuesIn(kInherited),
                         [](const auto& info) { return std::string(info.param.name); });

// ---- Stop signals at any point ---------------------------------------------

// How the stop signal reaches bench-report.
enum class Sender {
  outside,  // to bench-report's pid, as kill(1) from another shell
  group,    // to bench-report's process group, as Ctrl-C at a terminal
  child,    // from its own child, the stand-in, to its parent
};

struct Stop {
  const char* name;
  int signal;
  Sender sender;
  bool during_gnuplot;  // else while omp-sum, the second child, runs
  int repetitions;
};

const Stop kStops[] = {
    {"sighup_during_a_child", SIGHUP, Sender::outside, false, 1},
    {"sigterm_during_a_child", SIGTERM, Sender::outside, false, 1},
    // Ctrl-C sends SIGINT to the foreground process group, which is
    // bench-report alone: its children run in groups of their own, so
    // bench-report must kill the sleeping child itself.
    {"ctrl_c_during_a_child", SIGINT, Sender::group, false, 3},
    // bench-report starts its children directly, so a child's $PPID is
    // bench-report.
    {"sigterm_from_the_child", SIGTERM, Sender::child, false, 3},
    {"sigint_during_gnuplot", SIGINT, Sender::outside, true, 1},
};

class Stops : public ::testing::TestWithParam<Stop> {};

// Whatever ends the run and from wherever, its results.json says it was
// interrupted, with the signal; the status is 128 + the signal; the child
// that was running is killed and reaped; and what was measured before it is
// kept in every file and table.
TEST_P(Stops, EndTheRunAsInterrupted) {
  const Stop& c = GetParam();
  const ScratchDir scratch;
  const fs::path pids = scratch.path() / "pids";
  // Writes "<bench-report's pid> <its own pid>" once, may signal
  // bench-report, then sleeps with the stand-in's pid.
  const std::string announce = "echo \"$PPID $$\" > '" + pids.string() + ".partial'\nmv '" +
                               pids.string() + ".partial' '" + pids.string() + "'\n";
  const std::string sleeper =
      announce +
      (c.sender == Sender::child ? "kill -" + std::to_string(c.signal) + " $PPID\n" : std::string()) +
      "exec sleep 60";
  write_stand_in(scratch.path(), "seq-sum", std::string("echo '") + kSeqSumLine + "'");
  write_stand_in(scratch.path(), "omp-sum",
                 c.during_gnuplot ? std::string("echo '") + kOmpSumLine + "'" : sleeper);
  const fs::path bin = scratch.path() / "bin";
  fs::create_directories(bin);
  write_stand_in(bin, "gnuplot", sleeper);
  const fs::path out = scratch.path() / "out";

  pid_t bench_report = 0;
  pid_t sleeping = 0;
  std::thread user([&] {
    const auto give_up = std::chrono::steady_clock::now() + std::chrono::seconds(90);
    while (!fs::exists(pids) && std::chrono::steady_clock::now() < give_up) {
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    std::ifstream(pids) >> bench_report >> sleeping;
    if (bench_report > 0 && c.sender != Sender::child) {
      kill(c.sender == Sender::group ? -bench_report : bench_report, c.signal);
    }
  });
  Invocation call;
  call.env = {{"PATH", bin.string() + ":/usr/bin:/bin"}};
  call.arguments = {"--bin-dir", scratch.path().string(), "--out", out.string(), "--only",
                    "seq-sum,omp-sum", "--threads", "1", "-r", std::to_string(c.repetitions)};
  const ChildResult run = run_bench_report(call);
  user.join();
  ASSERT_GT(bench_report, 0) << "the stand-in never started\n" << run.out << run.err;

  ASSERT_TRUE(run.exited) << describe_end(run);
  EXPECT_EQ(run.exit_status, 128 + c.signal) << run.out << run.err;
  // Two runs of the planned 2 per round: seq-sum's, and omp-sum's, stopped
  // (not done) or (before gnuplot) done.
  const int planned = 2 * c.repetitions;
  const int done = c.during_gnuplot ? 2 : 1;
  EXPECT_NE(run.err.find("bench-report: interrupted by signal " + std::to_string(c.signal) +
                         "; reported the " + std::to_string(done) + " of " +
                         std::to_string(planned) + " runs done"),
            std::string::npos)
      << run.err;
  // The sleeping stand-in was killed and reaped, not left behind.
  ASSERT_GT(sleeping, 0);
  EXPECT_EQ(kill(sleeping, 0), -1);
  EXPECT_EQ(errno, ESRCH);

  const fs::path folder = only_run_folder(out);
  ASSERT_FALSE(folder.empty());
  const json results = json::parse(read_text_file(folder / "results.json"));
  EXPECT_FALSE(results["complete"]);
  EXPECT_TRUE(results["interrupted"]);
  EXPECT_EQ(results["state"], "interrupted");
  EXPECT_EQ(results["interrupt_signal"], c.signal);
  EXPECT_EQ(results["steps_planned"], planned);
  EXPECT_EQ(results["steps_done"], done);
  ASSERT_EQ(results["runs"].size(), 2u);
  EXPECT_TRUE(results["runs"][0]["ok"]);
  // The journal has a line for every run that ended.
  EXPECT_EQ(split_lines(read_text_file(folder / "results.jsonl")).size(), 2u);
  const auto rows = split_lines(read_text_file(folder / "results.csv"));
  ASSERT_FALSE(rows.empty());
  ASSERT_EQ(rows.size(), c.during_gnuplot ? 3u : 2u);  // the header and a row per sample
  EXPECT_TRUE(rows[1].starts_with("seq-sum,1,1,time,1,0.096753,50001084.285723,")) << rows[1];
  EXPECT_NE(read_text_file(folder / "report.md").find("seq-sum"), std::string::npos);
  EXPECT_NE(run.out.find("96.8"), std::string::npos) << run.out;  // in ms, the column's unit
  // The summary of what was measured, omp-sum's too when its run ended.
  const CsvTable summary = read_csv(read_text_file(folder / "summary.csv"));
  ASSERT_EQ(summary.rows.size(), c.during_gnuplot ? 2u : 1u);
  EXPECT_EQ(summary.rows[0].at("program"), "seq-sum");
  EXPECT_EQ(summary.rows[0].at("median"), "0.096753");
  if (c.during_gnuplot) {
    EXPECT_TRUE(results["runs"][1]["ok"]);
    EXPECT_NE(run.out.find("gnuplot stopped on request"), std::string::npos) << run.out;
  } else {
    EXPECT_EQ(results["runs"][1]["end"], "stopped on request");
    // Stopped on request is no failed check: seq-sum's checks hold.
    EXPECT_EQ(results["validation"]["failed"], 0) << results["validation"].dump(1);
    // The step stopped half-way is not counted as done, and part of a run
    // never passes.
    EXPECT_NE(run.out.find("Validation: interrupted after 1 of " + std::to_string(planned) +
                           " steps"),
              std::string::npos)
        << run.out;
    EXPECT_EQ(run.out.find("PASSED"), std::string::npos) << run.out;
  }
}

INSTANTIATE_TEST_SUITE_P(Signals, Stops, ::testing::ValuesIn(kStops),
                         [](const auto& info) { return std::string(info.param.name); });

// ---- The run folder swapped mid-run ----------------------------------------

// While omp-sum runs, its run folder is renamed and a link to another
// folder put in its place, as another user who may rename it could do to
// root's run: every file still goes to the folder the run created.
TEST(RunFolder, SwappedForALinkMidRunKeepsEveryFile) {
  const ScratchDir scratch;
  const fs::path out = scratch.path() / "out";
  const fs::path elsewhere = scratch.path() / "elsewhere";
  fs::create_directories(elsewhere);
  write_stand_in(scratch.path(), "seq-sum", std::string("echo '") + kSeqSumLine + "'");
  write_stand_in(scratch.path(), "omp-sum",
                 "for d in '" + out.string() + "'/*; do mv \"$d\" \"$d.moved\"; ln -s '" +
                     elsewhere.string() + "' \"$d\"; done\necho '" + kOmpSumLine + "'");
  Invocation call;
  call.arguments = {"--bin-dir", scratch.path().string(), "--out", out.string(), "--only",
                    "seq-sum,omp-sum", "--threads", "2", "-r", "1"};
  const ChildResult run = run_bench_report(call);
  ASSERT_TRUE(run.exited) << describe_end(run);
  EXPECT_EQ(run.exit_status, 0) << run.out << run.err;

  EXPECT_TRUE(fs::is_empty(elsewhere));
  fs::path moved;
  for (const auto& folder : folders_in(out)) {
    if (folder.string().ends_with(".moved")) moved = folder;
  }
  ASSERT_FALSE(moved.empty());
  const json results = json::parse(read_text_file(moved / "results.json"));
  EXPECT_TRUE(results["complete"]);
  EXPECT_EQ(results["runs"].size(), 2u);
  EXPECT_EQ(split_lines(read_text_file(moved / "results.csv")).size(), 3u);
  EXPECT_TRUE(fs::exists(moved / "report.md"));
}

}  // namespace
