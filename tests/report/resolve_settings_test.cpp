// Every default of a run decided in one place: the command line, the
// environment (a Slurm job or none) and the machine's usable cores.
#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

#include "report/cli/resolve_settings.hpp"

namespace {

using namespace report;

struct Resolution {
  const char* name;
  CommandLine options;
  Environment environment;
  int usable_cores;
  // What the settings must come out as.
  std::vector<int> threads;
  std::vector<int> ranks;
  int repetitions;
  int sweep_grow_max;
  std::vector<std::string> launcher;  // empty: the default mpirun
};

CommandLine quick() {
  CommandLine line;
  line.quick = true;
  return line;
}

CommandLine with_threads(std::vector<int> threads, std::vector<int> ranks = {}) {
  CommandLine line;
  line.threads = std::move(threads);
  line.ranks = std::move(ranks);
  return line;
}

CommandLine repetitions(std::string text, bool is_quick = false) {
  CommandLine line;
  line.repetitions = std::move(text);
  line.quick = is_quick;
  return line;
}

CommandLine grow(int grow_max, bool is_quick) {
  CommandLine line;
  line.grow_max = grow_max;
  line.quick = is_quick;
  return line;
}

CommandLine launcher(std::string text) {
  CommandLine line;
  line.launcher = std::move(text);
  return line;
}

const Environment kNoJob{{"HOME", "/root"}};
// Two tasks of 4 CPUs on a node of 16: the teams go to the task's CPUs.
const Environment kTwoTasks{{"SLURM_JOB_ID", "77"}, {"SLURM_NTASKS", "2"},
                            {"SLURM_CPUS_PER_TASK", "4"}, {"SLURM_CPUS_ON_NODE", "16"}};
// One task with the node to itself: the teams go to the node's CPUs.
const Environment kOneTask{{"SLURM_JOB_ID", "78"}, {"SLURM_NTASKS", "1"},
                           {"SLURM_CPUS_PER_TASK", "2"}, {"SLURM_CPUS_ON_NODE", "6"}};
const std::vector<std::string> kSrun{"srun", "--mpi=pmix", "-K"};
// Counts no node has: they must not pass the CPUs this process may run on.
const Environment kHugeCpusPerTask{{"SLURM_JOB_ID", "79"}, {"SLURM_NTASKS", "2"},
                                   {"SLURM_CPUS_PER_TASK", "99999999"}};
const Environment kHugeNode{{"SLURM_JOB_ID", "80"}, {"SLURM_NTASKS", "1"},
                            {"SLURM_CPUS_ON_NODE", "100000"}};

// sweep_grow_max is bounded by the largest team, so it shows the grow
// default and the teams together.
const Resolution kResolutions[] = {
    {"defaults_from_the_usable_cores", {}, kNoJob, 6, {1, 2, 4, 6}, {1, 2, 4, 6}, 5, 6, {}},
    {"one_core", {}, kNoJob, 1, {1}, {1}, 5, 1, {}},
    {"quick_is_one_repetition_of_few_counts", quick(), kNoJob, 15, {1, 15}, {1, 2}, 1, 4, {}},
    {"quick_on_two_cores_grows_to_two", quick(), kNoJob, 2, {1, 2}, {1, 2}, 1, 2, {}},
    {"explicit_counts_sorted_once_each", with_threads({8, 1, 8, 2}, {4, 1}), kNoJob, 15,
     {1, 2, 8}, {1, 4}, 5, 8, {}},
    {"explicit_repetitions_win_over_quick", repetitions("3", true), kNoJob, 15, {1, 15}, {1, 2},
     3, 4, {}},
    {"explicit_grow_wins_over_quick", grow(3, true), kNoJob, 15, {1, 15}, {1, 2}, 1, 3, {}},
    {"auto_starts_at_five", repetitions("auto"), kNoJob, 4, {1, 2, 4}, {1, 2, 4}, 5, 4, {}},
    {"slurm_tasks_and_cpus_per_task", {}, kTwoTasks, 15, {1, 2, 4}, {1, 2}, 5, 4, kSrun},
    {"slurm_one_task_takes_the_node", {}, kOneTask, 15, {1, 2, 4, 6}, {1}, 5, 6, kSrun},
    {"slurm_quick_keeps_every_task", quick(), kTwoTasks, 15, {1, 4}, {1, 2}, 1, 4, kSrun},
    {"slurm_cpus_per_task_past_the_usable_cores", {}, kHugeCpusPerTask, 15, {1, 2, 4, 8, 15},
     {1, 2}, 5, 15, kSrun},
    {"slurm_quick_past_the_usable_cores", quick(), kHugeCpusPerTask, 15, {1, 15}, {1, 2}, 1, 4,
     kSrun},
    {"slurm_node_past_the_usable_cores", {}, kHugeNode, 6, {1, 2, 4, 6}, {1}, 5, 6, kSrun},
    {"slurm_explicit_launcher_wins", launcher("mpirun -np {ranks}"), kTwoTasks, 15, {1, 2, 4},
     {1, 2}, 5, 4, {"mpirun", "-np", "{ranks}"}},
    {"launcher_split_into_words", launcher("  mpirun   --hostfile H "), kNoJob, 2, {1, 2},
     {1, 2}, 5, 2, {"mpirun", "--hostfile", "H"}},
};

class ResolveSettings : public ::testing::TestWithParam<Resolution> {};

// A clamped count is said in the header's Slurm warnings; one within the
// usable cores is not.
TEST(ResolveSettingsSlurm, SaysWhenTheJobsCpusPassTheUsableCores) {
  const auto problems_of = [](const Environment& environment, int usable) {
    return resolve_settings(CommandLine{}, environment, MachineFacts{usable, "/opt/suite"})
        .settings.slurm->problems;
  };
  EXPECT_EQ(problems_of(kHugeCpusPerTask, 15),
            (std::vector<std::string>{"the job's 99999999 CPUs for this task are more than the "
                                      "15 this process may run on; teams go up to 15"}));
  EXPECT_EQ(problems_of(kHugeNode, 6).size(), 1u);
  EXPECT_TRUE(problems_of(kTwoTasks, 15).empty());
}

TEST_P(ResolveSettings, DecidesEveryDefaultOnce) {
  const Resolution& c = GetParam();
  const ResolvedSettings resolved =
      resolve_settings(c.options, c.environment, MachineFacts{c.usable_cores, "/opt/suite"});
  ASSERT_EQ(resolved.error, "");
  const Settings& s = resolved.settings;
  EXPECT_EQ(s.threads, c.threads);
  EXPECT_EQ(s.ranks, c.ranks);
  EXPECT_EQ(s.repetitions, c.repetitions);
  EXPECT_EQ(sweep_grow_max(s), c.sweep_grow_max);
  EXPECT_EQ(s.launcher, c.launcher);
  EXPECT_EQ(s.slurm.has_value(), c.environment.contains("SLURM_JOB_ID"));
  EXPECT_EQ(s.quick, c.options.quick);
  EXPECT_EQ(s.auto_repetitions.has_value(), c.options.repetitions == "auto");
  EXPECT_EQ(s.bin_dir, "/opt/suite");
}

INSTANTIATE_TEST_SUITE_P(Cases, ResolveSettings, ::testing::ValuesIn(kResolutions),
                         [](const auto& info) { return std::string(info.param.name); });

TEST(ResolveSettings, AutoCarriesItsTargetAndBudgetInTheirOwnUnits) {
  CommandLine line = repetitions("auto");
  line.target_percent = 5.0;
  line.max_repetitions = 12;
  line.repetition_budget_seconds = 90;
  const Settings s = resolve_settings(line, kNoJob, MachineFacts{4, "/b"}).settings;
  ASSERT_TRUE(s.auto_repetitions.has_value());
  EXPECT_DOUBLE_EQ(s.auto_repetitions->target_width, 0.05);
  EXPECT_EQ(s.auto_repetitions->max_repetitions, 12);
  EXPECT_EQ(s.auto_repetitions->budget, std::chrono::seconds(90));
  EXPECT_EQ(s.repetitions, s.auto_repetitions->start);
}

TEST(ResolveSettings, OnlyKeepsTheTablesOrderAndTheSwitchesTurnThingsOff) {
  CommandLine line;
  line.only = {"rank-total", "seq-sum"};
  line.no_pin = true;
  line.no_huge_pages = true;
  line.no_limits = true;
  line.bin_dir = "/elsewhere";
  line.timeout_seconds = 42;
  const Settings s = resolve_settings(line, kNoJob, MachineFacts{4, "/b"}).settings;
  EXPECT_EQ(s.programs, (std::vector<Program>{Program::seq_sum, Program::rank_total}));
  EXPECT_FALSE(s.pin);
  EXPECT_FALSE(s.huge_pages);
  EXPECT_FALSE(s.measure_limits);
  EXPECT_EQ(s.bin_dir, "/elsewhere");
  EXPECT_EQ(s.timeout, std::chrono::seconds(42));
  EXPECT_TRUE(resolve_settings({}, kNoJob, MachineFacts{4, "/b"}).settings.measure_limits);
}

TEST(ResolveSettings, ReadsTheBudgetOrSaysWhyNot) {
  CommandLine line;
  line.budget = "10m";
  const ResolvedSettings fits = resolve_settings(line, kNoJob, MachineFacts{4, "/b"});
  EXPECT_EQ(fits.error, "");
  EXPECT_EQ(fits.budget_seconds, 600.0);
  line.budget = "168h";
  EXPECT_EQ(resolve_settings(line, kNoJob, MachineFacts{4, "/b"}).budget_seconds, 604800.0);
  // A budget past a week (far past: once the plan's clock overflowed) or
  // not above zero is a number and a unit, outside the range; anything else
  // is no duration.
  const std::vector<std::pair<std::string, std::string>> refusals = {
      {"10", "--budget: '10' is not a duration; give a number and s, m or h, e.g. 90s, 10m, "
             "1.5h"},
      {"1e19s", "--budget: 1e19s is outside 1s to 168h"},
      {"10081m", "--budget: 10081m is outside 1s to 168h"},
      {"0.5s", "--budget: 0.5s is outside 1s to 168h"},
      {"-1h", "--budget: -1h is outside 1s to 168h"},
      {"nanh", "--budget: 'nanh' is not a duration; give a number and s, m or h, e.g. 90s, 10m, "
               "1.5h"},
  };
  for (const auto& [text, error] : refusals) {
    line.budget = text;
    const ResolvedSettings refused = resolve_settings(line, kNoJob, MachineFacts{4, "/b"});
    EXPECT_EQ(refused.error, error) << text;
    EXPECT_EQ(refused.budget_seconds, std::nullopt) << text;
  }
  EXPECT_EQ(resolve_settings({}, kNoJob, MachineFacts{4, "/b"}).budget_seconds, std::nullopt);
}

// The launcher is split at blanks and run with no shell: an empty one would
// leave the default in place without a word, and a quote would reach the
// launcher as part of a word.
TEST(ResolveSettings, RefusesALauncherItCannotRunAsWritten) {
  const std::vector<std::pair<std::string, std::string>> cases = {
      {"", "--launcher: an empty launcher; give the command that starts the ranks, e.g. "
           "'mpirun --hostfile H' (leave the option out for the default)"},
      {"   ", "--launcher: an empty launcher; give the command that starts the ranks, e.g. "
              "'mpirun --hostfile H' (leave the option out for the default)"},
      {" \n\t", "--launcher: an empty launcher; give the command that starts the ranks, e.g. "
                "'mpirun --hostfile H' (leave the option out for the default)"},
      {"mpirun 'a b'", "--launcher: 'mpirun 'a b'': quotes and backslashes are not read, as no "
                       "shell runs the launcher; give its words separated by blanks"},
      {"srun \"--mpi=pmix\"", "--launcher: 'srun \"--mpi=pmix\"': quotes and backslashes are "
                              "not read, as no shell runs the launcher; give its words "
                              "separated by blanks"},
      // No program of a name longer than a path can be started; the
      // message quotes its start only.
      {std::string(5000, 'm') + " -np 2",
       "--launcher: its program '" + std::string(60, 'm') +
           "...' (5000 characters) is longer than a path may be (4095 characters)"},
      {"mpirun -np {ranks}", ""},
  };
  for (const auto& [text, error] : cases) {
    EXPECT_EQ(resolve_settings(launcher(text), kNoJob, MachineFacts{4, "/b"}).error, error)
        << text;
  }
}

TEST(ResolveSettings, TheBudgetDecidesTheRepetitionsAndTheGrowingTeamOnce) {
  // 10^-8 s per value filled: one round of every program at teams up to 4
  // fills several 10^9 values, tens of seconds; a second is far too little
  // and a hundred hours far more than five rounds need.
  CommandLine line;
  line.budget = "1s";
  const ResolvedSettings tight = resolve_settings(line, kNoJob, MachineFacts{4, "/b", 1e-8});
  EXPECT_EQ(tight.error, "");
  EXPECT_EQ(tight.cost.seconds_per_value, 1e-8);
  EXPECT_EQ(tight.settings.repetitions, 1);
  EXPECT_EQ(tight.settings.grow_max, 1);
  EXPECT_TRUE(tight.budget_choice.starts_with("budget 0:01: even 1 repetition, sweep-grow to 1 "
                                              "thread needs ~"))
      << tight.budget_choice;
  EXPECT_TRUE(tight.budget_choice.ends_with("; going on with that")) << tight.budget_choice;

  line.budget = "100h";
  line.repetitions = "3";
  const ResolvedSettings ample = resolve_settings(line, kNoJob, MachineFacts{4, "/b", 1e-8});
  EXPECT_EQ(ample.settings.repetitions, 3);  // never more than -r asks
  EXPECT_EQ(sweep_grow_max(ample.settings), 4);
  EXPECT_TRUE(ample.budget_choice.starts_with("budget 100:00:00: 3 repetitions, sweep-grow to 4 "
                                              "threads; estimated ~"))
      << ample.budget_choice;
  // Without --budget nothing is chosen and the settings' own counts stand.
  const ResolvedSettings none = resolve_settings({}, kNoJob, MachineFacts{4, "/b", 1e-8});
  EXPECT_EQ(none.budget_choice, "");
  EXPECT_EQ(none.settings.repetitions, 5);
}

}  // namespace
