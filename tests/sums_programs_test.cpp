#include <gtest/gtest.h>

#include <map>
#include <set>
#include <string>

#include "program_lines.hpp"
#include "program_output.hpp"
#include "team_sums.hpp"

namespace {

// The first 100,000,000 draws of glibc's unseeded rand(), / 2147483647.0,
// summed left to right from 0.0.
constexpr const char* kSequentialSum = "50001084.285723";

TEST(SeqSum, PrintsOneLineWithTheLeftToRightSum) {
  const ChildResult run = run_child(program_request(SEQ_SUM_PATH));
  expect_clean_exit(run);
  ASSERT_EQ(run.out.back(), '\n');
  const auto lines = split_lines(run.out);
  ASSERT_EQ(lines.size(), 1u) << run.out;
  const auto fields = match_program_line(suite::formats::sequential_sum, lines[0]);
  ASSERT_TRUE(fields) << lines[0];
  EXPECT_EQ((*fields)[0].text, kSequentialSum);
}

// The team sizes omp-sum is run with; the Sum each must print is worked
// out by strong_team_sums from the same draws, once per test process.
const std::map<int, std::set<std::string>>& team_sums() {
  static const auto sums = strong_team_sums({1, 2, 3, 4, 8, 16});
  return sums;
}

// The worked sum of one thread is seq-sum's, as known above: the
// derivation reads the same array as the programs.
TEST(TeamSums, OfOneThreadIsTheSequentialSum) {
  EXPECT_EQ(team_sums().at(1), std::set<std::string>{kSequentialSum});
}

class OmpSum : public ::testing::TestWithParam<int> {};

// Every team size groups the additions into its own blocks; the printed
// sum is the worked one of its team size (in either order of the partials
// the worked set holds).
TEST_P(OmpSum, PrintsTheSumOfItsTeamSize) {
  const int threads = GetParam();
  const ChildResult run = run_child(program_request(OMP_SUM_PATH, std::to_string(threads)));
  expect_clean_exit(run);
  const auto lines = split_lines(run.out);
  ASSERT_EQ(lines.size(), 1u) << run.out;
  const auto fields = match_program_line(suite::formats::parallel_sum, lines[0]);
  ASSERT_TRUE(fields) << lines[0];
  const std::set<std::string>& expected = team_sums().at(threads);
  EXPECT_TRUE(expected.contains((*fields)[0].text))
      << (*fields)[0].text << ", expected one of " << ::testing::PrintToString(expected);
  // The sums of different team sizes differ in the sixth decimal, so a
  // team of the wrong size would show.
  if (threads != 1) {
    EXPECT_NE(expected, team_sums().at(1));
  }
}

INSTANTIATE_TEST_SUITE_P(TeamSizes, OmpSum, ::testing::Values(1, 2, 3, 4, 8, 16),
                         [](const auto& info) { return "threads_" + std::to_string(info.param); });

// The libraries a binary asks the dynamic loader for.
std::string needed_libraries(const char* path) {
  ChildRequest request;
  request.argv = {"readelf", "--dynamic", path};
  request.set_env["LC_ALL"] = "C";
  const ChildResult run = run_child(request);
  EXPECT_TRUE(run.succeeded()) << describe_end(run) << run.err;
  std::string needed;
  for (const auto& line : split_lines(run.out)) {
    if (line.find("(NEEDED)") != std::string::npos) {
      needed += line + "\n";
    }
  }
  return needed;
}

bool names_an_openmp_runtime(const std::string& needed) {
  for (const char* runtime : {"libgomp", "libomp", "libiomp"}) {
    if (needed.find(runtime) != std::string::npos) {
      return true;
    }
  }
  return false;
}

TEST(Linkage, SeqSumNeedsNoOpenMPRuntime) {
  const std::string seq = needed_libraries(SEQ_SUM_PATH);
  ASSERT_NE(seq, "");
  EXPECT_FALSE(names_an_openmp_runtime(seq)) << seq;
  // The same check finds the runtime where it is linked.
  const std::string omp = needed_libraries(OMP_SUM_PATH);
  EXPECT_TRUE(names_an_openmp_runtime(omp)) << omp;
}

// The archive bench-common itself defines every operation its header
// declares, parallel_sum included, so a program that links it finds them
// all; the OpenMP runtime is a separate link dependency (bench-common-openmp).
TEST(Linkage, BenchCommonArchiveDefinesEveryOperation) {
  ChildRequest request;
  request.argv = {"nm", "--defined-only", "--demangle", BENCH_COMMON_ARCHIVE};
  request.set_env["LC_ALL"] = "C";
  const ChildResult run = run_child(request);
  ASSERT_TRUE(run.succeeded()) << describe_end(run) << run.err;
  std::set<std::string> defined;
  for (const auto& line : split_lines(run.out)) {
    const std::size_t text = line.find(" T ");
    if (text != std::string::npos) {
      defined.insert(line.substr(text + 3));
    }
  }
  for (const char* operation :
       {"bench::monotonic_now()", "bench::elapsed_seconds(timespec, timespec)",
        "bench::fill_uniform(double*, int)", "bench::report_allocation_failure()",
        "bench::sequential_sum(double const*, int)",
        "bench::sequential_sum(double const*, unsigned long)",
        "bench::parallel_sum(double const*, int)", "bench::finish_output(int)"}) {
    EXPECT_TRUE(defined.contains(operation)) << operation << " not in\n" << run.out;
  }
}

}  // namespace
