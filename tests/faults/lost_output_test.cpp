// Every program whose lines cannot reach standard output ends with status 1:
// to a full device (the last flush fails) and to a closed descriptor (every
// write fails). The same run to a pipe ends with 0, so the status comes from
// the lost output and not from the run.

#include <gtest/gtest.h>

#include <ostream>
#include <string>
#include <vector>

#include "built_programs.hpp"
#include "program_output.hpp"

namespace {

using suite::Program;

struct Destination {
  const char* name;
  const char* redirection;  // what the shell does to descriptor 1 before exec
};

const std::vector<Destination> kDestinations = {
    {"full_device", ">/dev/full"},
    {"closed", ">&-"},
};

struct Case {
  Program program;
  Destination destination;
};

void PrintTo(const Case& c, std::ostream* os) {
  *os << suite::program_name(c.program) << " to " << c.destination.name;
}

std::vector<Case> all_cases() {
  std::vector<Case> cases;
  for (const auto& row : suite::kPrograms) {
    for (const auto& destination : kDestinations) {
      cases.push_back({row.program, destination});
    }
  }
  return cases;
}

std::string case_name(const ::testing::TestParamInfo<Case>& info) {
  std::string name = std::string(suite::program_name(info.param.program)) + "_" +
                     info.param.destination.name;
  for (char& c : name) {
    if (c == '-') c = '_';
  }
  return name;
}

// The program on the child's two CPUs with a team of at most two, so that
// the sweeps make two passes; rank-total as a singleton, a world of one
// that needs no launcher between it and its descriptor 1.
ChildRequest request_for(Program program, const std::string& redirection) {
  ChildRequest request = program_request(built_program(program), "2");
  if (suite::info(program).uses_mpi) {
    prepare_mpi_job(request);
  }
  const std::string command =
      redirection.empty() ? "exec \"$0\"" : "exec \"$0\" " + redirection;
  request.argv = {"taskset", "--cpu-list", child_cpus().list, "sh", "-c", command,
                  built_program(program)};
  request.timeout = std::chrono::seconds(120);
  return request;
}

class LostOutput : public ::testing::TestWithParam<Case> {};

TEST_P(LostOutput, EndsWithStatusOneAndSaysNothing) {
  const Case& c = GetParam();
  ASSERT_GT(child_cpus().count, 0);

  const ChildResult lost = run_child(request_for(c.program, c.destination.redirection));
  ASSERT_TRUE(lost.started) << lost.start_error;
  ASSERT_TRUE(lost.exited) << describe_end(lost) << "\n" << lost.err;
  EXPECT_EQ(lost.exit_status, 1) << lost.err;
  EXPECT_EQ(lost.out, "");
  if (!suite::info(c.program).uses_mpi) {
    EXPECT_EQ(lost.err, "");
  }

  const ChildResult kept = run_child(request_for(c.program, ""));
  ASSERT_TRUE(kept.exited) << describe_end(kept) << "\n" << kept.err;
  EXPECT_EQ(kept.exit_status, 0) << kept.out << kept.err;
  EXPECT_NE(kept.out, "");
}

INSTANTIATE_TEST_SUITE_P(ProgramsAndDestinations, LostOutput, ::testing::ValuesIn(all_cases()),
                         case_name);

}  // namespace
