// Reading whole files within a limit and replacing them atomically: the
// sizes around the limit, each way a read or a write fails, and what stays
// on disk after a failure.
#include "zorv/qor/osdep/FileContents.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "ini/IniTemporaryName.h"
#include "testing/FsyncLog.h"
#include "testing/TempDir.h"
#include "zorv/qor/osdep/PosixError.h"

namespace zorv::qor::osdep {
namespace {

using zorv::testing::TempDir;
namespace fsync_log = zorv::testing::fsync_log;

TEST(ReadFileContents, SizesAroundTheLimit) {
  struct Case {
    std::size_t size;
    std::size_t limit;
    FileContentsResult result;
    const char* reason;
  } cases[] = {
      {0, 0, FileContentsResult::kRead, "an empty file fits a zero limit"},
      {1, 0, FileContentsResult::kTooLarge, "one byte over a zero limit"},
      {8, 8, FileContentsResult::kRead, "exactly at the limit"},
      {9, 8, FileContentsResult::kTooLarge, "one byte over"},
      {4096, 4096, FileContentsResult::kRead, "at the limit, one read block"},
      {4097, 4096, FileContentsResult::kTooLarge, "one byte over a block"},
      {10000, 10000, FileContentsResult::kRead, "at the limit, over several blocks"},
      {10001, 10000, FileContentsResult::kTooLarge, "one over, several blocks"},
      {10000, std::size_t{64} << 20, FileContentsResult::kRead, "the default limit"},
  };
  TempDir dir;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.reason);
    std::string bytes(c.size, 'x');
    if (!bytes.empty()) bytes[bytes.size() / 2] = '\0';  // zeros are content
    const std::string path = dir.Write("f", bytes);
    std::string out = "stale";
    EXPECT_EQ(ReadFileContents(path, &out, c.limit), c.result);
    EXPECT_EQ(out, c.result == FileContentsResult::kRead ? bytes : std::string());
  }
}

TEST(ReadFileContents, TellsMissingFromFailed) {
  TempDir dir;
  dir.Write("f", "x");
  dir.Write("d/x", "");
  std::string out = "stale";
  EXPECT_EQ(ReadFileContents(dir / "missing", &out), FileContentsResult::kMissing);
  EXPECT_EQ(out, "");
  EXPECT_EQ(ReadFileContents(dir / "f/below", &out), FileContentsResult::kMissing)
      << "a file on the way is no directory";
  out = "stale";
  EXPECT_THROW(ReadFileContents(dir / "d", &out), PosixError) << "a directory is no file";
  EXPECT_EQ(out, "");
  if (::geteuid() != 0) {
    ASSERT_EQ(::chmod((dir / "f").c_str(), 0), 0);
    EXPECT_THROW(ReadFileContents(dir / "f", &out), PosixError) << "unreadable";
  }
}

TEST(ReplaceFileContents, ReplacesWithModeAndFlushesFileAndDirectory) {
  TempDir dir;
  const std::string path = dir / "data";
  for (const std::string& bytes : {std::string("first"), std::string(), std::string("a\0b", 3)}) {
    SCOPED_TRACE(bytes.size());
    fsync_log::Clear();
    ReplaceFileContents(path, bytes, 0640);
    EXPECT_EQ(dir.Read("data"), bytes);
    struct stat info;
    ASSERT_EQ(::stat(path.c_str(), &info), 0);
    EXPECT_EQ(info.st_mode & 0777, 0640u);
    EXPECT_TRUE(fsync_log::WasFsynced(path)) << "the content reached the disk before the rename";
    EXPECT_TRUE(fsync_log::WasFsynced(dir.Path())) << "and the rename itself after it";
    EXPECT_EQ(dir.Entries(), std::vector<std::string>{"data"});
  }
}

// The temporary file carries its writer's id, so that a start-up can tell
// one whose writer was killed (and remove it) from one still being written.
TEST(WriteTemporaryBeside, TheNameCarriesTheWritersId) {
  TempDir dir;
  const std::string temporary = WriteTemporaryBeside(dir / "ws_apikey", "a:b:1\n", 0600);
  const std::string name = temporary.substr(temporary.rfind('/') + 1);
  EXPECT_EQ(name.rfind(".ws_apikey.TMP" + std::to_string(::getpid()) + "-", 0), 0u) << name;
  pid_t pid = 0;
  EXPECT_TRUE(zorv::ini::IsTemporaryNameBeside(name.c_str(), &pid)) << name;
  EXPECT_EQ(pid, ::getpid());
  struct stat info {};
  ASSERT_EQ(::stat(temporary.c_str(), &info), 0);
  EXPECT_EQ(info.st_mode & 07777, 0600u);
  EXPECT_EQ(dir.Read(name), "a:b:1\n");
  EXPECT_EQ(dir.Entries(), std::vector<std::string>{name}) << "nothing but the temporary";
}

TEST(ReplaceFileContents, AFailedStepLeavesTheOldFileAndNoTemporary) {
  struct Case {
    const char* reason;
    std::string target;  // relative to the directory
    bool root;           // runs as root too
  } cases[] = {
      {"the directory is missing", "missing/data", true},
      {"a directory stands where the file goes", "busy", true},
      {"the directory is read-only", "locked/data", false},
  };
  TempDir dir;
  dir.Write("busy/inside", "kept");
  dir.Write("locked/data", "old");
  ASSERT_EQ(::chmod((dir / "locked").c_str(), 0500), 0);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.reason);
    if (!c.root && ::geteuid() == 0) continue;  // root ignores directory permissions
    EXPECT_THROW(ReplaceFileContents(dir / c.target, "new"), PosixError);
  }
  EXPECT_EQ(dir.Read("busy/inside"), "kept");
  EXPECT_EQ(dir.Read("locked/data"), "old");
  EXPECT_EQ(zorv::testing::DirectoryEntries(dir / "locked"), std::vector<std::string>{"data"});
  EXPECT_EQ(dir.Entries(), (std::vector<std::string>{"busy", "locked"}));
}

TEST(ReplaceFileContents, AFailingFsyncLeavesTheOldFile) {
  TempDir dir;
  const std::string path = dir.Write("data", "old");
  {
    const fsync_log::FailingFsync failing(EIO);
    try {
      ReplaceFileContents(path, "new");
      ADD_FAILURE() << "no error";
    } catch (const PosixError& e) {
      EXPECT_EQ(e.GetOSError(), EIO);
      EXPECT_NE(std::string(e.what()).find(path), std::string::npos) << e.what();
    }
    EXPECT_THROW(CreateFileContents(dir / "fresh", "new"), PosixError);
  }
  EXPECT_EQ(dir.Read("data"), "old");
  EXPECT_EQ(dir.Entries(), std::vector<std::string>{"data"});
}

TEST(CreateFileContents, CreatesOnceAndKeepsWhatIsThere) {
  TempDir dir;
  const std::string path = dir / "key";
  fsync_log::Clear();
  EXPECT_TRUE(CreateFileContents(path, "first", 0600));
  EXPECT_TRUE(fsync_log::WasFsynced(path));
  EXPECT_TRUE(fsync_log::WasFsynced(dir.Path()));
  EXPECT_FALSE(CreateFileContents(path, "second", 0600)) << "an existing file is kept";
  EXPECT_EQ(dir.Read("key"), "first");
  EXPECT_EQ(dir.Entries(), std::vector<std::string>{"key"});
  EXPECT_THROW(CreateFileContents(dir / "missing/key", "x"), PosixError);
}

}  // namespace
}  // namespace zorv::qor::osdep
