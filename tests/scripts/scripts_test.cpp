// scripts/setup and scripts/run-suite as a reader meets them, with stand-ins
// first on PATH for apt-get, dpkg-query, id, stat, sudo and cmake, so that
// nothing is installed or built: what each prints in a log, on a terminal
// (through script(1), which gives it a pseudo-terminal) and when apt fails.

#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <regex>
#include <string>
#include <vector>

#include "child-process.hpp"
#include "program_output.hpp"

namespace {

namespace fs = std::filesystem;

const fs::path kSource = SOURCE_ROOT;

// apt-get: 50 lines of its own on standard output and, when asked for the
// status descriptor, one status line per package on descriptor 3, as apt
// writes them. FAKE_APT_FAIL=update or =install makes that step end with
// an error and status 100.
constexpr const char* kAptGet = R"(step=$1
status_fd=false
for word in "$@"; do [ "$word" = APT::Status-Fd=3 ] && status_fd=true; done
i=0
while [ $i -lt 50 ]; do
  echo "Unpacking package-$i (1.0) ..."
  if $status_fd && [ "$step" = install ]; then
    echo "pmstatus:package-$i:$((i * 2)).5:Unpacking package-$i (amd64) at some length" >&3
  fi
  i=$((i + 1))
done
if [ "${FAKE_APT_FAIL:-}" = "$step" ]; then
  echo "E: Unable to locate package no-such-package"
  exit 100
fi)";

class Scripts : public ::testing::Test {
 protected:
  void SetUp() override {
    fs::create_directories(bin());
    fs::create_directories(repo() / "scripts");
    for (const char* script : {"setup", "run-suite"}) {
      fs::copy_file(kSource / "scripts" / script, repo() / "scripts" / script);
    }
    write_stand_in(bin(), "apt-get", kAptGet);
    // Every package missing unless FAKE_INSTALLED says they are all there.
    write_stand_in(bin(), "dpkg-query",
                   "[ -n \"${FAKE_INSTALLED:-}\" ] && printf 'install ok installed' && exit 0\n"
                   "exit 1");
    write_stand_in(bin(), "id", "echo \"${FAKE_UID:-0}\"");
    write_stand_in(bin(), "stat", "echo 755");
    write_stand_in(bin(), "sudo", "exit 1");
    write_stand_in(bin(), "cmake", "exit 0");
    fs::create_directories(repo() / "build/default/report");
    write_stand_in(repo() / "build/default/report", "bench-report", "echo \"plan of $*\"");
  }

  fs::path bin() const { return scratch_.path() / "bin"; }
  fs::path repo() const { return scratch_.path() / "repo"; }

  ChildRequest request(std::vector<std::string> argv) const {
    ChildRequest r;
    r.argv = std::move(argv);
    r.set_env["PATH"] = bin().string() + ":/usr/bin:/bin";
    r.set_env["TMPDIR"] = scratch_.path().string();
    r.timeout = std::chrono::seconds(60);
    return r;
  }

  ChildResult setup(std::map<std::string, std::string> env = {}) const {
    ChildRequest r = request({"bash", (repo() / "scripts/setup").string()});
    r.set_env.merge(env);
    return run_child(r);
  }

  ScratchDir scratch_;
};

// The line setup prints before it installs the packages of its
// run_packages list, read from the script itself so that the list is
// written once.
std::string installing_line() {
  const std::string script = read_text_file((kSource / "scripts/setup").string());
  const std::size_t begin = script.find("run_packages=(");
  const std::size_t end = script.find("\n)", begin);
  std::string line = "setup: installing";
  std::string packages = script.substr(begin, end - begin);
  packages = packages.substr(packages.find('(') + 1);
  std::size_t at = 0;
  while (at < packages.size()) {
    const std::size_t eol = std::min(packages.find('\n', at), packages.size());
    std::string text = packages.substr(at, eol - at);
    text = text.substr(0, text.find('#'));
    for (std::size_t word = text.find_first_not_of(' '); word != std::string::npos;) {
      const std::size_t stop = std::min(text.find(' ', word), text.size());
      line += " " + text.substr(word, stop - word);
      word = text.find_first_not_of(' ', stop);
    }
    at = eol + 1;
  }
  return line + "\n";
}

const std::string kInstalling = installing_line();

TEST_F(Scripts, SetupSaysNothingWhenEveryPackageIsThere) {
  const ChildResult result = setup({{"FAKE_INSTALLED", "1"}});
  EXPECT_EQ(result.exit_status, 0) << describe_end(result);
  EXPECT_EQ(result.err, "");
  EXPECT_EQ(result.out, "");
}

TEST_F(Scripts, SetupInALogSaysWhatItInstallsAndWhenItIsDoneAndNothingOfApt) {
  const ChildResult result = setup();
  EXPECT_TRUE(result.exited && result.exit_status == 0) << describe_end(result) << result.err;
  EXPECT_EQ(result.err, kInstalling + "setup: done\n");
  EXPECT_EQ(result.out, "");
  // Its temporary copy of apt's output is gone.
  EXPECT_EQ(std::distance(fs::directory_iterator(scratch_.path()), fs::directory_iterator()), 2);
}

TEST_F(Scripts, SetupWithoutRootOrSudoPrintsTheCommandToRun) {
  const ChildResult result = setup({{"FAKE_UID", "1000"}});
  EXPECT_EQ(result.exit_status, 1) << describe_end(result);
  EXPECT_NE(result.err.find("setup: install them with:\n  sudo apt-get update && sudo apt-get "
                            "install -y --no-install-recommends g++ cmake"),
            std::string::npos)
      << result.err;
}

// Either step of apt failing: the end of its output is shown, all of it is
// kept where the message says, and the status is not 0.
class SetupFailure : public Scripts, public ::testing::WithParamInterface<const char*> {};

TEST_P(SetupFailure, ShowsTheEndOfAptsOutputAndKeepsAllOfIt) {
  const std::string step = GetParam();
  const ChildResult result = setup({{"FAKE_APT_FAIL", step}});
  EXPECT_TRUE(result.exited && result.exit_status == 1) << describe_end(result);
  const std::string& err = result.err;
  EXPECT_TRUE(err.starts_with(kInstalling)) << err;
  EXPECT_NE(err.find("setup: 'apt-get " + step), std::string::npos) << err;
  EXPECT_NE(err.find("failed (status 100); the end of its output:\n"), std::string::npos) << err;
  EXPECT_NE(err.find("Unpacking package-49 (1.0) ...\nE: Unable to locate package "
                     "no-such-package\n"),
            std::string::npos)
      << err;
  // The tail, not the whole: the first of its lines is left out here.
  EXPECT_EQ(err.find("Unpacking package-0 (1.0)"), std::string::npos) << err;
  EXPECT_EQ(err.find("setup: done"), std::string::npos) << err;
  std::smatch kept;
  ASSERT_TRUE(
      std::regex_search(err, kept, std::regex("setup: all of apt's output is in (\\S+)\n$")))
      << err;
  const std::string log = read_text_file(kept[1].str());
  EXPECT_NE(log.find("Unpacking package-0 (1.0) ...\n"), std::string::npos) << kept[1];
  EXPECT_NE(log.find("E: Unable to locate package"), std::string::npos) << kept[1];
}

INSTANTIATE_TEST_SUITE_P(Steps, SetupFailure, ::testing::Values("update", "install"));

// script(1) from util-linux, if this machine has it.
std::optional<fs::path> script_program() {
  for (const char* folder : {"/usr/bin", "/bin"}) {
    const fs::path path = fs::path(folder) / "script";
    if (access(path.c_str(), X_OK) == 0) {
      return path;
    }
  }
  return std::nullopt;
}

// The texts a terminal line was drawn with: what follows each carriage
// return, up to the next.
std::vector<std::string> redraws(const std::string& text) {
  std::vector<std::string> draws;
  for (std::size_t at = text.find('\r'); at != std::string::npos;) {
    const std::size_t next = text.find('\r', at + 1);
    draws.push_back(text.substr(at + 1, next == std::string::npos ? next : next - at - 1));
    at = next;
  }
  return draws;
}

TEST_F(Scripts, SetupOnATerminalRewritesOneLineCutToItsWidth) {
  const auto script = script_program();
  if (!script) {
    GTEST_SKIP() << "script(1) (util-linux) is not installed: no pseudo-terminal to run setup on";
  }
  // A terminal 40 columns wide: every line drawn keeps to 39 of them.
  const ChildResult result = run_child(request(
      {script->string(), "-qec",
       "stty cols 40 && bash " + (repo() / "scripts/setup").string() + " 2>&1", "/dev/null"}));
  if (result.out.empty() && result.err.find("script") != std::string::npos) {
    GTEST_SKIP() << "script(1) could not make a pseudo-terminal: " << result.err;
  }
  EXPECT_TRUE(result.exited && result.exit_status == 0) << describe_end(result) << result.out;
  const std::string& out = result.out;
  // apt's own lines stay in its temporary file.
  EXPECT_EQ(out.find("Unpacking package-0 (1.0)"), std::string::npos) << out;
  EXPECT_TRUE(out.starts_with(kInstalling.substr(0, kInstalling.size() - 1))) << out;
  const std::vector<std::string> draws = redraws(out);
  std::vector<std::string> lines;
  for (const std::string& draw : draws) {
    if (draw.ends_with("\033[K")) {
      lines.push_back(draw.substr(0, draw.size() - 3));
    }
  }
  // Both steps, then one line per package's status, then the end.
  ASSERT_EQ(lines.size(), 53u) << out;
  for (const std::string& line : lines) {
    EXPECT_LE(line.size(), 39u) << line;
  }
  EXPECT_EQ(lines[0], "setup: updating the package lists");
  EXPECT_EQ(lines[1], "setup: installing");
  // "pmstatus:package-24:48.5:Unpacking package-24 (amd64) at some length",
  // its percent whole and its text cut at the 39th column.
  EXPECT_EQ(lines[26], "setup: 48% Unpacking package-24 (amd64)");
  EXPECT_EQ(lines.back(), "setup: done");
  // The last draw ends the line, so what follows starts on a clean one (the
  // terminal turns "\n" into "\r\n").
  EXPECT_TRUE(out.ends_with("setup: done\033[K\r\n")) << out;
}

// run-suite says at once that a dry run sets up and builds first; other
// runs go straight to it.
struct SuiteRunCase {
  std::vector<std::string> options;
  bool says_dry_run_costs;
};

class RunSuiteStart : public Scripts, public ::testing::WithParamInterface<SuiteRunCase> {};

TEST_P(RunSuiteStart, NamesTheBuildBeforeADryRunsPlan) {
  std::vector<std::string> argv = {"bash", (repo() / "scripts/run-suite").string()};
  argv.insert(argv.end(), GetParam().options.begin(), GetParam().options.end());
  ChildRequest r = request(argv);
  r.set_env["FAKE_INSTALLED"] = "1";
  const ChildResult result = run_child(r);
  EXPECT_TRUE(result.exited && result.exit_status == 0) << describe_end(result) << result.err;
  std::string options;
  for (const auto& option : GetParam().options) {
    options += " " + option;
  }
  EXPECT_EQ(result.out, "plan of" + options + "\n");
  const std::regex note(
      "run-suite: a dry run sets up and builds first \\(a fresh build took about \\d+ s on a "
      "\\d+-core machine; an up-to-date one only checks\\), then prints the plan\n");
  std::smatch first;
  const bool noted = std::regex_search(result.err, first, note);
  EXPECT_EQ(noted, GetParam().says_dry_run_costs) << result.err;
  if (noted) {
    EXPECT_EQ(first.position(0), 0) << "the note is not the first line: " << result.err;
  }
  EXPECT_NE(result.err.find("run-suite: configuring and building the suite"), std::string::npos)
      << result.err;
}

INSTANTIATE_TEST_SUITE_P(Options, RunSuiteStart,
                         ::testing::Values(SuiteRunCase{{"--dry-run"}, true},
                                           SuiteRunCase{{"--quick", "--dry-run"}, true},
                                           SuiteRunCase{{"--quick"}, false}));

}  // namespace
