// The suite installed the way a site deploys a tool (a module or a recipe
// pointing at a prefix): everything lands in PREFIX/bin, and the installed
// driver finds its programs beside itself, with no --bin-dir.

#include <gtest/gtest.h>

#include <filesystem>
#include <set>
#include <string>

#include <nlohmann/json.hpp>

#include "child-process.hpp"
#include "program_output.hpp"
#include "suite/programs.hpp"

namespace {

namespace fs = std::filesystem;

ChildResult run(std::vector<std::string> argv, std::chrono::seconds timeout) {
  ChildRequest request;
  request.argv = std::move(argv);
  request.timeout = timeout;
  return run_child(request);
}

TEST(Install, PutsEveryProgramInBinAndTheInstalledDriverRunsThemToAValidatedReport) {
  const ScratchDir prefix;
  const ChildResult installed =
      run({CMAKE_COMMAND, "--install", BUILD_ROOT, "--prefix", prefix.path().string()},
          std::chrono::seconds(120));
  ASSERT_TRUE(installed.succeeded()) << describe_end(installed) << installed.out << installed.err;

  const fs::path bin = prefix.path() / "bin";
  for (const auto& program : suite::kPrograms) {
    EXPECT_TRUE(fs::is_regular_file(bin / program.name)) << program.name;
  }
  for (const char* tool : {"bench-report", "bench-limits", "limits-pingpong", "limits-ring",
                           "limits-init-spread", "limits-team-start"}) {
    EXPECT_TRUE(fs::is_regular_file(bin / tool)) << tool;
  }
  EXPECT_TRUE(fs::is_regular_file(prefix.path() / "share" / "doc" / "parallel-bench" / "README.md"));

  // Run from somewhere else entirely, so nothing is found by accident in
  // the build tree or the current folder.
  const fs::path out = prefix.path() / "results";
  const ChildResult report =
      run({(bin / "bench-report").string(), "--quiet", "--quick", "--only", "seq-sum,omp-sum",
           "--no-limits", "--out", out.string()},
          std::chrono::seconds(300));
  ASSERT_TRUE(report.succeeded()) << describe_end(report) << report.out << report.err;
  EXPECT_NE(report.out.find("Validation: PASSED"), std::string::npos) << report.out;

  const fs::path folder = only_run_folder(out);
  ASSERT_FALSE(folder.empty());
  const auto results = nlohmann::json::parse(read_text_file(folder / "results.json"));
  EXPECT_EQ(results.at("validation").at("passed"), true);
  EXPECT_EQ(results.at("complete"), true);
  // --quick: one repetition of seq-sum and one omp-sum run per team size,
  // each started from the installed bin folder.
  ASSERT_FALSE(results.at("runs").empty());
  std::set<std::string> programs;
  for (const auto& run : results.at("runs")) {
    programs.insert(run.at("program").get<std::string>());
  }
  EXPECT_EQ(programs, (std::set<std::string>{"seq-sum", "omp-sum"}));
  for (const auto& run : results.at("runs")) {
    const std::string program_path = run.at("argv").back().get<std::string>();
    EXPECT_EQ(fs::path(program_path).parent_path(), bin) << program_path;
  }
}

}  // namespace
