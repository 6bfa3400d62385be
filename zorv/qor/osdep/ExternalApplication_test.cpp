#include "zorv/qor/osdep/ExternalApplication.h"

#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <initializer_list>
#include <string>

#include <gtest/gtest.h>

#include "zorv/qor/Exception.h"
#include "zorv/qor/osdep/KillProcess.h"
#include "zorv/qor/osdep/PosixError.h"

namespace zorv::qor::osdep {
namespace {

Vector<WideString> Args(std::initializer_list<const wchar_t*> items) {
  Vector<WideString> args;
  for (const wchar_t* item : items) args.PushBack(WideString(item));
  return args;
}

class ExternalApplicationModes : public ::testing::TestWithParam<int32_t> {};

TEST_P(ExternalApplicationModes, ReportsHowTheChildEnded) {
  struct Case {
    const char* why;
    const wchar_t* program;
    std::initializer_list<const wchar_t*> arguments;
    int32_t exitCode;
  } cases[] = {
      {"normal exit status", L"/bin/sh", {L"-c", L"exit 3"}, 3},
      {"success", L"/bin/sh", {L"-c", L"exit 0"}, 0},
      {"ended by SIGTERM", L"/bin/sh", {L"-c", L"kill -TERM $$"}, -15},
      {"program that does not exist", L"/nonexistent/program", {}, 1},
      {"name searched in PATH", L"sh", {L"-c", L"exit 4"}, 4},
      {"empty program: first argument is file and argv[0]", L"", {L"sh", L"-c", L"exit 7"}, 7},
      {"arguments passed unchanged",
       L"/bin/sh",
       {L"-c", L"test \"$1\" = 'a b' && exit 9", L"x", L"a b"},
       9},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.why);
    ExternalApplication app(GetParam());
    ASSERT_TRUE(app.Start(WideString(c.program), Args(c.arguments), true));
    EXPECT_EQ(app.GetState(), ExternalApplication::Running);
    EXPECT_GT(app.Pid(), 0);
    EXPECT_TRUE(app.Wait(-1, false, true));
    EXPECT_EQ(app.GetState(), ExternalApplication::Exited);
    EXPECT_EQ(app.ExitCode(), c.exitCode);
    // The end was collected already: no second waitpid (which would fail).
    EXPECT_TRUE(app.Wait(-1, false, false));
    EXPECT_EQ(app.ExitCode(), c.exitCode);
  }
}

INSTANTIATE_TEST_SUITE_P(Fork, ExternalApplicationModes,
                         ::testing::Values(int32_t{ExternalApplication::SpawnFork}));
INSTANTIATE_TEST_SUITE_P(Vfork, ExternalApplicationModes,
                         ::testing::Values(int32_t{ExternalApplication::SpawnVfork}));

class Prepared : public ExternalApplication {
 public:
  using ExternalApplication::ExternalApplication;
  int resets = 0;

 protected:
  void PrepareChild() override { setenv("ZORV_TEST_PREPARED", "1", 1); }
  void OnReset() override { ++resets; }
};

TEST(ExternalApplication, PrepareChildRunsOnlyInForkMode) {
  for (int32_t mode :
       {int32_t{ExternalApplication::SpawnFork}, int32_t{ExternalApplication::SpawnVfork}}) {
    SCOPED_TRACE(mode);
    Prepared app(mode);
    ASSERT_TRUE(app.Start(WideString(L"/bin/sh"),
                          Args({L"-c", L"test \"$ZORV_TEST_PREPARED\" = 1"}), false));
    ASSERT_TRUE(app.Wait(-1, false, false));
    EXPECT_EQ(app.ExitCode(), mode == ExternalApplication::SpawnFork ? 0 : 1);
    EXPECT_EQ(std::getenv("ZORV_TEST_PREPARED"), nullptr);
  }
}

TEST(ExternalApplication, DefaultSpawnModeIsVfork) {
  EXPECT_EQ(ExternalApplication(0).GetSpawnMode(), ExternalApplication::SpawnVfork);
  EXPECT_EQ(ExternalApplication().GetSpawnMode(), ExternalApplication::SpawnVfork);
}

TEST(ExternalApplication, SecondStartNeedsReset) {
  Prepared app(ExternalApplication::SpawnVfork);
  const int resetsAtConstruction = app.resets;
  ASSERT_TRUE(app.Start(WideString(L"/bin/true"), Args({}), false));
  EXPECT_FALSE(app.Start(WideString(L"/bin/true"), Args({}), true));
  EXPECT_THROW(app.Start(WideString(L"/bin/true"), Args({}), false), exception::InvalidOperation);
  ASSERT_TRUE(app.Wait(-1, false, false));
  EXPECT_THROW(app.Start(WideString(L"/bin/true"), Args({}), false), exception::InvalidOperation);

  app.Reset();
  EXPECT_EQ(app.resets, resetsAtConstruction + 1);
  EXPECT_EQ(app.GetState(), ExternalApplication::NotStarted);
  EXPECT_EQ(app.ExitCode(), -1);
  EXPECT_EQ(app.Pid(), -1);
  ASSERT_TRUE(app.Start(WideString(L"/bin/sh"), Args({L"-c", L"exit 5"}), false));
  ASSERT_TRUE(app.Wait(-1, false, false));
  EXPECT_EQ(app.ExitCode(), 5);
}

TEST(ExternalApplication, NothingToRunFailsTheStart) {
  ExternalApplication app;
  EXPECT_FALSE(app.Start(WideString(), Args({}), true));
  EXPECT_EQ(app.GetState(), ExternalApplication::StartFailed);
  EXPECT_TRUE(app.Wait(-1, false, false));  // nothing to wait for
  app.Reset();
  EXPECT_THROW(app.Start(WideString(), Args({}), false), PosixError);
  EXPECT_EQ(app.GetState(), ExternalApplication::StartFailed);
}

TEST(ExternalApplication, WaitBeforeStartDoesNotCollectOtherChildren) {
  const pid_t other = fork();
  ASSERT_GE(other, 0);
  if (other == 0) _exit(42);
  ExternalApplication app;
  EXPECT_TRUE(app.Wait(-1, false, false));
  EXPECT_EQ(app.ExitCode(), -1);
  int status = 0;
  ASSERT_EQ(waitpid(other, &status, 0), other);
  EXPECT_EQ(WEXITSTATUS(status), 42);
}

using Clock = std::chrono::steady_clock;
long MsSince(Clock::time_point start) {
  return static_cast<long>(
      std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - start).count());
}

TEST(ExternalApplication, WaitTimesOut) {
  ExternalApplication app;
  ASSERT_TRUE(app.Start(WideString(L"/bin/sleep"), Args({L"30"}), false));

  const auto start = Clock::now();
  EXPECT_FALSE(app.Wait(250, false, true));
  EXPECT_GE(MsSince(start), 250);
  EXPECT_EQ(app.GetState(), ExternalApplication::Running);
  EXPECT_THROW(app.Wait(0, false, false), exception::Timeout);
  EXPECT_EQ(app.GetState(), ExternalApplication::Running);

  // A kill on time-out ends the child and collects it: no zombie remains.
  const pid_t pid = app.Pid();
  EXPECT_THROW(app.Wait(0, true, false), exception::Timeout);
  EXPECT_EQ(app.GetState(), ExternalApplication::Exited);
  EXPECT_EQ(app.ExitCode(), -1);
  int status = 0;
  EXPECT_EQ(waitpid(pid, &status, WNOHANG), -1);
  EXPECT_EQ(errno, ECHILD);
  EXPECT_TRUE(app.Wait(-1, false, false));
}

TEST(ExternalApplication, WaitWithTimeOutSeesAChildThatEnds) {
  ExternalApplication app;
  ASSERT_TRUE(app.Start(WideString(L"/bin/sh"), Args({L"-c", L"sleep 0.2; exit 6"}), false));
  // The child ends long before this on any machine, however loaded; the
  // wait returns as soon as it has.
  EXPECT_TRUE(app.Wait(120000, true, false));
  EXPECT_EQ(app.ExitCode(), 6);
}

TEST(KillProcess, EndsAProcessAndIgnoresAMissingOne) {
  const pid_t child = fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    pause();
    _exit(0);
  }
  KillProcess(child);
  int status = 0;
  ASSERT_EQ(waitpid(child, &status, 0), child);
  EXPECT_TRUE(WIFSIGNALED(status));
  EXPECT_EQ(WTERMSIG(status), SIGKILL);
  // The process id is gone now.
  EXPECT_NO_THROW(KillProcess(child));
}

}  // namespace
}  // namespace zorv::qor::osdep
