// Every shell block of the README and docs/ is run against this build, so
// that a command a reader copies cannot drift from the tree.
//
// A fenced block whose info string is `sh` runs as it stands (bash -e, in a
// scratch folder where build/default is this build tree and scripts/, tests/
// and docs/ are the source's). `sh check` is for commands too long or too
// wide to run here (a whole build, the full suite, test hosts in network
// namespaces, which need root and a kernel that lets them be made; their own
// tests skip where they cannot): each command's program
// must be found and every path it names under build/, scripts/, tests/ or
// docs/ must exist. `sh example` shows a command for another machine (a
// cluster's launcher, placeholders) and is only checked for syntax.
// `sh pandas` runs as `sh` does, with a python3 that has pandas first on
// PATH, and is skipped, saying why, where there is none.

#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <optional>
#include <regex>
#include <sstream>
#include <string>
#include <vector>

#include "child-process.hpp"
#include "mpi-launch.hpp"
#include "program_output.hpp"

namespace {

namespace fs = std::filesystem;

enum class Use { run, check, example, pandas };

struct ShellBlock {
  std::string file;  // relative to the source tree
  int line = 0;      // of the opening fence
  Use use = Use::run;
  std::string text;
};

std::vector<ShellBlock> shell_blocks(const fs::path& source, const fs::path& relative) {
  std::vector<ShellBlock> blocks;
  std::ifstream in(source / relative);
  const std::regex fence(R"(^```(\S*)\s*(\S*)\s*$)");
  std::string line;
  int number = 0;
  ShellBlock* open = nullptr;
  bool in_other_block = false;
  while (std::getline(in, line)) {
    ++number;
    std::smatch m;
    if (open != nullptr || in_other_block) {
      if (line.rfind("```", 0) == 0) {
        open = nullptr;
        in_other_block = false;
      } else if (open != nullptr) {
        open->text += line + "\n";
      }
      continue;
    }
    if (!std::regex_match(line, m, fence)) {
      continue;
    }
    if (m[1] != "sh") {
      in_other_block = true;
      continue;
    }
    ShellBlock block{relative.string(), number, Use::run, {}};
    if (m[2] == "check") {
      block.use = Use::check;
    } else if (m[2] == "example") {
      block.use = Use::example;
    } else if (m[2] == "pandas") {
      block.use = Use::pandas;
    } else if (m[2] != "") {
      ADD_FAILURE() << relative.string() << ":" << number << ": unknown block kind '" << m[2]
                    << "' (use sh, sh check, sh example or sh pandas)";
    }
    blocks.push_back(std::move(block));
    open = &blocks.back();
  }
  return blocks;
}

std::vector<ShellBlock> all_blocks() {
  const fs::path source = SOURCE_ROOT;
  std::vector<fs::path> files{"README.md"};
  for (const auto& entry : fs::directory_iterator(source / "docs")) {
    if (entry.path().extension() == ".md") {
      files.push_back(fs::relative(entry.path(), source));
    }
  }
  std::sort(files.begin(), files.end());
  std::vector<ShellBlock> blocks;
  for (const auto& file : files) {
    for (auto& block : shell_blocks(source, file)) {
      blocks.push_back(std::move(block));
    }
  }
  return blocks;
}

// A folder laid out as a reader's checkout after `cmake --preset default`
// and a build: commands that write (bench-results/) write here.
class Checkout {
 public:
  Checkout() {
    const fs::path source = SOURCE_ROOT;
    fs::create_directories(dir_.path() / "build");
    fs::create_symlink(BUILD_ROOT, dir_.path() / "build" / "default");
    for (const char* entry : {"scripts", "tests", "docs", "README.md", "CMakePresets.json"}) {
      fs::create_symlink(source / entry, dir_.path() / entry);
    }
  }
  const fs::path& path() const { return dir_.path(); }

 private:
  ScratchDir dir_;
};

ChildResult run_bash(const Checkout& checkout, const std::string& script,
                     std::chrono::seconds timeout,
                     const std::map<std::string, std::string>& environment = {}) {
  ChildRequest request;
  // cd first: the runner starts children where the test runs.
  request.argv = {"bash", "-e", "-o", "pipefail", "-c",
                  "cd \"$0\" && " + script, checkout.path().string()};
  request.unset_env = {"OMP_NUM_THREADS", "OMP_THREAD_LIMIT", "OMP_DYNAMIC", "OMP_PROC_BIND",
                       "OMP_PLACES"};
  // The docs tell a root reader to set these; the test is that reader.
  prepare_mpi_job(request);
  for (const auto& [name, value] : environment) {
    request.set_env[name] = value;
  }
  request.timeout = timeout;
  return run_child(request);
}

// The commands of a block for `check`: one per logical line (continuations
// joined), without comments, split into words by bash itself.
std::string check_script(const std::string& text) {
  // For every command: its program must be found, and every word naming a
  // path in the checkout must exist. Variables assignments ahead of the
  // command (OMP_NUM_THREADS=4 prog) are skipped.
  return R"(set -e
status=0
while IFS= read -r line || [[ -n $line ]]; do
  line=${line%%#*}
  [[ -z ${line// /} ]] && continue
  read -r -a words <<<"$line"
  i=0
  while [[ ${words[i]} == *=* && ${words[i]} != -* ]]; do i=$((i + 1)); done
  program=${words[i]}
  if ! command -v "$program" >/dev/null 2>&1 && [[ ! -x $program ]]; then
    echo "no program '$program' for: $line"; status=1
  fi
  for word in "${words[@]:i}"; do
    case $word in
      build/* | scripts/* | tests/* | docs/*)
        [[ -e $word ]] || { echo "no '$word' for: $line"; status=1; } ;;
    esac
  done
done <<'COMMANDS'
)" + text +
         R"(COMMANDS
exit $status
)";
}

// The folder of a python3 that imports pandas: the one on PATH, else
// Debian's own, which python3-pandas installs for (a python3 of a virtual
// environment earlier on PATH does not see it); nullopt when neither has it.
std::optional<std::string> pandas_python_folder(const Checkout& checkout) {
  const ChildResult found = run_bash(checkout, R"SH(
for python in "$(command -v python3 || true)" /usr/bin/python3; do
  if [[ -x $python ]] && "$python" -c 'import pandas' 2>/dev/null; then
    dirname "$python"
    exit 0
  fi
done
exit 1
)SH", std::chrono::seconds(60));
  if (!found.succeeded() || found.out.empty()) {
    return std::nullopt;
  }
  return found.out.substr(0, found.out.find('\n'));
}

class DocsCommand : public ::testing::TestWithParam<ShellBlock> {};

TEST_P(DocsCommand, RunsOrNamesWhatExists) {
  const ShellBlock& block = GetParam();
  const Checkout checkout;
  const ChildResult syntax = run_bash(checkout, "bash -n <<'BLOCK'\n" + block.text + "BLOCK\n",
                                      std::chrono::seconds(10));
  ASSERT_TRUE(syntax.succeeded()) << block.file << ":" << block.line << "\n" << syntax.err;
  ChildResult result;
  switch (block.use) {
    case Use::run:
      result = run_bash(checkout, block.text, std::chrono::seconds(120));
      break;
    case Use::check:
      result = run_bash(checkout, check_script(block.text), std::chrono::seconds(10));
      break;
    case Use::example:
      return;
    case Use::pandas: {
      const std::optional<std::string> folder = pandas_python_folder(checkout);
      if (!folder) {
        GTEST_SKIP() << block.file << ":" << block.line
                     << ": no python3 with pandas (scripts/setup --tests installs python3-pandas)";
      }
      const char* path = std::getenv("PATH");
      result = run_bash(checkout, block.text, std::chrono::seconds(120),
                        {{"PATH", *folder + ":" + (path != nullptr ? path : "/usr/bin:/bin")}});
      break;
    }
  }
  EXPECT_TRUE(result.succeeded()) << block.file << ":" << block.line << ": " << describe_end(result)
                                  << "\n" << block.text << "--- stdout\n" << result.out
                                  << "--- stderr\n" << result.err;
}

std::string block_name(const ::testing::TestParamInfo<ShellBlock>& info) {
  std::string name = info.param.file + "_" + std::to_string(info.param.line);
  for (char& c : name) {
    if (!std::isalnum(static_cast<unsigned char>(c))) {
      c = '_';
    }
  }
  return name;
}

INSTANTIATE_TEST_SUITE_P(ReadmeAndDocs, DocsCommand, ::testing::ValuesIn(all_blocks()), block_name);

}  // namespace
