// NamedMutex: a mutex that every process on the machine reaches by name. It
// is an advisory lock (flock) on the lock file <shared temp dir>/mutex/<name>
// (see GetSharedTempFilePath; directories 0777, file 0666, the file stays
// empty and is never removed), plus a per-process registry that gives all
// holders of one name in this process a common recursive Mutex, since flock
// alone does not separate the threads of one process. Names that differ only
// in letter case share the registry entry (the lock files still differ).
// Thread safety: each NamedMutex object belongs to one thread at a time;
// different objects may be used from different threads. TryLock never
// blocks.
#pragma once

#include <cstdint>
#include <memory>

#include "zorv/qor/StringBase.h"

namespace zorv::qor::osdep {

class MutexGlobalStatics;

class NamedMutex {
 public:
  // Opens the lock file of name (creating directories and file as needed).
  // Failures: a name containing '/' raises exception::InvalidArgument; what
  // GetSharedTempFilePath and CreateSharedUnixFile raise (PosixError,
  // exception::AccessDenied, exception::ObjectAlreadyExists) passes through;
  // nothing is left open.
  static std::unique_ptr<NamedMutex> Open(const WideString& name);

  // Releases the holds still taken through this object (when the closing
  // thread is their holder), closes the lock file (which drops a file lock
  // still held through it) and leaves the registry. Destroying the object is
  // closing it.
  ~NamedMutex();
  NamedMutex(const NamedMutex&) = delete;
  NamedMutex& operator=(const NamedMutex&) = delete;

  // Takes the name without waiting: true when this thread now holds it.
  // False when another thread of this process holds the name (the file lock
  // is then not touched) or another process holds the file lock. Recursive:
  // a thread holding the name through this object may take it again and
  // must Unlock as often.
  bool TryLock();
  // Releases one successful TryLock of this object; the file lock is
  // dropped with the last one. A thread that does not hold the name, or an
  // object without an outstanding TryLock, changes nothing. flock failures
  // are not reported.
  void Unlock();

  const WideString& GetName() const { return name_; }

 private:
  explicit NamedMutex(const WideString& name);

  friend bool IsNamedMutexHeld(const WideString& name);
  // The probe of IsNamedMutexHeld through this object (which holds nothing).
  bool IsHeldByAnyone() const;

  int fd_;
  WideString name_;
  MutexGlobalStatics* registry_;
  bool registered_;
  int64_t holds_;  // successful TryLocks through this object not yet unlocked
};

// True when some other party (another process, or another thread of this
// process) holds name at this moment. Probes never see each other, in this
// process or another: a probe takes no local mutex and only a shared file
// lock for a moment, which an exclusive holder refuses and other probes do
// not. It never waits and never keeps the lock; a TryLock that meets a
// probe's shared lock fails as if the name were held. Raises what
// NamedMutex::Open raises.
bool IsNamedMutexHeld(const WideString& name);

}  // namespace zorv::qor::osdep
