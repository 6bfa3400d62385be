#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <string>

#include <gtest/gtest.h>

#include "testing/Scoped.h"
#include "testing/TempDir.h"
#include "zorv/qor/osdep/BinaryFile.h"
#include "zorv/qor/osdep/CreateSharedUnixDir.h"
#include "zorv/qor/osdep/CreateSharedUnixFile.h"
#include "zorv/qor/osdep/PosixError.h"

namespace zorv::qor::osdep {
namespace {

using testing::ScopedUmask;
using testing::TempDir;

mode_t Permissions(const std::string& path) {
  struct stat info {};
  if (stat(path.c_str(), &info) != 0) return 0;
  return info.st_mode & 07777;
}

TEST(CreateSharedUnixDir, MakesAndOpensDirectoriesForEveryone) {
  ScopedUmask mask(077);
  TempDir dir;
  CreateSharedUnixDir(WideString((dir / "a/b/").c_str()));
  EXPECT_EQ(Permissions(dir / "a"), 0777u);
  EXPECT_EQ(Permissions(dir / "a/b"), 0777u);

  ASSERT_EQ(mkdir((dir / "closed").c_str(), 0700), 0);
  CreateSharedUnixDir(WideString((dir / "closed").c_str()));
  EXPECT_EQ(Permissions(dir / "closed"), 0777u);
}

TEST(CreateSharedUnixDir, NotADirectoryAfterwards) {
  TempDir dir;
  dir.Write("file", "x");
  struct Case {
    const char* why;
    std::string path;
  } cases[] = {
      // CreateDirectories stops before the last component.
      {"missing last component without separator", dir / "p/q"},
      {"a regular file", dir / "file"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.why);
    try {
      CreateSharedUnixDir(WideString(c.path.c_str()));
      FAIL() << "no exception";
    } catch (const PosixError& e) {
      EXPECT_EQ(e.GetOSError(), ENOTDIR);
    }
  }
}

TEST(CreateSharedUnixFile, FileIsSharedWhateverTheUmask) {
  ScopedUmask mask(077);
  TempDir dir;
  const std::string path = dir / "lock";
  const int fd = CreateSharedUnixFile(NarrowString(path.c_str()));
  ASSERT_GE(fd, 0);
  EXPECT_EQ(Permissions(path), 0666u);
  const int flags = fcntl(fd, F_GETFL);
  EXPECT_EQ(flags & O_ACCMODE, O_RDWR);
  EXPECT_EQ(CloseDescriptor(fd), 0);

  // An existing file keeps its content and is opened up as well.
  const std::string existing = dir.Write("existing", "keep");
  chmod(existing.c_str(), 0600);
  const int again = CreateSharedUnixFile(NarrowString(existing.c_str()));
  EXPECT_EQ(Permissions(existing), 0666u);
  char buffer[8] = {};
  EXPECT_EQ(read(again, buffer, sizeof buffer), 4);
  CloseDescriptor(again);
}

TEST(CreateSharedUnixFile, OpenFailureRaisesPosixError) {
  TempDir dir;
  try {
    CreateSharedUnixFile(NarrowString((dir / "missing/lock").c_str()));
    FAIL() << "no exception";
  } catch (const PosixError& e) {
    EXPECT_EQ(e.GetOSError(), ENOENT);
  }
}

}  // namespace
}  // namespace zorv::qor::osdep
