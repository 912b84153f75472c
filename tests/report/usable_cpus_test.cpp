// The cores bench-report counts as the machine's: the physical cores, cut
// down by the affinity mask and the cgroup's CPU quota; and the inherited
// settings that would cut teams down.

#include <gtest/gtest.h>

#include <optional>
#include <string>

#include "report/machine/context.hpp"
#include "report/machine/usable_cpus.hpp"

namespace {

using namespace report;

// A text as read from a cpu.max file and the CPUs it grants; nullopt stands both for no limit and
// for a text that cannot be used.
struct CpuMax {
  const char* text;
  std::optional<double> cpus;
};

class CpusOfCpuMax : public ::testing::TestWithParam<CpuMax> {};

// Exact comparison of doubles is fine here, because 2.0, 1.5 and 0.5 have exact binary forms.
TEST_P(CpusOfCpuMax, ReadsTheQuotaOverThePeriod) {
  EXPECT_EQ(cpus_of_cpu_max(GetParam().text), GetParam().cpus);
}

// The quota comes first and the period second: 150000 / 100000 = 1.5, with a trailing newline
// allowed. A missing period, a negative quota, a period of zero and exponent notation all give
// nullopt rather than a number.
INSTANTIATE_TEST_SUITE_P(Texts, CpusOfCpuMax,
                         ::testing::Values(CpuMax{"max 100000", std::nullopt},
                                           CpuMax{"200000 100000", 2.0},
                                           CpuMax{"150000 100000\n", 1.5},
                                           CpuMax{"50000 100000", 0.5},
                                           CpuMax{"", std::nullopt},
                                           CpuMax{"100000", std::nullopt},
                                           CpuMax{"-5 100000", std::nullopt},
                                           CpuMax{"100000 0", std::nullopt},
                                           CpuMax{"1e5 100000", std::nullopt}));

struct Limits {
  const char* name;
  int physical;
  // The number of CPUs in the affinity mask, then the quota in CPUs, if there is one.
  CpuLimits limits;
  int usable;
};

class UsableCores : public ::testing::TestWithParam<Limits> {};

TEST_P(UsableCores, AreTheTightestOfCoresMaskAndQuota) {
  EXPECT_EQ(usable_cores(GetParam().physical, GetParam().limits), GetParam().usable);
}

// A quota is rounded down, 2.5 to 2, but never below one core, so 0.5 gives 1. A mask of 0 means
// it could not be read and is left out of the minimum, giving 4.
INSTANTIATE_TEST_SUITE_P(
    Machines, UsableCores,
    ::testing::Values(Limits{"whole_machine", 15, {15, std::nullopt}, 15},
                      // Two hardware threads per core: the mask counts threads.
                      Limits{"smt_mask_of_all", 8, {16, std::nullopt}, 8},
                      Limits{"taskset_two", 15, {2, std::nullopt}, 2},
                      Limits{"quota_of_four", 15, {15, 4.0}, 4},
                      Limits{"quota_rounded_down", 15, {15, 2.5}, 2},
                      Limits{"quota_below_one", 15, {15, 0.5}, 1},
                      Limits{"mask_tighter_than_quota", 15, {3, 8.0}, 3},
                      Limits{"mask_unreadable", 4, {0, std::nullopt}, 4}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(CpuLimitWarnings, NameTheMaskTheQuotaAndEveryInheritedTeamLimit) {
  // Neither a mask as wide as the machine nor an unrelated variable is worth a warning.
  EXPECT_TRUE(cpu_limit_warnings(15, {15, std::nullopt}, {{"PATH", "/bin"}}).empty());
  // Mask and quota share one warning; the quota of 1.5 is the tighter and rounds down to 1.
  EXPECT_EQ(cpu_limit_warnings(15, {2, 1.5}, {}),
            std::vector<std::string>{
                "this process may run on 1 of the machine's 15 cores (an affinity mask of 2 "
                "CPUs, a cgroup CPU quota of 1.50 CPUs): the default teams and worlds go up to "
                "1, and larger ones share CPUs"});
  // One warning per variable, expected with KMP_ALL_THREADS first although it is passed second.
  EXPECT_EQ(cpu_limit_warnings(15, {15, std::nullopt},
                               {{"OMP_THREAD_LIMIT", "2"}, {"KMP_ALL_THREADS", "3"}}),
            (std::vector<std::string>{
                "KMP_ALL_THREADS=3 is set in this environment and would cut every team down "
                "without a word: it is removed for the runs",
                "OMP_THREAD_LIMIT=2 is set in this environment and would cut every team down "
                "without a word: it is removed for the runs"}));
}

}  // namespace
