// FileLock between objects of one process and between processes.
#include "zorv/qor/osdep/FileLock.h"

#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <string>

#include <gtest/gtest.h>

#include "testing/TempDir.h"
#include "zorv/qor/osdep/PosixError.h"

namespace zorv::qor::osdep {
namespace {

using zorv::testing::TempDir;

TEST(FileLock, ExclusiveAndSharedHoldersMeetAsFlockSays) {
  TempDir dir;
  const std::string path = dir / "a.lock";
  EXPECT_FALSE(FileLock::TryExisting(path)) << "no file, no lock";
  {
    const FileLock held(path);
    struct stat info;
    ASSERT_EQ(stat(path.c_str(), &info), 0);
    EXPECT_EQ(info.st_mode & 0777, 0600u);
    EXPECT_FALSE(FileLock::TryExisting(path)) << "a second object of this process waits too";
  }
  EXPECT_TRUE(FileLock::TryExisting(path));
  {
    const FileLock first(path, 0600, FileLock::Kind::kShared);
    const FileLock second(path, 0600, FileLock::Kind::kShared);  // does not wait
    EXPECT_FALSE(FileLock::TryExisting(path)) << "readers keep a writer out";
  }
  EXPECT_TRUE(FileLock::TryExisting(path));
  EXPECT_THROW(FileLock(dir / "missing/a.lock"), PosixError);
}

TEST(FileLock, TheLockGoesWithAKilledHolder) {
  TempDir dir;
  const std::string path = dir / "a.lock";
  int ready[2];
  ASSERT_EQ(pipe(ready), 0);
  const pid_t child = fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    const FileLock held(path);
    const char byte = 1;
    if (write(ready[1], &byte, 1) != 1) _exit(2);
    pause();  // until killed
    _exit(0);
  }
  char byte = 0;
  ASSERT_EQ(read(ready[0], &byte, 1), 1);
  EXPECT_FALSE(FileLock::TryExisting(path)) << "another process holds it";
  kill(child, SIGKILL);
  int status = 0;
  ASSERT_EQ(waitpid(child, &status, 0), child);
  EXPECT_TRUE(FileLock::TryExisting(path));
  close(ready[0]);
  close(ready[1]);
}

}  // namespace
}  // namespace zorv::qor::osdep
