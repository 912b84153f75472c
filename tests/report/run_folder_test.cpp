// The run folder: made exclusively, written through its descriptor so that
// a folder swapped for a symbolic link mid-run keeps its files, and every
// write checked to its close so that a full disk never passes for a file
// that is there.

#include <gtest/gtest.h>
#include <fcntl.h>
#include <signal.h>
#include <sys/resource.h>

#include <filesystem>
#include <fstream>
#include <string>

#include "program_output.hpp"
#include "report/run/driver.hpp"
#include "report/run/run_folder.hpp"

namespace {

using namespace report;
namespace fs = std::filesystem;

RunFolder created(const fs::path& root, const std::string& stamp) {
  std::string error;
  std::optional<RunFolder> folder = RunFolder::create(root, stamp, error);
  if (!folder) {
    throw std::runtime_error(error);
  }
  return std::move(*folder);
}

TEST(RunFolder, IsMadeAnewNextToWhatIsThere) {
  const ScratchDir scratch;
  std::ofstream(scratch.path() / "stamp-2") << "a file where the second folder would go\n";
  const RunFolder first = created(scratch.path(), "stamp");
  const RunFolder second = created(scratch.path(), "stamp");
  EXPECT_EQ(first.path(), scratch.path() / "stamp");
  EXPECT_EQ(second.path(), scratch.path() / "stamp-3");
  EXPECT_TRUE(fs::is_directory(second.path()));

  std::string error;
  EXPECT_FALSE(RunFolder::create(scratch.path() / "stamp-2" / "below", "stamp", error));
  EXPECT_EQ(error,
            "cannot create " + (scratch.path() / "stamp-2" / "below").string() + ": Not a directory");
  EXPECT_FALSE(RunFolder::create(scratch.path() / "stamp-2", "stamp", error));
  EXPECT_EQ(error, "cannot create folders in " + (scratch.path() / "stamp-2").string() +
                       ": not a folder");
}

// Another user renames the folder and puts a link to a folder of their
// choosing in its place: the run's files still go where the run began.
TEST(RunFolder, SwappedForASymbolicLinkKeepsItsFiles) {
  const ScratchDir scratch;
  const fs::path elsewhere = scratch.path() / "elsewhere";
  fs::create_directories(elsewhere);
  const RunFolder folder = created(scratch.path() / "out", "run");
  AppendFile csv = folder.open_for_append("results.csv");
  csv.append("header\n");

  fs::rename(folder.path(), scratch.path() / "out" / "moved");
  fs::create_directory_symlink(elsewhere, folder.path());
  csv.append("row\n");
  EXPECT_TRUE(folder.write_atomically("results.json", "{}\n"));
  EXPECT_TRUE(csv.close());

  EXPECT_TRUE(fs::is_empty(elsewhere));
  EXPECT_EQ(read_text_file(scratch.path() / "out" / "moved" / "results.json"), "{}\n");
  EXPECT_EQ(read_text_file(scratch.path() / "out" / "moved" / "results.csv"), "header\nrow\n");
}

// A link planted inside the folder under a file's name is not followed.
TEST(RunFolder, DoesNotWriteThroughALinkInside) {
  const ScratchDir scratch;
  const RunFolder folder = created(scratch.path(), "run");
  const fs::path target = scratch.path() / "target";
  std::ofstream(target) << "kept\n";
  fs::create_symlink(target, folder.path() / "report.md.partial");
  EXPECT_FALSE(folder.write_atomically("report.md", "text\n"));
  EXPECT_EQ(read_text_file(target), "kept\n");
  EXPECT_FALSE(folder.read_ends("report.md.partial", 16));
}

// The file-size limit stands in for a full disk: a write past it fails
// with EFBIG (SIGXFSZ ignored) after the part below it was written, as on a
// disk that fills up mid-file. Restored when the test ends.
class FileSizeLimit {
 public:
  explicit FileSizeLimit(rlim_t bytes) {
    getrlimit(RLIMIT_FSIZE, &old_);
    old_action_ = signal(SIGXFSZ, SIG_IGN);
    rlimit limited = old_;
    limited.rlim_cur = bytes;
    setrlimit(RLIMIT_FSIZE, &limited);
  }
  ~FileSizeLimit() {
    setrlimit(RLIMIT_FSIZE, &old_);
    signal(SIGXFSZ, old_action_);
  }
  FileSizeLimit(const FileSizeLimit&) = delete;
  FileSizeLimit& operator=(const FileSizeLimit&) = delete;

 private:
  rlimit old_{};
  sighandler_t old_action_{};
};

struct SizeCase {
  const char* name;
  std::size_t bytes;  // written under a limit of 4096
  bool written;
};

const SizeCase kSizes[] = {
    {"small_file_below_the_limit", 100, true},
    {"small_file_just_past_it", 4097, false},
    {"large_file", 1 << 20, false},
};

class WriteUnderAFullDisk : public ::testing::TestWithParam<SizeCase> {};

TEST_P(WriteUnderAFullDisk, IsCheckedToItsClose) {
  const SizeCase& c = GetParam();
  const ScratchDir scratch;
  const RunFolder folder = created(scratch.path(), "run");
  const std::string text(c.bytes, 'x');
  bool whole = false;
  bool appended = false;
  {
    const FileSizeLimit limit(4096);
    whole = static_cast<bool>(folder.write_atomically("speedup.dat", text));
    AppendFile journal = folder.open_for_append("results.jsonl");
    appended = journal.append(text) && journal.close();
  }
  EXPECT_EQ(whole, c.written);
  EXPECT_EQ(appended, c.written);
  // Whole or not at all: no half file under either name.
  EXPECT_EQ(fs::exists(folder.path() / "speedup.dat"), c.written);
  EXPECT_FALSE(fs::exists(folder.path() / "speedup.dat.partial"));
}

INSTANTIATE_TEST_SUITE_P(Sizes, WriteUnderAFullDisk, ::testing::ValuesIn(kSizes),
                         [](const auto& info) { return std::string(info.param.name); });

TEST(AppendFile, ToAFullDeviceGoesBadAndStaysBad) {
  AppendFile full(UniqueFd(::open("/dev/full", O_WRONLY | O_CLOEXEC)), "results.jsonl",
                  system_file_writer());
  ASSERT_TRUE(full.good());
  full.append("a line\n");
  EXPECT_FALSE(full.good());
  EXPECT_FALSE(full.close());
}

// results.json's snapshots during a run of quick steps (rounds of four,
// no time passing): taken as the runs double, so that 4,000 steps cost a
// dozen rewrites and not one per step; and once a minute has passed since
// the last, whatever the count.
TEST(SnapshotDue, DoublesTheRunsOrWaitsAMinute) {
  std::vector<std::size_t> taken;
  std::size_t last = 0;
  for (std::size_t done = 4; done <= 4000; done += 4) {
    if (snapshot_due(done, last, std::chrono::seconds(0))) {
      taken.push_back(done);
      last = done;
    }
  }
  EXPECT_EQ(taken, (std::vector<std::size_t>{4, 8, 16, 32, 64, 128, 256, 512, 1024, 2048}));
  EXPECT_FALSE(snapshot_due(2100, 2048, std::chrono::seconds(59)));
  EXPECT_TRUE(snapshot_due(2100, 2048, kSnapshotInterval));
}

}  // namespace
