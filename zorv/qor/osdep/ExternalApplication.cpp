#include "zorv/qor/osdep/ExternalApplication.h"

#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <vector>

#include "zorv/qor/Exception.h"
#include "zorv/qor/osdep/KillProcess.h"
#include "zorv/qor/osdep/PosixError.h"
#include "zorv/qor/osdep/Sleep.h"

namespace zorv::qor::osdep {
namespace {

constexpr int32_t kPollIntervalMs = 100;

pid_t WaitPidRetry(pid_t pid, int* status, int options) {
  pid_t result;
  do result = waitpid(pid, status, options);
  while (result == -1 && errno == EINTR);
  return result;
}

}  // namespace

ExternalApplication::ExternalApplication(int32_t spawnMode)
    : pid_(-1),
      state_(NotStarted),
      exitCode_(-1),
      spawnMode_(spawnMode == 0 ? SpawnVfork : spawnMode),
      lock_(new Mutex()) {
  ExternalApplication::Reset();
}

ExternalApplication::~ExternalApplication() = default;

bool ExternalApplication::Start(const WideString& program, const Vector<WideString>& arguments,
                                bool noThrow) {
  MutexLock guard(*lock_);
  if (state_ != NotStarted) {
    if (noThrow) return false;
    ZORV_THROW(exception::InvalidOperation());
  }
  state_ = StartFailed;

  // All narrow copies are made before the child exists: after vfork the
  // child may only exec or exit, so it must not allocate.
  std::vector<NarrowString> storage;
  storage.reserve(arguments.Size() + 1);
  if (!program.IsEmpty()) storage.emplace_back(program);
  for (const WideString& argument : arguments) storage.emplace_back(argument);
  if (storage.empty()) {
    if (noThrow) return false;
    ZORV_THROW(PosixError(EINVAL));
  }
  std::vector<char*> argv;
  argv.reserve(storage.size() + 1);
  for (NarrowString& text : storage) argv.push_back(text.Begin());
  argv.push_back(nullptr);

  pid_t pid = -1;
  if (spawnMode_ == SpawnFork) {
    pid = fork();
    if (pid == 0) {
      PrepareChild();
      execvp(argv[0], argv.data());
      _exit(1);
    }
  } else if (spawnMode_ == SpawnVfork) {
    pid = vfork();
    if (pid == 0) {
      execvp(argv[0], argv.data());
      _exit(1);
    }
  } else {
    errno = EINVAL;
  }
  const int error = errno;
  pid_ = pid;
  if (pid > 0) {
    state_ = Running;
    return true;
  }
  pid_ = -1;
  if (noThrow) return false;
  ZORV_THROW(PosixError(error));
}

bool ExternalApplication::Wait(int32_t timeoutMs, bool killOnTimeout, bool noThrow) {
  MutexLock guard(*lock_);
  if (state_ != Running) return true;

  const int options = timeoutMs >= 0 ? WNOHANG : 0;
  int32_t remaining = timeoutMs;
  for (;;) {
    int status = 0;
    const pid_t result = WaitPidRetry(pid_, &status, options);
    if (result == -1) {
      if (noThrow) return false;
      ZORV_THROW(PosixError());
    }
    if (result == pid_) {
      if (WIFEXITED(status)) {
        exitCode_ = WEXITSTATUS(status);
        state_ = Exited;
        return true;
      }
      if (WIFSIGNALED(status)) {
        exitCode_ = -WTERMSIG(status);
        state_ = Exited;
        return true;
      }
    }
    if (timeoutMs < 0) continue;
    if (remaining <= 0) {
      if (killOnTimeout) {
        KillProcess(pid_);
        // Collect the killed child so that no zombie stays behind.
        WaitPidRetry(pid_, &status, 0);
        state_ = Exited;
      }
      if (noThrow) return false;
      ZORV_THROW(exception::Timeout());
    }
    const int32_t slice = std::min(remaining, kPollIntervalMs);
    SleepMilliseconds(static_cast<uint32_t>(slice));
    remaining -= slice;
  }
}

void ExternalApplication::Reset() {
  MutexLock guard(*lock_);
  OnReset();
  state_ = NotStarted;
  exitCode_ = -1;
  pid_ = -1;
}

}  // namespace zorv::qor::osdep
