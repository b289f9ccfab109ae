// Paths that name no regular file, on POSIX: the run log, the report file
// and the settings file beside the program are opened only as regular files
// (a symbolic link to one counts), and a FIFO or a device in their place is
// refused at once instead of holding the run; a link another user planted in
// a sticky folder that everyone may write is not followed; a log chosen with
// --log is held by one run at a time; a new file is created only where no
// name is.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <functional>
#include <random>
#include <sstream>
#include <string>

#include "platform/log_file.h"
#include "platform/program_path.h"
#include "platform/report_file.h"
#include "platform/written_file.h"
#include "platform/written_file_posix.h"
#include "tests/rig/test_rig.h"
#include "upgrade/upgrade.h"

namespace zr90 {
namespace {

namespace fs = std::filesystem;

class FilesFixture : public ::testing::Test {
 public:
  FilesFixture() {
    std::random_device entropy;
    root_ = fs::temp_directory_path() / ("zr90-files-" + std::to_string(entropy()));
    fs::create_directories(root_);
  }
  ~FilesFixture() override {
    std::error_code ignored;
    fs::remove_all(root_, ignored);
  }

  std::string Path(const char* name) const { return (root_ / name).string(); }
  void Write(const std::string& path, const std::string& text) { std::ofstream(path, std::ios::binary) << text; }
  static std::string Read(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    std::ostringstream text;
    text << in.rdbuf();
    return text.str();
  }

  fs::path root_;
};

struct PathCase {
  const char* title;
  std::function<std::string(FilesFixture&)> make;  // the path, made ready
  bool opens;
  bool notRegular;
  const char* reason;  // when it does not open
};

std::string MakeFifo(const std::string& path) {
  EXPECT_EQ(mkfifo(path.c_str(), 0600), 0);
  return path;
}

/// A FIFO and a link to it, their names ending in ending; returns the link.
std::string MakeLinkToFifo(FilesFixture& f, const std::string& ending) {
  const std::string fifo = MakeFifo(f.Path(("fifo2" + ending).c_str()));
  const std::string link = f.Path(("fifo-link" + ending).c_str());
  fs::create_symlink(fifo, link);
  return link;
}

TEST_F(FilesFixture, OnlyARegularFileBecomesTheRunLog) {
  const PathCase cases[] = {
      {"a new file", [](FilesFixture& f) { return f.Path("new.log"); }, true, false, ""},
      {"an earlier log", [](FilesFixture& f) { f.Write(f.Path("old.log"), "earlier run\n"); return f.Path("old.log"); },
       true, false, ""},
      {"a link to a regular file",
       [](FilesFixture& f) {
         f.Write(f.Path("target.log"), "earlier run\n");
         fs::create_symlink(f.Path("target.log"), f.Path("link.log"));
         return f.Path("link.log");
       },
       true, false, ""},
      {"a FIFO without a reader", [](FilesFixture& f) { return MakeFifo(f.Path("fifo.log")); }, false, true,
       "not a regular file"},
      {"a link to a FIFO", [](FilesFixture& f) { return MakeLinkToFifo(f, ".log"); }, false, true,
       "not a regular file"},
      {"a device", [](FilesFixture&) { return std::string("/dev/null"); }, false, true, "not a regular file"},
      {"a folder", [](FilesFixture& f) { return f.root_.string(); }, false, true, "not a regular file"},
      {"a missing folder", [](FilesFixture& f) { return f.Path("no-such-folder/run.log"); }, false, false,
       "No such file or directory"},
  };
  for (const PathCase& c : cases) {
    SCOPED_TRACE(c.title);
    const std::string path = c.make(*this);
    for (bool exclusive : {false, true}) {
      LogCreation log = SystemLogFiles().Create(path, exclusive);
      EXPECT_EQ(log.file != nullptr, c.opens);
      EXPECT_EQ(log.notRegular, c.notRegular);
      if (!c.opens) {
        EXPECT_EQ(log.reason, c.reason);
        continue;
      }
      EXPECT_EQ(Read(path), "");  // emptied, through a link too
      std::fputs("this run\n", log.file.get());
      log.file.reset();
      EXPECT_EQ(Read(path), "this run\n");
    }
  }
}

TEST_F(FilesFixture, OnlyARegularFileTakesRecords) {
  const PathCase cases[] = {
      {"a new file", [](FilesFixture& f) { return f.Path("new.jsonl"); }, true, false, ""},
      {"earlier records", [](FilesFixture& f) { f.Write(f.Path("old.jsonl"), "{}\n"); return f.Path("old.jsonl"); },
       true, false, ""},
      {"a FIFO without a reader", [](FilesFixture& f) { return MakeFifo(f.Path("fifo.jsonl")); }, false, true,
       "not a regular file"},
      {"a link to a FIFO", [](FilesFixture& f) { return MakeLinkToFifo(f, ".jsonl"); }, false, true,
       "not a regular file"},
      {"a full device", [](FilesFixture&) { return std::string("/dev/full"); }, false, true, "not a regular file"},
      {"a missing folder", [](FilesFixture& f) { return f.Path("no-such-folder/runs.jsonl"); }, false, false,
       "No such file or directory"},
  };
  for (const PathCase& c : cases) {
    SCOPED_TRACE(c.title);
    const std::string path = c.make(*this);
    const std::string before = c.opens ? Read(path) : "";
    std::string error;
    EXPECT_EQ(ReportFileOpens(path, error), c.opens);
    EXPECT_EQ(error, c.reason);
    if (c.opens) {
      EXPECT_EQ(Read(path), before);  // kept as it was
    }
  }
}

// The kernel's protected_symlinks rule, applied by the tool itself (the
// test lets another user own a link: it needs the right to chown).
TEST_F(FilesFixture, ALinkAnotherUserOwnsInASharedFolderIsNotFollowed) {
  constexpr uid_t kOtherUser = 4242;
  const struct {
    const char* title;
    mode_t folderMode;
    uid_t folderOwner;
    uid_t linkOwner;
    bool dangling;
    bool followed;
  } cases[] = {
      {"another user's link in a sticky folder all may write", 01777, geteuid(), kOtherUser, false, false},
      {"another user's link pointing nowhere", 01777, geteuid(), kOtherUser, true, false},
      {"this user's own link there", 01777, geteuid(), geteuid(), false, true},
      {"the folder owner's link there", 01777, kOtherUser, kOtherUser, false, true},
      {"another user's link in a folder that is not sticky", 0777, geteuid(), kOtherUser, false, true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.title);
    const fs::path shared = root_ / "shared";
    fs::remove_all(shared);
    fs::create_directories(shared);
    ASSERT_EQ(chmod(shared.c_str(), c.folderMode), 0);
    const std::string target = Path("precious.txt");
    fs::remove(target);
    if (!c.dangling) Write(target, "precious\n");
    const std::string link = (shared / "runs.jsonl").string();
    fs::create_symlink(target, link);
    if (lchown(link.c_str(), c.linkOwner, static_cast<gid_t>(-1)) != 0 ||
        chown(shared.c_str(), c.folderOwner, static_cast<gid_t>(-1)) != 0) {
      GTEST_SKIP() << "no right to give a link to another user";
    }
    std::string error;
    EXPECT_EQ(ReportFileOpens(link, error), c.followed);
    const LogCreation log = SystemLogFiles().Create(link, false);
    EXPECT_EQ(log.file != nullptr, c.followed);
    if (c.followed) continue;
    EXPECT_EQ(error, kForeignLinkReason);
    EXPECT_EQ(log.reason, kForeignLinkReason);
    EXPECT_EQ(fs::exists(target), !c.dangling);  // nothing created where it points
    if (!c.dangling) {
      EXPECT_EQ(Read(target), "precious\n");  // nor emptied
    }
  }
}

// The station's run logs: a name another process took first, or a link
// planted there, is never opened.
TEST_F(FilesFixture, ANewFileIsCreatedOnlyWhereNoNameIs) {
  std::string reason;
  EXPECT_TRUE(CreateNewFile(Path("run-1.log"), reason));
  EXPECT_TRUE(fs::is_regular_file(Path("run-1.log")));
  EXPECT_FALSE(CreateNewFile(Path("run-1.log"), reason));
  EXPECT_EQ(reason, "File exists");
  fs::create_symlink(Path("elsewhere.log"), Path("run-2.log"));
  EXPECT_FALSE(CreateNewFile(Path("run-2.log"), reason));
  EXPECT_FALSE(fs::exists(Path("elsewhere.log")));
}

TEST_F(FilesFixture, AChosenLogIsHeldByOneRunAtATime) {
  const std::string path = Path("bench.log");
  SystemLogFiles files;
  LogCreation first = files.Create(path, true);
  ASSERT_TRUE(first.file);
  std::fputs("first run\n", first.file.get());
  std::fflush(first.file.get());

  const LogCreation second = files.Create(path, true);
  EXPECT_FALSE(second.file);
  EXPECT_EQ(second.reason, "in use by another run");
  EXPECT_EQ(Read(path), "first run\n");  // the second did not empty it

  first.file.reset();
  EXPECT_TRUE(files.Create(path, true).file);  // free again once closed
}

TEST_F(FilesFixture, OnlyARegularFileIsReadBesideTheProgram) {
  const PathCase cases[] = {
      {"a regular file", [](FilesFixture& f) { f.Write(f.Path("a.ini"), "[x]\n"); return f.Path("a.ini"); }, true,
       false, ""},
      {"a link to a regular file",
       [](FilesFixture& f) {
         f.Write(f.Path("b.ini"), "[x]\n");
         fs::create_symlink(f.Path("b.ini"), f.Path("b-link.ini"));
         return f.Path("b-link.ini");
       },
       true, false, ""},
      {"a FIFO", [](FilesFixture& f) { return MakeFifo(f.Path("c.ini")); }, false, false, ""},
      {"a link to /dev/zero",
       [](FilesFixture& f) {
         fs::create_symlink("/dev/zero", f.Path("d.ini"));
         return f.Path("d.ini");
       },
       false, false, ""},
      {"a folder", [](FilesFixture& f) { return f.root_.string(); }, false, false, ""},
      {"missing", [](FilesFixture& f) { return f.Path("e.ini"); }, false, false, ""},
  };
  SystemProgramLocation program;
  for (const PathCase& c : cases) {
    SCOPED_TRACE(c.title);
    std::FILE* file = program.OpenForReading(c.make(*this));
    EXPECT_EQ(file != nullptr, c.opens);
    if (file == nullptr) continue;
    EXPECT_EQ(std::getc(file), '[');  // reads without O_NONBLOCK surprises
    std::fclose(file);
  }
}

// The whole run: a batch run with a FIFO as its --log goes on without it.
TEST(RunLogFifo, ABatchRunGoesOnWithoutItsLog) {
  sim::TestRigOptions options;
  options.device.software = {3, 5};
  options.device.bootLoader = {1, 4};
  sim::TestRig rig(options);
  const std::string fifo = (rig.WorkDir() / "log.fifo").string();
  ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
  SystemLogFiles files;
  rig.state.platform.logFiles = &files;
  rig.state.options.logPath = fifo;
  rig.state.options.logPathChosen = true;
  rig.state.options.batchRun = true;
  EXPECT_EQ(RunUpgrade(rig.state), 0);
  EXPECT_TRUE(rig.console.Output().starts_with(fifo + " could not be created (not a regular file); "
                                                      "messages go to the console only.\n<<ZR90 "))
      << rig.console.Output();
  EXPECT_NE(rig.console.Output().find("Press any key"), std::string::npos);
}

}  // namespace
}  // namespace zr90
