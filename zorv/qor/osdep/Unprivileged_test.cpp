// Files, directories and lock files met by a second, unprivileged user: the
// errors that root never sees, and sharing across users. The parent (root)
// lays the files out; a fresh copy of this binary drops to "nobody" and
// checks what that user gets.
#include <fcntl.h>
#include <grp.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <optional>
#include <string>

#include <gtest/gtest.h>

#include "testing/Process.h"
#include "testing/Scoped.h"
#include "testing/TempDir.h"
#include "zorv/qor/Exception.h"
#include "zorv/qor/osdep/BinaryFile.h"
#include "zorv/qor/osdep/CreateSharedUnixDir.h"
#include "zorv/qor/osdep/CreateSharedUnixFile.h"
#include "zorv/qor/osdep/FindFiles.h"
#include "zorv/qor/osdep/NamedMutex.h"
#include "zorv/qor/osdep/PosixError.h"
#include "zorv/qor/osdep/path.h"

namespace zorv::qor::osdep {
namespace {

constexpr uid_t kNobody = 65534;

mode_t Permissions(const std::string& path) {
  struct stat info {};
  if (stat(path.c_str(), &info) != 0) return 0;
  return info.st_mode & 07777;
}

WideString Wide(const std::string& s) { return WideString(s.c_str()); }

template <typename Call>
int PosixErrnoOf(Call call) {
  try {
    call();
  } catch (const PosixError& e) {
    return e.GetOSError();
  }
  return 0;
}

TEST(UnprivilegedChild, SeesTheErrorsOfAnOrdinaryUser) {
  const char* base = std::getenv("ZORV_TEST_UNPRIVILEGED_DIR");
  if (base == nullptr) GTEST_SKIP() << "runs only as a child of Unprivileged tests";
  ASSERT_EQ(setgroups(0, nullptr), 0);
  ASSERT_EQ(setgid(kNobody), 0);
  ASSERT_EQ(setuid(kNobody), 0);
  const std::string dir = base;

  // An unreadable directory fails a strict listing and is skipped otherwise.
  EXPECT_EQ(PosixErrnoOf([&] { FindFiles(Wide(dir + "/locked/*"), 0, false); }), EACCES);
  EXPECT_TRUE(FindFiles(Wide(dir + "/locked/*"), 0, true).IsEmpty());

  // stat failing with other than ENOENT is an error, not "no file".
  EXPECT_EQ(PosixErrnoOf([&] { IsRegularFile(Wide(dir + "/locked/a.txt")); }), EACCES);

  try {
    CreateDirectories(Wide(dir + "/locked/sub/"));
    ADD_FAILURE() << "no exception";
  } catch (const exception::AccessDenied& e) {
    EXPECT_EQ(std::string(e.what()), "Access denied: " + dir + "/locked/sub");
  }

  // A directory of another user cannot be chmod'ed (EPERM): accepted as is.
  EXPECT_NO_THROW(CreateSharedUnixDir(Wide(dir + "/rootshared")));
  EXPECT_EQ(Permissions(dir + "/rootshared"), 0755u);

  // A file of another user: opened, its permissions left alone.
  int fd = -1;
  EXPECT_NO_THROW(fd = CreateSharedUnixFile(NarrowString((dir + "/open/rootfile").c_str())));
  EXPECT_GE(fd, 0);
  if (fd >= 0) CloseDescriptor(fd);
  EXPECT_EQ(Permissions(dir + "/open/rootfile"), 0646u);

  // EACCES is tried three times with 1 ms pauses, then reported.
  const auto start = std::chrono::steady_clock::now();
  EXPECT_EQ(
      PosixErrnoOf([&] { CreateSharedUnixFile(NarrowString((dir + "/open/noaccess").c_str())); }),
      EACCES);
  EXPECT_GE(std::chrono::steady_clock::now() - start, std::chrono::milliseconds(2));

  // The lock directory and file that root made are usable by this user.
  EXPECT_FALSE(IsNamedMutexHeld(WideString(L"CrossUser")));
  auto mutex = NamedMutex::Open(WideString(L"CrossUser"));
  EXPECT_TRUE(mutex->TryLock());
  mutex->Unlock();
}

TEST(Unprivileged, AnotherUserMeetsPermissionsAndSharedFiles) {
  if (getuid() != 0) GTEST_SKIP() << "needs root to act as a second user";
  testing::TempDir dir;
  ASSERT_EQ(chmod(dir.Path().c_str(), 0755), 0);
  ASSERT_EQ(mkdir((dir / "locked").c_str(), 0700), 0);
  dir.Write("locked/a.txt", "x");
  ASSERT_EQ(mkdir((dir / "rootshared").c_str(), 0755), 0);
  ASSERT_EQ(mkdir((dir / "open").c_str(), 0777), 0);
  ASSERT_EQ(chmod((dir / "open").c_str(), 0777), 0);
  ASSERT_EQ(chmod(dir.Write("open/rootfile", "").c_str(), 0646), 0);
  ASSERT_EQ(chmod(dir.Write("open/noaccess", "").c_str(), 0600), 0);

  const std::string lockDir = dir / "tmp";
  {
    // Root makes the lock directory and file under a strict umask.
    testing::ScopedUmask mask(077);
    testing::ScopedEnv env("ZORVQORTMPSHAREDFILEDIR", lockDir);
    ASSERT_FALSE(IsNamedMutexHeld(WideString(L"CrossUser")));
  }
  EXPECT_EQ(testing::RunSelf("UnprivilegedChild.*", {"ZORV_TEST_UNPRIVILEGED_DIR=" + dir.Path(),
                                                     "ZORVQORTMPSHAREDFILEDIR=" + lockDir}),
            0);
}

}  // namespace
}  // namespace zorv::qor::osdep
