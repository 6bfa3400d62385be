#include "zorv/qor/osdep/BinaryFile.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <string>

#include <gtest/gtest.h>

#include "testing/Process.h"
#include "testing/Scoped.h"
#include "testing/TempDir.h"
#include "zorv/qor/osdep/PosixError.h"

namespace zorv::qor::osdep {
namespace {

using testing::ScopedUmask;
using testing::TempDir;

WideString Wide(const std::string& s) { return WideString(s.c_str()); }

bool IsOpenDescriptor(int fd) { return fcntl(fd, F_GETFD) != -1; }

TEST(BinaryFile, CreatedFilesGet0600MinusTheUmask) {
  struct Case {
    mode_t umask;
    mode_t expected;
  } cases[] = {{0, 0600}, {022, 0600}, {0277, 0400}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.umask);
    TempDir dir;
    {
      ScopedUmask mask(c.umask);
      BinaryFile file(Wide(dir / "new"), BinaryFile::ModeWrite | BinaryFile::ModeCreate, false);
      ASSERT_TRUE(file.IsOpen());
    }
    struct stat info {};
    ASSERT_EQ(stat((dir / "new").c_str(), &info), 0);
    EXPECT_EQ(info.st_mode & 07777, c.expected);
  }
}

TEST(BinaryFile, WriteTruncateAndReadBack) {
  TempDir dir;
  const WideString path = Wide(dir / "data");
  {
    BinaryFile file(path, BinaryFile::ModeWrite | BinaryFile::ModeCreate, false);
    EXPECT_EQ(file.Write("hello world", 11), 11);
  }
  {
    // Without ModeTruncate the old bytes behind the new ones stay.
    BinaryFile file(path, BinaryFile::ModeWrite, false);
    EXPECT_EQ(file.Write("J", 1), 1);
  }
  EXPECT_EQ(testing::ReadText(dir / "data"), "Jello world");
  {
    BinaryFile file(path, BinaryFile::ModeWrite | BinaryFile::ModeTruncate, false);
    EXPECT_EQ(file.Write("xy", 2), 2);
  }
  EXPECT_EQ(testing::ReadText(dir / "data"), "xy");
  BinaryFile file(path, BinaryFile::ModeReadWrite, false);
  char buffer[16] = {};
  EXPECT_EQ(file.Read(buffer, sizeof buffer), 2);  // short read returned as it is
  EXPECT_EQ(std::string(buffer), "xy");
  EXPECT_EQ(file.Read(buffer, sizeof buffer), 0);
  EXPECT_EQ(file.Write("z", 1), 1);
  // A read-only descriptor refuses writes.
  BinaryFile reader(path, BinaryFile::ModeRead, false);
  EXPECT_EQ(reader.Write("q", 1), -1);
  EXPECT_EQ(errno, EBADF);
}

TEST(BinaryFile, FailedOpen) {
  TempDir dir;
  const WideString missing = Wide(dir / "missing");
  try {
    BinaryFile file(missing, BinaryFile::ModeRead, false);
    FAIL() << "no exception";
  } catch (const PosixError& e) {
    EXPECT_EQ(e.GetOSError(), ENOENT);
    EXPECT_EQ(e.GetErrorCode(), 7u);
  }
  BinaryFile quiet(missing, BinaryFile::ModeRead, true);
  EXPECT_EQ(quiet.Descriptor(), -1);
  char byte;
  errno = 12345;
  EXPECT_EQ(quiet.Read(&byte, 1), -1);
  EXPECT_EQ(quiet.Write(&byte, 1), -1);
  EXPECT_EQ(errno, 12345);  // untouched on a closed object

  EXPECT_EQ(quiet.Open(missing, BinaryFile::ModeRead), -1);
  EXPECT_EQ(errno, ENOENT);
}

TEST(BinaryFile, NoFollowAndNoBlockForEntriesThatMustBeFiles) {
  TempDir dir;
  const std::string target = dir.Write("target", "secret");
  ASSERT_EQ(symlink(target.c_str(), (dir / "link").c_str()), 0);
  ASSERT_EQ(mkfifo((dir / "fifo").c_str(), 0600), 0);
  const int noFollow = BinaryFile::ModeRead | BinaryFile::ModeNoFollow;
  BinaryFile link;
  EXPECT_EQ(link.Open(Wide(dir / "link"), noFollow), -1);
  EXPECT_EQ(errno, ELOOP);
  BinaryFile file(Wide(target), noFollow, false);
  char buffer[8] = {};
  EXPECT_EQ(file.Read(buffer, sizeof buffer), 6);
  // Without ModeNoBlock this open would wait for a writer for ever.
  BinaryFile fifo(Wide(dir / "fifo"), noFollow | BinaryFile::ModeNoBlock, false);
  struct stat info {};
  ASSERT_EQ(fstat(fifo.Descriptor(), &info), 0);
  EXPECT_TRUE(S_ISFIFO(info.st_mode));
}

TEST(BinaryFile, OpenOnAnOpenObjectIsRefused) {
  TempDir dir;
  const std::string first = dir.Write("first", "1");
  const std::string second = dir.Write("second", "2");
  BinaryFile file;
  ASSERT_EQ(file.Open(Wide(first), BinaryFile::ModeRead), 0);
  const int fd = file.Descriptor();
  errno = 0;
  EXPECT_EQ(file.Open(Wide(second), BinaryFile::ModeRead), -1);
  EXPECT_EQ(errno, EINVAL);
  EXPECT_EQ(file.Descriptor(), fd);
  char byte = 0;
  EXPECT_EQ(file.Read(&byte, 1), 1);
  EXPECT_EQ(byte, '1');
}

TEST(BinaryFile, CloseAndDestructionReleaseTheDescriptor) {
  TempDir dir;
  const std::string path = dir.Write("f", "x");
  int fd;
  {
    BinaryFile file(Wide(path), BinaryFile::ModeRead, false);
    fd = file.Descriptor();
    ASSERT_TRUE(IsOpenDescriptor(fd));
  }
  EXPECT_FALSE(IsOpenDescriptor(fd));
  BinaryFile file(Wide(path), BinaryFile::ModeRead, false);
  fd = file.Descriptor();
  file.Close();
  EXPECT_EQ(file.Descriptor(), -1);
  EXPECT_FALSE(IsOpenDescriptor(fd));
  file.Close();  // closing twice is harmless
}

// A pipe cannot be flushed: fsync on it fails with EINVAL. That makes the
// flush before close visible. The real-time answer is fixed per process, so
// these cases run in fresh copies of this binary.
TEST(CloseDescriptorChild, FlushesWritersOnlyOnARealTimeKernel) {
  const char* realTime = std::getenv("ZORV_TEST_EXPECT_REALTIME");
  if (realTime == nullptr) GTEST_SKIP() << "runs only as a child of CloseDescriptor tests";
  const bool flushes = std::atoi(realTime) == 1;
  int fds[2];
  ASSERT_EQ(pipe(fds), 0);
  EXPECT_EQ(CloseDescriptor(fds[0]), 0);  // read end: never flushed
  errno = 0;
  const int result = CloseDescriptor(fds[1]);
  if (flushes) {
    EXPECT_EQ(result, -1);
    EXPECT_EQ(errno, EINVAL);
  } else {
    EXPECT_EQ(result, 0);
  }
  // Even after a failed flush the descriptor is gone.
  EXPECT_FALSE(IsOpenDescriptor(fds[1]));
}

TEST(CloseDescriptor, FlushDependsOnTheRealTimeFlag) {
  for (const char* flag : {"0", "1"}) {
    SCOPED_TRACE(flag);
    TempDir root;
    root.Write("sys/kernel/realtime", flag);
    EXPECT_EQ(testing::RunSelf(
                  "CloseDescriptorChild.*",
                  {"ZORVSYSROOT=" + root.Path(), std::string("ZORV_TEST_EXPECT_REALTIME=") + flag}),
              0);
  }
}

TEST(CloseDescriptor, ReportsABadDescriptor) {
  errno = 0;
  EXPECT_EQ(CloseDescriptor(-1), -1);
  EXPECT_EQ(errno, EBADF);
}

}  // namespace
}  // namespace zorv::qor::osdep
