/*
 * Checks how settings become a list of steps, how one step becomes the request for a child
 * process, and how a finished child is judged. The planning, launcher and request tests start from
 * one small Settings value and change single fields of a copy, so the expected counts and words
 * follow from its few numbers. Launcher words and verdicts are tables of cases run through
 * parameterized suites. The results to judge are built by hand, without running a program, and the
 * path lookup works on a scratch directory.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <fstream>

#include "mpi-launch.hpp"
#include "program_output.hpp"
#include "report/records/run_record.hpp"
#include "report/records/settings.hpp"
#include "report/run/runner.hpp"

namespace {

using namespace report;

// The largest team, 8, exceeds the 4 cores, so a test can tell which of the two limits was
// applied. The largest world, 4 ranks, just fits the cores.
Settings small_settings() {
  Settings s;
  s.threads = {1, 2, 8};
  s.ranks = {1, 4};
  s.repetitions = 2;
  s.cores = 4;
  s.bin_dir = "/opt/suite";
  return s;
}

TEST(PlanSteps, VisitsEveryProgramOncePerRoundAtEachOfItsSettings) {
  const auto steps = plan_steps(small_settings());
  // Per round: seq 1, omp 3, sweep-fixed 1, sweep-grow 1, sync 3, solo 1, ranks 2.
  ASSERT_EQ(steps.size(), 2u * 12u);
  for (std::size_t i = 0; i < steps.size(); ++i) {
    // Rounds are contiguous: indices 0 to 11 carry repetition 1 and 12 to 23 repetition 2. A plan
    // that finished all repetitions of one program before the next would fail here.
    EXPECT_EQ(steps[i].repetition, i < 12 ? 1 : 2);
  }
  const auto count_of = [&](Program p) {
    return std::count_if(steps.begin(), steps.end(), [p](const Step& s) { return s.program == p; });
  };
  // Two rounds over three team sizes give 6 omp-sum steps; two rounds over two world sizes give 4
  // rank-total steps.
  EXPECT_EQ(count_of(Program::omp_sum), 6);
  EXPECT_EQ(count_of(Program::rank_total), 4);
  // Reads the first step of the program. The iterator is dereferenced without a check, so the
  // program must be in the plan.
  const auto setting_of = [&](Program p) {
    return std::find_if(steps.begin(), steps.end(), [p](const Step& s) { return s.program == p; })
        ->setting;
  };
  // The sweeps run once per round at their maximum: sweep-fixed at the largest
  // team, sweep-grow bounded by the cores.
  EXPECT_EQ(setting_of(Program::sweep_fixed), 8);
  EXPECT_EQ(setting_of(Program::sweep_grow), 4);
}

TEST(PlanSteps, SweepGrowMaximumIsTheSmallerOfItsBoundAndTheLargestTeam) {
  Settings s = small_settings();
  s.grow_max = 6;
  // The largest team is 8, so a bound of 6 wins here, while the bound of 20 below gives way to 8.
  EXPECT_EQ(sweep_grow_max(s), 6);
  s.grow_max = 20;
  EXPECT_EQ(sweep_grow_max(s), 8);
  s.threads = {1, 2};
  // Zero does not act as a bound of zero: the result is the largest team, 2.
  s.grow_max = 0;
  EXPECT_EQ(sweep_grow_max(s), 2);
}

TEST(PlanSteps, OnlyRunsTheProgramsAskedFor) {
  Settings s = small_settings();
  s.programs = {Program::sweep_fixed, Program::solo_visibility};
  const auto steps = plan_steps(s);
  // Each of the two programs takes one step per round, and there are two rounds.
  ASSERT_EQ(steps.size(), 4u);
  EXPECT_EQ(steps[0].program, Program::sweep_fixed);
  EXPECT_EQ(steps[1].program, Program::solo_visibility);
}

// An empty launcher selects the default mpirun words; ranks is compared with the 4 cores of the
// small settings.
struct LauncherCase {
  const char* name;
  std::vector<std::string> launcher;
  int ranks;
  std::vector<std::string> words;
};

class Launcher : public ::testing::TestWithParam<LauncherCase> {};

TEST_P(Launcher, BuildsTheWordsBeforeTheProgram) {
  Settings s = small_settings();
  s.launcher = GetParam().launcher;
  EXPECT_EQ(launcher_words(s, GetParam().ranks), GetParam().words);
}

// With 4 cores, 4 ranks need no --oversubscribe and 5 do. A launcher of the user's own gets "-n"
// and the count appended, unless it holds {ranks}: then the count replaces the placeholder and
// nothing is appended.
INSTANTIATE_TEST_SUITE_P(
    Launchers, Launcher,
    ::testing::Values(
        LauncherCase{"default_within_cores", {}, 4, {"mpirun", "-np", "4", "--tag-output"}},
        LauncherCase{"default_above_cores", {}, 5,
                     {"mpirun", "-np", "5", "--tag-output", "--oversubscribe"}},
        LauncherCase{"srun", {"srun", "--mpi=pmix"}, 2, {"srun", "--mpi=pmix", "-n", "2"}},
        LauncherCase{"placeholder", {"mpirun", "--hostfile", "H", "-np", "{ranks}"}, 3,
                     {"mpirun", "--hostfile", "H", "-np", "3"}}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(ChildRequestFor, SetsTheTeamSizeAndPinningOfOpenMPPrograms) {
  const Settings s = small_settings();
  // A Step is program, setting, repetition. The last argument says whether the caller is root.
  const ChildRequest omp = child_request_for(Step{Program::omp_sum, 2, 1}, s, false);
  EXPECT_EQ(omp.argv, (std::vector<std::string>{"/opt/suite/omp-sum"}));
  EXPECT_EQ(omp.set_env.at("OMP_NUM_THREADS"), "2");
  EXPECT_EQ(omp.set_env.at("OMP_PROC_BIND"), "close");
  EXPECT_EQ(omp.set_env.at("OMP_PLACES"), "cores");
  EXPECT_EQ(omp.set_env.at("OMP_DYNAMIC"), "false");
  EXPECT_EQ(omp.timeout, s.timeout);

  const ChildRequest grow = child_request_for(Step{Program::sweep_grow, 4, 1}, s, false);
  EXPECT_EQ(grow.set_env.at("OMP_NUM_THREADS"), "4");

  // seq-sum has no OpenMP runtime to tell anything; only glibc hears of the
  // huge pages.
  const ChildRequest seq = child_request_for(Step{Program::seq_sum, 1, 1}, s, false);
  // Matching the prefix instead of known names also catches an OMP_ variable added later.
  for (const auto& [name, value] : seq.set_env) {
    EXPECT_FALSE(name.starts_with("OMP_")) << name;
  }

  Settings unpinned = s;
  unpinned.pin = false;
  const ChildRequest free = child_request_for(Step{Program::sync_visibility, 2, 1}, unpinned, false);
  // Leaving OMP_PLACES out of set_env is not enough, since a value in the caller's environment
  // could still reach the child; it has to be listed in unset_env too.
  EXPECT_EQ(free.set_env.at("OMP_PROC_BIND"), "false");
  EXPECT_EQ(free.set_env.count("OMP_PLACES"), 0u);
  EXPECT_NE(std::find(free.unset_env.begin(), free.unset_env.end(), "OMP_PLACES"),
            free.unset_env.end());
}

TEST(ChildRequestFor, StartsRankTotalThroughTheLauncherAndAllowsRootOnlyAsRoot) {
  const Settings s = small_settings();
  const ChildRequest user = child_request_for(Step{Program::rank_total, 2, 1}, s, false);
  EXPECT_EQ(user.argv, (std::vector<std::string>{"mpirun", "-np", "2", "--tag-output",
                                                 "/opt/suite/rank-total"}));
  EXPECT_EQ(user.set_env.count("OMPI_ALLOW_RUN_AS_ROOT"), 0u);
  // The launcher is asked to end its job first; a program of one process is
  // killed at once.
  EXPECT_EQ(user.terminate_grace, kLauncherTerminateGrace);
  EXPECT_EQ(child_request_for(Step{Program::omp_sum, 2, 1}, s, false).terminate_grace.count(), 0);
  const ChildRequest root = child_request_for(Step{Program::rank_total, 2, 1}, s, true);
  // Open MPI's mpirun refuses to start as root unless both variables are set to 1.
  EXPECT_EQ(root.set_env.at("OMPI_ALLOW_RUN_AS_ROOT"), "1");
  EXPECT_EQ(root.set_env.at("OMPI_ALLOW_RUN_AS_ROOT_CONFIRM"), "1");
}

TEST(ProgramPath, PrefersTheBuildTreeLayoutThenAFlatFolder) {
  const ScratchDir scratch;
  const std::filesystem::path& dir = scratch.path();
  std::filesystem::create_directories(dir / "sums");
  // An empty file is enough for the lookup to choose the build-tree path.
  std::ofstream(dir / "sums" / "seq-sum") << "";
  EXPECT_EQ(program_path(dir, Program::seq_sum), dir / "sums" / "seq-sum");
  // No omp-sum file exists in either layout, so the flat path is also the answer when nothing is
  // found.
  EXPECT_EQ(program_path(dir, Program::omp_sum), dir / "omp-sum");
}

// In the cases below, failure is empty exactly when ok is true.
struct JudgeCase {
  const char* name;
  Program program;
  ChildResult result;
  bool ok;
  std::string failure;
};

// A timeout replaces the normal end: exited is false, the status passed in gives way to -1, and
// the signal is 9 (SIGKILL).
ChildResult ended(int status, std::string out, std::string err = "", bool timed_out = false) {
  ChildResult r;
  r.started = true;
  r.exited = !timed_out;
  r.exit_status = timed_out ? -1 : status;
  r.signal = timed_out ? 9 : 0;
  r.timed_out = timed_out;
  r.out = std::move(out);
  r.err = std::move(err);
  return r;
}

class JudgeRun : public ::testing::TestWithParam<JudgeCase> {};

TEST_P(JudgeRun, RecordsWhyARunFailed) {
  const JudgeCase& c = GetParam();
  // The default request has a timeout of zero, which is why the timed-out case expects "after 0
  // s".
  const ChildRequest request;
  const RunRecord record = judge_run(Step{c.program, 1, 1}, request, c.result, false);
  EXPECT_EQ(record.ok, c.ok);
  EXPECT_EQ(record.failure, c.failure);
  // The parsed output is present only for a run that passed.
  EXPECT_EQ(record.output.has_value(), c.ok);
  // A failed run keeps what it printed.
  EXPECT_EQ(record.out, c.result.out);
}

// The clean and stderr cases share this line, so the text on standard error alone accounts for
// their different verdicts.
const char* const kSeqLine = "Sequential sum: 50001084.285723, Time: 0.096753 seconds\n";
const char* const kRankLines = "Computation Time[0]: 0.000700 seconds\nTotal Sum: 499999500000\n";

// Exit status 0 does not suffice: the malformed case ends normally but its line does not parse,
// and the failure quotes that line without its newline.
INSTANTIATE_TEST_SUITE_P(
    Results, JudgeRun,
    ::testing::Values(
        JudgeCase{"clean", Program::seq_sum, ended(0, kSeqLine), true, ""},
        JudgeCase{"exit_status", Program::seq_sum, ended(1, "Memory allocation failed!\n"), false,
                  "seq-sum: exit status 1"},
        JudgeCase{"timed_out", Program::seq_sum, ended(0, "", "", true), false,
                  "seq-sum: timed out after 0 s"},
        JudgeCase{"stderr", Program::seq_sum, ended(0, kSeqLine, "warning\n"), false,
                  "seq-sum: wrote to standard error"},
        // The launcher, not the program, may write on standard error.
        JudgeCase{"launcher_stderr", Program::rank_total, ended(0, kRankLines, "note\n"), true, ""},
        JudgeCase{"malformed", Program::seq_sum, ended(0, "Sequential sum: 1, Time: 2 seconds\n"),
                  false,
                  "seq-sum: line 1 is not a \"Sequential sum\" line: \"Sequential sum: 1, Time: 2 seconds\""}),
    [](const auto& info) { return std::string(info.param.name); });

}  // namespace
