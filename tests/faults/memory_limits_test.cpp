// Every program that allocates, under a memory limit too small for its data:
// it says "Memory allocation failed!" on standard output and ends with
// status 1, with no write through the null pointer it was given.
// solo-visibility allocates nothing (its array is ten ints on the stack), so
// no limit can make it fail that way and it has no case here. rank-total's
// block, alone and with one rank of a job failing, is tested in
// tests/distributed (rank_total_mpi_test.cpp).

#include <gtest/gtest.h>

#include <string>
#include <vector>
#include <variant>

#include "built_programs.hpp"
#include "program_output.hpp"

namespace {

using suite::Program;

constexpr bool kRuntimeIsLibgomp = OPENMP_RUNTIME_IS_LIBGOMP != 0;
const std::string kMessage = std::string(suite::formats::allocation_failed) + "\n";

struct MemoryCase {
  const char* name;
  Program program;
  const char* omp_num_threads;  // "" : unset
  std::uint64_t bytes;          // see limit_memory
  std::string out;              // all that the program prints
  bool libomp_gives_up = false;
};

// sweep-grow prints its header before its first pass allocates; its first
// pass needs 80,000,000 bytes, so 64 MiB stops it there. sync-visibility's
// only allocations are its two tables of barrier times, one double per
// thread of the maximum: 200,000,000 threads ask for 1.6 GB each. LLVM's
// libomp gives up on that maximum in its own start-up under a small address
// space, before main runs.
const MemoryCase kCases[] = {
    {"seq_sum", Program::seq_sum, "", kSmallAddressSpace, kMessage},
    {"omp_sum", Program::omp_sum, "2", kSmallAddressSpace, kMessage},
    {"sweep_fixed", Program::sweep_fixed, "2", kSmallAddressSpace, kMessage},
    {"sweep_grow_first_pass", Program::sweep_grow, "2", 64ull << 20,
     printed_line(suite::formats::weak_header, suite::kWeakValuesPerThread) + kMessage},
    {"sync_visibility_huge_team", Program::sync_visibility, "200000000", kSmallAddressSpace,
     kMessage, true},
};

class MemoryLimit : public ::testing::TestWithParam<MemoryCase> {};

TEST_P(MemoryLimit, SaysSoAndEndsWithStatusOne) {
  const MemoryCase& c = GetParam();
  if (c.libomp_gives_up && !kRuntimeIsLibgomp) {
    GTEST_SKIP() << "LLVM's libomp aborts in its own start-up on this setting, before main";
  }
  ChildRequest request = program_request(built_program(c.program), c.omp_num_threads);
  const ChildResult run = run_with_memory_limit(request, c.bytes);
  expect_failure_exit(run);
  EXPECT_EQ(run.out, c.out);
}

INSTANTIATE_TEST_SUITE_P(Programs, MemoryLimit, ::testing::ValuesIn(kCases),
                         [](const auto& info) { return std::string(info.param.name); });

// A sweep of 300 threads under 512 MiB: its passes grow by 80,000,000 bytes
// each, so a late one cannot be had after the earlier ones have printed.
// Those lines must still be whole and right, and the message comes last.
// (300 threads without a limit would fill 4.5 x 10^11 values.)
TEST(MemoryLimit, SweepGrowKeepsThePassesBeforeTheOneThatCannotBeHad) {
  ChildRequest request = program_request(built_program(Program::sweep_grow), "300");
  const ChildResult run = run_with_memory_limit(request, kSmallAddressSpace);
  expect_failure_exit(run);

  ASSERT_TRUE(run.out.ends_with(std::string("\n") + kMessage)) << run.out;
  const std::string before = run.out.substr(0, run.out.size() - kMessage.size());
  const report::ParsedOutput parsed = report::parse_program_output(Program::sweep_grow, before);
  ASSERT_TRUE(parsed.output) << parsed.error;
  const int passes = static_cast<int>(std::get<report::SweepGrowOutput>(*parsed.output).passes.size());
  // Pass t needs t x 80,000,000 bytes: at least the first fits, the seventh
  // cannot.
  EXPECT_GE(passes, 1) << run.out;
  EXPECT_LE(passes, 6) << run.out;
  EXPECT_EQ(joined(read_run(Program::sweep_grow, before, passes, false).faults), "") << run.out;
}

}  // namespace
