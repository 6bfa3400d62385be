// ExternalApplication: runs another program as a child process, waits for it
// with an optional time-out and reports how it ended. The child inherits the
// environment, working directory, open descriptors, signal mask and process
// group; its standard streams are not redirected.
// Thread safety: each object serialises Start, Wait and Reset with its own
// recursive Mutex (Wait keeps it while it sleeps); different objects are
// independent. Destroying the object neither waits for nor signals a child.
#pragma once

#include <sys/types.h>

#include <cstdint>
#include <memory>

#include "zorv/qor/StringBase.h"
#include "zorv/qor/Vector.h"
#include "zorv/qor/osdep/Mutex.h"

namespace zorv::qor::osdep {

class ExternalApplication {
 public:
  enum State : int32_t { NotStarted = 0, StartFailed = 1, Running = 2, Exited = 3 };
  enum SpawnMode : int32_t { SpawnFork = 1, SpawnVfork = 2 };

  // spawnMode 0 means SpawnVfork. Starts in state NotStarted.
  explicit ExternalApplication(int32_t spawnMode = SpawnVfork);
  virtual ~ExternalApplication();
  ExternalApplication(const ExternalApplication&) = delete;
  ExternalApplication& operator=(const ExternalApplication&) = delete;

  // Starts program with arguments (program becomes argv[0]; an empty program
  // makes the first argument both the file to run and argv[0]). A name
  // without '/' is searched in PATH. True means the child process exists,
  // not that the program could be run: a child whose exec fails exits with
  // status 1.
  // Failures: not in state NotStarted: false with noThrow, else
  // exception::InvalidOperation. The process cannot be created (fork/vfork
  // fails, or nothing to run: empty program and no arguments): state
  // StartFailed; false with noThrow, else PosixError (EINVAL when there is
  // nothing to run).
  bool Start(const WideString& program, const Vector<WideString>& arguments, bool noThrow);

  // Waits for the child: timeoutMs < 0 without limit, otherwise polls every
  // 100 ms (timeoutMs 0: one poll). True when the child has ended (ExitCode()
  // is then 0..255 for a normal exit, minus the signal number for a child
  // ended by a signal) or when there is nothing to wait for (NotStarted,
  // StartFailed, or already Exited: no system call).
  // Time-out: with killOnTimeout the child gets SIGKILL and is collected, the
  // state becomes Exited and ExitCode() stays -1; without it the child keeps
  // running (state Running). Then false with noThrow, else
  // exception::Timeout.
  // Failures: waitpid fails: false with noThrow, else PosixError; KillProcess
  // fails (other than ESRCH): PosixError in both cases.
  bool Wait(int32_t timeoutMs, bool killOnTimeout, bool noThrow);

  // Calls OnReset, then state NotStarted, exit code -1, pid -1. A running
  // child is left alone.
  virtual void Reset();

  pid_t Pid() const { return pid_; }
  int32_t GetState() const { return state_; }
  // -1 until the end is known.
  int32_t ExitCode() const { return exitCode_; }
  int32_t GetSpawnMode() const { return spawnMode_; }

 protected:
  // Runs in the child before exec, in SpawnFork mode only.
  virtual void PrepareChild() {}
  // Runs at the start of Reset, with the lock held.
  virtual void OnReset() {}

 private:
  pid_t pid_;
  int32_t state_;
  int32_t exitCode_;
  int32_t spawnMode_;
  std::unique_ptr<Mutex> lock_;
};

}  // namespace zorv::qor::osdep
