#include "zorv/qor/osdep/NamedMutex.h"

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <future>
#include <memory>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "testing/Process.h"
#include "testing/Scoped.h"
#include "testing/TempDir.h"
#include "zorv/qor/Exception.h"
#include "zorv/qor/osdep/ExternalApplication.h"
#include "zorv/qor/osdep/KillProcess.h"

namespace zorv::qor::osdep {
namespace {

using testing::ScopedEnv;
using testing::ScopedUmask;
using testing::TempDir;

// Kills a child and reaps it.
void Stop(pid_t pid) {
  kill(pid, SIGKILL);
  waitpid(pid, nullptr, 0);
}

// A probe by an unrelated process: true when it could take the lock file.
bool OtherProcessCanLock(const std::string& path) {
  return testing::RunProgram({"flock", "-n", path, "true"}).status == 0;
}

// An unrelated process that holds a lock for as long as its standard input
// stays open: it writes one line to its standard output once it holds the
// lock, and ends (with everything it started) when its input is closed.
class LockHolder {
 public:
  explicit LockHolder(std::vector<std::string> args) {
    int in[2];
    int out[2];
    if (pipe2(in, O_CLOEXEC) != 0) return;
    if (pipe2(out, O_CLOEXEC) != 0) {
      close(in[0]);
      close(in[1]);
      return;
    }
    std::vector<char*> argv;
    for (auto& arg : args) argv.push_back(arg.data());
    argv.push_back(nullptr);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, in[0], 0);
    posix_spawn_file_actions_adddup2(&actions, out[1], 1);
    if (posix_spawnp(&pid_, argv[0], &actions, nullptr, argv.data(), environ) != 0) pid_ = -1;
    posix_spawn_file_actions_destroy(&actions);
    close(in[0]);
    close(out[1]);
    input_ = in[1];
    output_ = out[0];
  }
  ~LockHolder() { Release(); }
  LockHolder(const LockHolder&) = delete;
  LockHolder& operator=(const LockHolder&) = delete;

  // Waits for the line that says the lock is held; false when the holder
  // ended without writing it.
  bool WaitUntilHeld() {
    if (pid_ <= 0) return false;
    std::string line;
    char c = 0;
    while (read(output_, &c, 1) == 1 && c != '\n') line += c;
    return line == "held";
  }
  // Ends the holder and waits for it; its lock is gone afterwards.
  void Release() {
    if (input_ != -1) close(input_);
    input_ = -1;
    if (output_ != -1) close(output_);
    output_ = -1;
    if (pid_ > 0) waitpid(pid_, nullptr, 0);
    pid_ = -1;
  }

 private:
  pid_t pid_ = -1;
  int input_ = -1;
  int output_ = -1;
};

int CountHeld(const WideString& name, int probes) {
  int held = 0;
  for (int i = 0; i < probes; ++i) held += IsNamedMutexHeld(name) ? 1 : 0;
  return held;
}

// Runs probes IsNamedMutexHeld calls in each of several threads that start
// together; returns how many answered "held" in each thread.
std::vector<int> ProbeInThreads(const WideString& name, int threads, int probes) {
  std::vector<int> held(static_cast<size_t>(threads), -1);
  std::promise<void> go;
  std::shared_future<void> started = go.get_future().share();
  std::vector<std::thread> workers;
  for (int t = 0; t < threads; ++t) {
    workers.emplace_back([&, t] {
      started.wait();
      held[static_cast<size_t>(t)] = CountHeld(name, probes);
    });
  }
  go.set_value();
  for (auto& worker : workers) worker.join();
  return held;
}

// The same in forked processes, which start together when the parent closes
// their start pipe; -1 for a process that failed.
std::vector<int> ProbeInProcesses(const WideString& name, int processes, int probes) {
  std::vector<int> held;
  int go[2];
  if (pipe(go) != 0) return held;
  std::vector<std::pair<pid_t, int>> children;
  for (int p = 0; p < processes; ++p) {
    int result[2];
    if (pipe(result) != 0) break;
    const pid_t child = fork();
    if (child == 0) {
      close(go[1]);
      char byte;
      while (read(go[0], &byte, 1) > 0) {
      }
      int count = -1;
      try {
        count = CountHeld(name, probes);
      } catch (...) {
      }
      _exit(write(result[1], &count, sizeof count) == sizeof count ? 0 : 1);
    }
    close(result[1]);
    if (child < 0) {
      close(result[0]);
      break;
    }
    children.emplace_back(child, result[0]);
  }
  close(go[0]);
  close(go[1]);
  for (auto& [child, fd] : children) {
    int count = -1;
    if (read(fd, &count, sizeof count) != sizeof count) count = -1;
    close(fd);
    waitpid(child, nullptr, 0);
    held.push_back(count);
  }
  return held;
}

class NamedMutexTest : public ::testing::Test {
 protected:
  NamedMutexTest()
      : sysroot_("ZORVSYSROOT", root_.Path()), temp_("ZORVQORTMPSHAREDFILEDIR", std::nullopt) {}

  std::string LockFile(const std::string& name) const {
    return root_.Path() + "/var/tmp/pellar/shared/mutex/" + name;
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
  Stop(child);
  EXPECT_FALSE(IsNamedMutexHeld(WideString(L"Forked")));
  EXPECT_TRUE(mutex->TryLock());
  mutex->Unlock();
}

TEST_F(NamedMutexTest, InteroperatesWithUnrelatedFlockHolders) {
  struct Case {
    const char* why;
    std::vector<std::string> holder;  // "@" stands for the lock file
  } cases[] = {
      // flock(1) holds the lock until its command, which shares the
      // descriptor, has ended.
      {"flock(1) command", {"flock", "@", "/bin/sh", "-c", "echo held; exec cat"}},
      {"python fcntl.flock",
       {"/usr/bin/python3", "-c",
        "import fcntl, sys\n"
        "f = open(sys.argv[1], 'a')\n"
        "fcntl.flock(f, fcntl.LOCK_EX)\n"
        "print('held', flush=True)\n"
        "sys.stdin.read()\n",
        "@"}},
  };
  const WideString name(L"ZorvApplicationWebServer64");
  const std::string file = LockFile("ZorvApplicationWebServer64");
  for (const Case& c : cases) {
    SCOPED_TRACE(c.why);
    std::vector<std::string> args = c.holder;
    for (auto& arg : args) {
      if (arg == "@") arg = file;
    }
    EXPECT_FALSE(IsNamedMutexHeld(name));
    LockHolder holder(args);
    ASSERT_TRUE(holder.WaitUntilHeld());
    EXPECT_TRUE(IsNamedMutexHeld(name));
    // The probe did not take the lock away from the holder.
    EXPECT_FALSE(OtherProcessCanLock(file));
    EXPECT_TRUE(IsNamedMutexHeld(name));
    holder.Release();
    EXPECT_FALSE(IsNamedMutexHeld(name));
  }
}

// Probes that meet each other, in threads of this process or in other
// processes, never take one another for a holder; a real holder (an
// unrelated process with an exclusive flock, or a NamedMutex of this
// process) is seen by every one of them.
TEST_F(NamedMutexTest, ParallelProbesSeeOnlyRealHolders) {
  enum class Holder { kNone, kOtherProcess, kThisProcess };
  enum class Probers { kThreads, kProcesses };
  struct Case {
    const char* why;
    Holder holder;
    Probers probers;
  } cases[] = {
      {"threads, nobody holds", Holder::kNone, Probers::kThreads},
      {"processes, nobody holds", Holder::kNone, Probers::kProcesses},
      {"threads, another process holds", Holder::kOtherProcess, Probers::kThreads},
      {"processes, another process holds", Holder::kOtherProcess, Probers::kProcesses},
      {"threads, this process holds", Holder::kThisProcess, Probers::kThreads},
      {"processes, this process holds", Holder::kThisProcess, Probers::kProcesses},
  };
  constexpr int kProbers = 8;
  constexpr int kProbes = 300;
  const WideString name(L"Probed");
  IsNamedMutexHeld(name);  // creates the lock file
  for (const Case& c : cases) {
    SCOPED_TRACE(c.why);
    std::optional<LockHolder> other;
    std::unique_ptr<NamedMutex> mine;
    if (c.holder == Holder::kOtherProcess) {
      other.emplace(std::vector<std::string>{"flock", LockFile("Probed"), "/bin/sh", "-c",
                                             "echo held; exec cat"});
      ASSERT_TRUE(other->WaitUntilHeld());
    } else if (c.holder == Holder::kThisProcess) {
      mine = NamedMutex::Open(name);
      ASSERT_TRUE(mine->TryLock());
    }
    const std::vector<int> held = c.probers == Probers::kThreads
                                      ? ProbeInThreads(name, kProbers, kProbes)
                                      : ProbeInProcesses(name, kProbers, kProbes);
    const int expected = c.holder == Holder::kNone ? 0 : kProbes;
    EXPECT_EQ(held, std::vector<int>(kProbers, expected));
    if (mine) mine->Unlock();
    mine.reset();
    if (other) other->Release();
    EXPECT_FALSE(IsNamedMutexHeld(name));
    EXPECT_TRUE(OtherProcessCanLock(LockFile("Probed")));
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
