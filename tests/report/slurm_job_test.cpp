// The Slurm job bench-report finds in its environment, on stand-in
// environments, and what that job makes of the defaults, the warnings and
// results.json's context.

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

#include "report/machine/context.hpp"
#include "report/machine/slurm.hpp"
#include "report/records/settings.hpp"
#include "report/results/schema.hpp"
#include "report/run/context_collection.hpp"

namespace {

using namespace report;

// What one environment must give: no job at all, or a job with these
// counts, these defaults and these complaints.
struct Expected {
  std::optional<int> tasks;
  std::optional<int> cpus_per_task;
  std::optional<int> cpus_on_node;
  int largest_world = 1;
  std::optional<int> cores;
  std::vector<std::string> problems;
};

struct EnvironmentCase {
  const char* name;
  Environment environment;
  std::optional<Expected> expected;  // empty: not a Slurm job
};

class SlurmEnvironment : public ::testing::TestWithParam<EnvironmentCase> {};

TEST_P(SlurmEnvironment, GivesTheJobAndItsDefaults) {
  const EnvironmentCase& c = GetParam();
  const std::optional<SlurmJob> job = slurm_job_of(c.environment);
  ASSERT_EQ(job.has_value(), c.expected.has_value());
  if (!job) return;
  const Expected& e = *c.expected;
  EXPECT_EQ(job->job_id, c.environment.at("SLURM_JOB_ID"));
  const auto variable = [&c](const char* name) {
    const auto found = c.environment.find(name);
    return found == c.environment.end() ? std::string() : found->second;
  };
  EXPECT_EQ(job->partition, variable("SLURM_JOB_PARTITION"));
  EXPECT_EQ(job->node_list, variable("SLURM_JOB_NODELIST"));
  EXPECT_EQ(job->tasks, e.tasks);
  EXPECT_EQ(job->cpus_per_task, e.cpus_per_task);
  EXPECT_EQ(job->cpus_on_node, e.cpus_on_node);
  EXPECT_EQ(job->problems, e.problems);

  const SlurmDefaults defaults = slurm_defaults(*job);
  EXPECT_EQ(defaults.launcher, (std::vector<std::string>{"srun", "--mpi=pmix", "-K"}));
  EXPECT_EQ(defaults.largest_world, e.largest_world);
  EXPECT_EQ(defaults.cores, e.cores);
}

INSTANTIATE_TEST_SUITE_P(
    Environments, SlurmEnvironment,
    ::testing::Values(
        EnvironmentCase{"NoSlurm", {{"HOME", "/root"}, {"PATH", "/usr/bin"}}, std::nullopt},
        // A task count left over from elsewhere does not make a job.
        EnvironmentCase{"CountsWithoutJobId", {{"SLURM_NTASKS", "8"}, {"SLURM_CPUS_ON_NODE", "4"}},
                        std::nullopt},
        EnvironmentCase{"EmptyJobId", {{"SLURM_JOB_ID", ""}, {"SLURM_NTASKS", "8"}}, std::nullopt},
        // One task with the node to itself (--exclusive): every CPU there,
        // more than the task asked for.
        EnvironmentCase{"OneNodeOneTask",
                        {{"SLURM_JOB_ID", "7"},
                         {"SLURM_JOB_PARTITION", "debug"},
                         {"SLURM_JOB_NODELIST", "n01"},
                         {"SLURM_NTASKS", "1"},
                         {"SLURM_CPUS_PER_TASK", "4"},
                         {"SLURM_CPUS_ON_NODE", "16"}},
                        Expected{1, 4, 16, 1, 16, {}}},
        EnvironmentCase{"SeveralNodes",
                        {{"SLURM_JOB_ID", "4242"},
                         {"SLURM_JOB_PARTITION", "batch"},
                         {"SLURM_JOB_NODELIST", "n[01-03]"},
                         {"SLURM_NTASKS", "6"},
                         {"SLURM_CPUS_PER_TASK", "3"},
                         {"SLURM_CPUS_ON_NODE", "8"}},
                        Expected{6, 3, 8, 6, 3, {}}},
        // Without --cpus-per-task the batch step has the job's CPUs on its
        // node.
        EnvironmentCase{"CpusPerTaskMissing",
                        {{"SLURM_JOB_ID", "11"},
                         {"SLURM_JOB_NODELIST", "h[1-2]"},
                         {"SLURM_NTASKS", "4"},
                         {"SLURM_CPUS_ON_NODE", "2"}},
                        Expected{4, std::nullopt, 2, 4, 2, {}}},
        // salloc's shell on the login node: no CPUs on any node of the job.
        EnvironmentCase{"OneTaskOnlyCpusPerTask",
                        {{"SLURM_JOB_ID", "12"}, {"SLURM_NTASKS", "1"}, {"SLURM_CPUS_PER_TASK", "5"}},
                        Expected{1, 5, std::nullopt, 1, 5, {}}},
        EnvironmentCase{"OlderTaskVariable", {{"SLURM_JOB_ID", "13"}, {"SLURM_NPROCS", "5"}},
                        Expected{5, std::nullopt, std::nullopt, 5, std::nullopt, {}}},
        EnvironmentCase{"OnlyJobId", {{"SLURM_JOB_ID", "14"}},
                        Expected{std::nullopt, std::nullopt, std::nullopt, 1, std::nullopt, {}}},
        // rank-total sums worlds of at most 2,147 ranks.
        EnvironmentCase{"MoreTasksThanTheLargestWorld",
                        {{"SLURM_JOB_ID", "15"}, {"SLURM_NTASKS", "4096"}, {"SLURM_CPUS_PER_TASK", "2"}},
                        Expected{4096, 2, std::nullopt, 2147, 2, {}}},
        EnvironmentCase{
            "BadNumbers",
            {{"SLURM_JOB_ID", "16"},
             {"SLURM_NTASKS", "4(x2)"},
             {"SLURM_NPROCS", "8"},
             {"SLURM_CPUS_PER_TASK", "0"},
             {"SLURM_CPUS_ON_NODE", "-3"}},
            Expected{std::nullopt, std::nullopt, std::nullopt, 1, std::nullopt,
                     {"SLURM_NTASKS=\"4(x2)\" is not a positive count; ignored",
                      "SLURM_CPUS_PER_TASK=\"0\" is not a positive count; ignored",
                      "SLURM_CPUS_ON_NODE=\"-3\" is not a positive count; ignored"}}},
        EnvironmentCase{
            "NumbersOutOfRangeOrPadded",
            {{"SLURM_JOB_ID", "17"},
             {"SLURM_NTASKS", "99999999999"},
             {"SLURM_CPUS_PER_TASK", " 2"},
             {"SLURM_CPUS_ON_NODE", "8"}},
            Expected{std::nullopt, std::nullopt, 8, 1, 8,
                     {"SLURM_NTASKS=\"99999999999\" is not a positive count; ignored",
                      "SLURM_CPUS_PER_TASK=\" 2\" is not a positive count; ignored"}}},
        EnvironmentCase{"EmptyCount",
                        {{"SLURM_JOB_ID", "18"}, {"SLURM_NTASKS", ""}, {"SLURM_CPUS_ON_NODE", "4"}},
                        Expected{std::nullopt, std::nullopt, 4, 1, 4,
                                 {"SLURM_NTASKS=\"\" is not a positive count; ignored"}}}),
    [](const auto& info) { return std::string(info.param.name); });

SlurmJob two_node_job() {
  return *slurm_job_of({{"SLURM_JOB_ID", "4242"},
                        {"SLURM_JOB_PARTITION", "batch"},
                        {"SLURM_JOB_NODELIST", "n[01-02]"},
                        {"SLURM_NTASKS", "4"},
                        {"SLURM_CPUS_ON_NODE", "1"}});
}

TEST(SlurmJobText, SaysWhatTheJobIsAndMarksWhatItDoesNotSay) {
  EXPECT_EQ(slurm_job_text(two_node_job()),
            "job 4242 on partition batch: nodes n[01-02], 4 tasks, ? CPUs per task, 1 CPU on "
            "this node");
  EXPECT_EQ(slurm_job_text(*slurm_job_of({{"SLURM_JOB_ID", "9"}, {"SLURM_NTASKS", "1"},
                                          {"SLURM_CPUS_PER_TASK", "1"}})),
            "job 9 on partition ?: nodes ?, 1 task, 1 CPU per task, ? CPUs on this node");
}

// results.json's context carries the job under "slurm", and compare reads
// it back; outside a job the key is not there at all.
TEST(SlurmJobInContext, IsWrittenOnlyInAJobAndReadsBack) {
  Context outside;
  outside.host = "h1";
  const Json plain(outside);
  EXPECT_FALSE(plain.contains("slurm")) << plain.dump();
  EXPECT_FALSE(plain.get<Context>().slurm.has_value());

  Context inside = outside;
  inside.slurm = *slurm_job_of({{"SLURM_JOB_ID", "16"}, {"SLURM_NTASKS", "x"},
                                {"SLURM_CPUS_ON_NODE", "2"}, {"SLURM_JOB_NODELIST", "h[1-2]"}});
  const Json written(inside);
  ASSERT_TRUE(written.contains("slurm")) << written.dump();
  EXPECT_EQ(written["slurm"], Json::parse(R"({"job_id": "16", "partition": "", "node_list": "h[1-2]",
      "cpus_per_task": null, "tasks": null, "cpus_on_node": 2,
      "problems": ["SLURM_NTASKS=\"x\" is not a positive count; ignored"]})"));
  const Context read = written.get<Context>();
  ASSERT_TRUE(read.slurm.has_value());
  EXPECT_EQ(Json(*read.slurm), written["slurm"]);

  // A record of another shape reads as no job, or as the fields that fit.
  Json odd = written;
  odd["slurm"] = "4242";
  EXPECT_FALSE(odd.get<Context>().slurm.has_value());
  odd["slurm"] = Json{{"job_id", "5"}, {"tasks", "many"}};
  const Context partly = odd.get<Context>();
  ASSERT_TRUE(partly.slurm.has_value());
  EXPECT_EQ(partly.slurm->job_id, "5");
  EXPECT_FALSE(partly.slurm->tasks.has_value());
}

// In a job the worlds are bounded by its tasks, not by this node's cores
// (srun places them across the nodes), and a variable that did not read is
// said where the figures are.
TEST(ContextWarningsInAJob, CompareWorldsWithTheTasksAndNameBadVariables) {
  Settings s;
  s.threads = {1};
  s.ranks = {1, 2, 4};
  s.slurm = two_node_job();
  EXPECT_EQ(context_warnings(s, 1, "performance"), std::vector<std::string>{});
  s.ranks = {1, 8};
  EXPECT_EQ(context_warnings(s, 1, "performance"),
            std::vector<std::string>{"world sizes above the job's 4 tasks: srun refuses a step of more"});
  s.slurm = *slurm_job_of({{"SLURM_JOB_ID", "3"}, {"SLURM_CPUS_PER_TASK", "two"}});
  s.ranks = {1, 2};
  EXPECT_EQ(context_warnings(s, 4, "performance"),
            std::vector<std::string>{"Slurm: SLURM_CPUS_PER_TASK=\"two\" is not a positive count; ignored"});
}

}  // namespace
