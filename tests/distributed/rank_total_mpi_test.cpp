// rank-total run under the MPI launcher: worlds of several sizes, and a
// rank that cannot have its block.

#include <gtest/gtest.h>

#include <chrono>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "mpiexec_command.hpp"
#include "program_output.hpp"

namespace {

// Every job here ends in about a second; one that has not ended by then is
// hung, for instance rank 0 waiting for a sum that never comes.
constexpr auto kJobBound = std::chrono::seconds(60);

// One app context of the launcher's command line: `ranks` copies of
// rank-total, started through `wrapper` when it is not empty.
struct AppContext {
  int ranks = 1;
  std::vector<std::string> wrapper;
  std::vector<std::string> arguments;
};

void append(std::vector<std::string>& to, const std::vector<std::string>& more) {
  to.insert(to.end(), more.begin(), more.end());
}

// FindMPI's form, MPIEXEC NUMPROC_FLAG n PREFLAGS program POSTFLAGS args, one
// app context after another, joined by ":". --tag-output (every line marked
// with its rank) and --oversubscribe go with the first context's pre-flags,
// where Open MPI takes options for the whole job. --oversubscribe because
// Open MPI counts a slot per core, and a machine may have fewer cores than
// ranks here.
ChildRequest launcher_request(const std::vector<AppContext>& contexts) {
  ChildRequest request;
  request.argv = {kMpiexecExecutable};
  for (std::size_t i = 0; i < contexts.size(); ++i) {
    if (i > 0) request.argv.push_back(":");
    request.argv.push_back(kMpiexecNumprocFlag);
    request.argv.push_back(std::to_string(contexts[i].ranks));
    append(request.argv, kMpiexecPreflags);
    if (i == 0) append(request.argv, {"--tag-output", "--oversubscribe"});
    append(request.argv, contexts[i].wrapper);
    request.argv.push_back(RANK_TOTAL_PATH);
    append(request.argv, kMpiexecPostflags);
    append(request.argv, contexts[i].arguments);
  }
  prepare_mpi_job(request);
  request.timeout = kJobBound;
  return request;
}

struct World {
  const char* name;
  int ranks;
  std::vector<std::string> arguments;
};

class RankTotalWorld : public ::testing::TestWithParam<World> {};

TEST_P(RankTotalWorld, EveryRankPrintsItsTwoLinesAndRankZeroTheTotal) {
  const World& world = GetParam();
  const ChildResult run = run_child(launcher_request({{world.ranks, {}, world.arguments}}));
  expect_clean_exit(run);
  EXPECT_EQ(joined(read_run(suite::Program::rank_total, run.out, world.ranks, true).faults), "")
      << run.out;
}

// The program reads no arguments: these, some of which look like the
// launcher's own options, must change nothing.
const std::vector<std::string> kStrayArguments = {"-n", "9", "--total", "input.txt", ""};

// The names end in npP: tests/distributed/CMakeLists.txt registers each world
// with CTest as using P processors by that suffix.
INSTANTIATE_TEST_SUITE_P(RankTotalWorlds, RankTotalWorld,
                         ::testing::Values(World{"np1", 1, {}}, World{"np2", 2, {}},
                                           World{"np4", 4, {}}, World{"np7", 7, {}},
                                           World{"np2_with_arguments", 2, kStrayArguments}),
                         [](const auto& info) { return std::string(info.param.name); });

#ifndef BENCH_SANITIZED
// Whether the program got as far as main and ended there. Under too small an
// address space it does not: the kernel kills it while it starts, or the
// dynamic loader cannot map its libraries and gives up with status 127.
bool reached_main(const ChildResult& run) {
  const bool loader_gave_up =
      run.exit_status == 127 &&
      run.err.find("error while loading shared libraries") != std::string::npos;
  return run.started && run.exited && !loader_gave_up;
}

// The smallest address space, to 256 KiB, in which rank-total gets as far as
// main and ends. The block is the first thing main asks for; its 4,000,000
// bytes come from a mapping of their own, so from this size up to nearly 4 MB
// more its allocation fails before anything else is tried.
std::optional<std::uint64_t> smallest_address_space_that_loads() {
  constexpr std::uint64_t step = 256ull << 10;
  for (std::uint64_t bytes = step; bytes <= (512ull << 20); bytes += step) {
    ChildRequest request = program_request(RANK_TOTAL_PATH);
    request.address_space_bytes = bytes;
    request.timeout = std::chrono::seconds(10);
    if (reached_main(run_child(request))) return bytes;
  }
  return std::nullopt;
}
#endif

// How to start one rank so that its block cannot be had: a plain build gets
// an address-space limit 1 MiB above the smallest that loads it, from
// prlimit; a sanitized build (which cannot start under such a limit) gets its
// allocator capped at 2 MiB, with the sanitizer's warnings kept in files.
class BlockAllocation : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
#ifdef BENCH_SANITIZED
    logs_ = new ScratchDir;
    wrapper_ = {"env", "ASAN_OPTIONS=detect_leaks=0:allocator_may_return_null=1:"
                       "max_allocation_size_mb=2:log_path=" +
                           (logs_->path() / "sanitizer").string()};
#else
    const std::optional<std::uint64_t> loads = smallest_address_space_that_loads();
    if (loads) {
      wrapper_ = {"prlimit", "--as=" + std::to_string(*loads + (1ull << 20))};
    }
#endif
  }
  static void TearDownTestSuite() {
    delete logs_;
    logs_ = nullptr;
  }
  void SetUp() override {
    ASSERT_FALSE(wrapper_.empty()) << "rank-total did not load in any address space up to 512 MiB";
  }

  static std::vector<std::string> wrapper_;
  static ScratchDir* logs_;
};

std::vector<std::string> BlockAllocation::wrapper_;
ScratchDir* BlockAllocation::logs_ = nullptr;

TEST_F(BlockAllocation, FailureOutsideALauncherPrintsTheMessageAndEndsWithOne) {
  ChildRequest request = program_request(RANK_TOTAL_PATH);
  request.argv.insert(request.argv.begin(), wrapper_.begin(), wrapper_.end());
  request.timeout = kJobBound;
  const ChildResult run = run_child(request);
  ASSERT_TRUE(run.started) << run.start_error;
  EXPECT_FALSE(run.timed_out);
  EXPECT_TRUE(run.exited) << describe_end(run);
  EXPECT_EQ(run.exit_status, 1);
  EXPECT_EQ(run.out, std::string(suite::formats::allocation_failed) + "\n");
  EXPECT_EQ(run.err, "");
}

struct FailingRank {
  const char* name;
  int world_size;
  int rank;  // the rank that cannot have its block
};

class BlockAllocationInAJob : public BlockAllocation,
                              public ::testing::WithParamInterface<FailingRank> {};

// The failing rank never reaches MPI_Init, and the others wait for it there
// or in rank 0's receives; the job must still end, with a non-zero status,
// the message on the failing rank's standard output and no total.
TEST_P(BlockAllocationInAJob, EndsTheJobWithTheMessageAndNoTotal) {
  const FailingRank& failing = GetParam();
  std::vector<AppContext> contexts;
  if (failing.rank > 0) contexts.push_back({failing.rank, {}, {}});
  contexts.push_back({1, wrapper_, {}});
  if (failing.rank + 1 < failing.world_size) {
    contexts.push_back({failing.world_size - failing.rank - 1, {}, {}});
  }

  const ChildResult run = run_child(launcher_request(contexts));
  ASSERT_TRUE(run.started) << run.start_error;
  EXPECT_FALSE(run.timed_out) << "the job outlived " << kJobBound.count() << " s";
  EXPECT_TRUE(run.exited) << describe_end(run);
  EXPECT_NE(run.exit_status, 0);

  RankLines ranks = lines_by_rank(split_lines(run.out), failing.world_size);
  EXPECT_EQ(joined(ranks.faults), "") << run.out;
  EXPECT_EQ(ranks.by_rank[failing.rank],
            std::vector<std::string>{suite::formats::allocation_failed})
      << run.out;
  // Not even the start of a total line.
  const std::string_view total = suite::formats::total_sum;
  const std::string_view total_start = total.substr(0, total.find('%'));
  for (const auto& [rank, lines] : ranks.by_rank) {
    for (const auto& line : lines) {
      EXPECT_FALSE(line.starts_with(total_start)) << "rank " << rank << ": " << line;
    }
  }
  // The launcher reports the failure on its standard error; the failing
  // rank itself writes nothing there.
  for (const auto& line : split_lines(run.err)) {
    const auto tagged = report::parse_tagged_line(line);
    EXPECT_FALSE(tagged && tagged->rank == failing.rank) << line;
  }
}

INSTANTIATE_TEST_SUITE_P(FailingRanks, BlockAllocationInAJob,
                         ::testing::Values(FailingRank{"rank_1_of_2", 2, 1},
                                           FailingRank{"rank_0_of_2", 2, 0},
                                           FailingRank{"rank_1_of_3", 3, 1}),
                         [](const auto& info) { return std::string(info.param.name); });

}  // namespace
