#include "zorv/qor/osdep/NamedMutex.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <spawn.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "zorv/qor/Exception.h"
#include "zorv/qor/osdep/ExternalApplication.h"
#include "zorv/qor/osdep/KillProcess.h"
#include "zorv/qor/osdep/Sleep.h"
#include "testing/TempDir.h"
#include "testing/Scoped.h"

namespace zorv::qor::osdep {
namespace {

using testing::ScopedEnv;
using testing::ScopedUmask;
using testing::TempDir;

// Runs argv as an unrelated process in a process group of its own (so that
// Stop also ends its children, which may share the lock); returns its pid.
pid_t Spawn(std::vector<std::string> args) {
  std::vector<char*> argv;
  for (auto& arg : args) argv.push_back(arg.data());
  argv.push_back(nullptr);
  posix_spawnattr_t attributes;
  posix_spawnattr_init(&attributes);
  posix_spawnattr_setflags(&attributes, POSIX_SPAWN_SETPGROUP);
  posix_spawnattr_setpgroup(&attributes, 0);
  pid_t pid = -1;
  const int result = posix_spawnp(&pid, argv[0], nullptr, &attributes, argv.data(), environ);
  posix_spawnattr_destroy(&attributes);
  return result == 0 ? pid : -1;
}

int RunAndWait(std::vector<std::string> args) {
  const pid_t pid = Spawn(std::move(args));
  if (pid <= 0) return -1;
  int status = 0;
  waitpid(pid, &status, 0);
  return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

void Stop(pid_t pid, bool group = true) {
  kill(group ? -pid : pid, SIGKILL);
  waitpid(pid, nullptr, 0);
}

// A probe by an unrelated process: true when it could take the lock file.
bool OtherProcessCanLock(const std::string& path) {
  return RunAndWait({"flock", "-n", path, "true"}) == 0;
}

class NamedMutexTest : public ::testing::Test {
 protected:
  NamedMutexTest()
      : sysroot_("ZORVSYSROOT", root_.Path()), temp_("ZORVQORTMPSHAREDFILEDIR", std::nullopt) {}

  std::string LockFile(const std::string& name) const {
    return root_.Path() + "/var/tmp/pellar/shared/mutex/" + name;
  }

  // Waits until name is held by someone else (at most 10 s).
  bool WaitUntilHeld(const wchar_t* name) {
    for (int i = 0; i < 200; ++i) {
      if (IsNamedMutexHeld(WideString(name))) return true;
      SleepMilliseconds(50);
    }
    return false;
  }

  TempDir root_;
  ScopedEnv sysroot_, temp_;
};

TEST_F(NamedMutexTest, FreeNameIsNotHeldAndStaysFree) {
  ScopedUmask mask(077);
  EXPECT_FALSE(IsNamedMutexHeld(WideString(L"ZorvApplicationWebServer64")));
  const std::string file = LockFile("ZorvApplicationWebServer64");
  struct stat info {};
  ASSERT_EQ(stat(file.c_str(), &info), 0);
  EXPECT_EQ(info.st_mode & 07777, 0666u);
  EXPECT_EQ(info.st_size, 0);
  struct stat dir {};
  ASSERT_EQ(stat((root_.Path() + "/var/tmp/pellar/shared/mutex").c_str(), &dir), 0);
  EXPECT_EQ(dir.st_mode & 07777, 0777u);
  EXPECT_TRUE(OtherProcessCanLock(file));
}

TEST_F(NamedMutexTest, LockHeldByAForkedChild) {
  IsNamedMutexHeld(WideString(L"Forked"));  // creates the lock file
  int ready[2];
  ASSERT_EQ(pipe(ready), 0);
  const pid_t child = fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    const int fd = open(LockFile("Forked").c_str(), O_RDWR);
    const bool locked = fd >= 0 && flock(fd, LOCK_EX) == 0;
    char byte = locked ? '1' : '0';
    if (write(ready[1], &byte, 1) != 1) _exit(2);
    pause();
    _exit(0);
  }
  close(ready[1]);
  char byte = 0;
  ASSERT_EQ(read(ready[0], &byte, 1), 1);
  close(ready[0]);
  ASSERT_EQ(byte, '1');
  EXPECT_TRUE(IsNamedMutexHeld(WideString(L"Forked")));
  auto mutex = NamedMutex::Open(WideString(L"Forked"));
  EXPECT_FALSE(mutex->TryLock());
  Stop(child, false);
  EXPECT_FALSE(IsNamedMutexHeld(WideString(L"Forked")));
  EXPECT_TRUE(mutex->TryLock());
  mutex->Unlock();
}

TEST_F(NamedMutexTest, InteroperatesWithUnrelatedFlockHolders) {
  struct Case {
    const char* why;
    std::vector<std::string> holder;  // runs with the lock file as last word
  } cases[] = {
      {"flock(1) command", {"flock", "@", "sleep", "30"}},
      {"python fcntl.flock",
       {"/usr/bin/python3", "-c",
        "import fcntl, sys, time\n"
        "f = open(sys.argv[1], 'a')\n"
        "fcntl.flock(f, fcntl.LOCK_EX)\n"
        "time.sleep(30)\n",
        "@"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.why);
    const std::string file = LockFile("ZorvApplicationWebServer64");
    std::vector<std::string> args = c.holder;
    for (auto& arg : args) {
      if (arg == "@") arg = file;
    }
    EXPECT_FALSE(IsNamedMutexHeld(WideString(L"ZorvApplicationWebServer64")));
    const pid_t holder = Spawn(args);
    ASSERT_GT(holder, 0);
    EXPECT_TRUE(WaitUntilHeld(L"ZorvApplicationWebServer64"));
    // The probe did not take the lock away from the holder.
    EXPECT_FALSE(OtherProcessCanLock(file));
    Stop(holder);
    EXPECT_FALSE(IsNamedMutexHeld(WideString(L"ZorvApplicationWebServer64")));
  }
}

TEST_F(NamedMutexTest, OurLockIsSeenByOtherProcesses) {
  auto mutex = NamedMutex::Open(WideString(L"Ours"));
  ASSERT_TRUE(mutex->TryLock());
  EXPECT_FALSE(OtherProcessCanLock(LockFile("Ours")));
  mutex->Unlock();
  EXPECT_TRUE(OtherProcessCanLock(LockFile("Ours")));
}

TEST_F(NamedMutexTest, RecursiveTryLockKeepsTheFileLockUntilTheLastUnlock) {
  auto mutex = NamedMutex::Open(WideString(L"Twice"));
  ASSERT_TRUE(mutex->TryLock());
  ASSERT_TRUE(mutex->TryLock());
  mutex->Unlock();
  EXPECT_FALSE(OtherProcessCanLock(LockFile("Twice")));
  mutex->Unlock();
  EXPECT_TRUE(OtherProcessCanLock(LockFile("Twice")));
}

TEST_F(NamedMutexTest, AnotherThreadOfThisProcessHoldsTheName) {
  auto mine = NamedMutex::Open(WideString(L"Shared"));
  ASSERT_TRUE(mine->TryLock());
  struct Case {
    const char* why;
    const wchar_t* name;
  } cases[] = {{"same name", L"Shared"}, {"name in other letter case", L"SHARED"}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.why);
    bool taken = true;
    bool probe = false;
    std::thread other([&] {
      auto theirs = NamedMutex::Open(WideString(c.name));
      taken = theirs->TryLock();
      theirs->Unlock();  // not held by this thread: changes nothing
      probe = IsNamedMutexHeld(WideString(c.name));
    });
    other.join();
    EXPECT_FALSE(taken);
    EXPECT_TRUE(probe);
    // Our file lock is untouched.
    EXPECT_FALSE(OtherProcessCanLock(LockFile("Shared")));
  }
  mine->Unlock();
  bool taken = false;
  std::thread later([&] {
    auto theirs = NamedMutex::Open(WideString(L"Shared"));
    taken = theirs->TryLock();
    if (taken) theirs->Unlock();
  });
  later.join();
  EXPECT_TRUE(taken);
}

TEST_F(NamedMutexTest, ClosingDropsAFileLockStillHeld) {
  {
    auto mutex = NamedMutex::Open(WideString(L"Closed"));
    ASSERT_TRUE(mutex->TryLock());
    mutex->Unlock();
    ASSERT_TRUE(mutex->TryLock());
  }
  EXPECT_TRUE(OtherProcessCanLock(LockFile("Closed")));
  EXPECT_FALSE(IsNamedMutexHeld(WideString(L"Closed")));
}

// Closing a held object while another object of the name stays open: the
// name must be free again for the other threads, and an Unlock through an
// object that never took the name must not release the holder's lock.
TEST_F(NamedMutexTest, ClosingAHeldObjectFreesTheNameForOtherThreads) {
  auto keeper = NamedMutex::Open(WideString(L"Kept"));
  auto holder = NamedMutex::Open(WideString(L"Kept"));
  ASSERT_TRUE(holder->TryLock());
  ASSERT_TRUE(holder->TryLock());
  keeper->Unlock();  // keeper never took the name
  EXPECT_FALSE(OtherProcessCanLock(LockFile("Kept")));
  holder.reset();
  EXPECT_TRUE(OtherProcessCanLock(LockFile("Kept")));

  bool taken = false;
  bool heldAfterwards = true;
  std::thread other([&] {
    auto theirs = NamedMutex::Open(WideString(L"Kept"));
    taken = theirs->TryLock();
    if (taken) theirs->Unlock();
    heldAfterwards = IsNamedMutexHeld(WideString(L"Kept"));
  });
  other.join();
  EXPECT_TRUE(taken);
  EXPECT_FALSE(heldAfterwards);
  // The keeper can take it as well, so the shared lock count is right.
  ASSERT_TRUE(keeper->TryLock());
  EXPECT_FALSE(OtherProcessCanLock(LockFile("Kept")));
  keeper->Unlock();
  EXPECT_TRUE(OtherProcessCanLock(LockFile("Kept")));
}

TEST_F(NamedMutexTest, ChildProcessesDoNotInheritTheLock) {
  ExternalApplication child;
  {
    auto mutex = NamedMutex::Open(WideString(L"Inherited"));
    ASSERT_TRUE(mutex->TryLock());
    Vector<WideString> args;
    args.PushBack(WideString(L"30"));
    ASSERT_TRUE(child.Start(WideString(L"/bin/sleep"), args, false));
  }
  // The child still runs, but the lock went with our descriptor.
  EXPECT_TRUE(OtherProcessCanLock(LockFile("Inherited")));
  EXPECT_FALSE(IsNamedMutexHeld(WideString(L"Inherited")));
  KillProcess(child.Pid());
  EXPECT_TRUE(child.Wait(-1, false, false));
}

TEST_F(NamedMutexTest, LockDirectoryFromTheEnvironment) {
  TempDir other;
  ScopedEnv moved("ZORVQORTMPSHAREDFILEDIR", other.Path());
  EXPECT_FALSE(IsNamedMutexHeld(WideString(L"Moved")));
  EXPECT_EQ(access((other.Path() + "/mutex/Moved").c_str(), F_OK), 0);
  EXPECT_NE(access(LockFile("Moved").c_str(), F_OK), 0);
}

TEST_F(NamedMutexTest, BadNamesAndUnusableDirectories) {
  for (const wchar_t* name : {L"a/b", L"../escape", L"/abs"}) {
    SCOPED_TRACE(NarrowString(WideString(name)).CStr());
    EXPECT_THROW(NamedMutex::Open(WideString(name)), exception::InvalidArgument);
  }
  const std::string file = root_.Write("plainfile", "x");
  ScopedEnv blocked("ZORVQORTMPSHAREDFILEDIR", file);
  EXPECT_THROW(IsNamedMutexHeld(WideString(L"Blocked")), exception::ObjectAlreadyExists);
}

}  // namespace
}  // namespace zorv::qor::osdep
