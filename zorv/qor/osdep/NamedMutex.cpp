#include "zorv/qor/osdep/NamedMutex.h"

#include <pthread.h>
#include <sys/file.h>

#include <cerrno>
#include <cstdint>
#include <map>

#include "zorv/qor/Exception.h"
#include "zorv/qor/osdep/BinaryFile.h"
#include "zorv/qor/osdep/CreateSharedUnixFile.h"
#include "zorv/qor/osdep/Mutex.h"
#include "zorv/qor/osdep/RefCountedThreadSafePolicy.h"
#include "zorv/qor/osdep/WellKnownDirectories.h"

namespace zorv::qor::osdep {

namespace {

struct LessNoCase {
  bool operator()(const WideString& a, const WideString& b) const { return a.LessNoCase(b); }
};

struct Entry {
  int64_t openCount = 0;
  int64_t lockCount = 0;
  std::unique_ptr<Mutex> localMutex;
};

int FlockRetry(int fd, int operation) {
  int result;
  do result = flock(fd, operation);
  while (result != 0 && errno == EINTR);
  return result;
}

}  // namespace

// The process-wide registry of names. One exists per process; the
// process-wide holder keeps one reference and every open NamedMutex another.
class MutexGlobalStatics : public RefCountedThreadSafePolicy {
 public:
  Mutex registryLock;
  std::map<WideString, Entry, LessNoCase> entries;
};

namespace {

MutexGlobalStatics* gRegistry = nullptr;
pthread_once_t gRegistryOnce = PTHREAD_ONCE_INIT;

// Drops the process-wide reference at exit; open NamedMutex objects keep
// the registry alive until they are closed.
struct RegistryHolder {
  ~RegistryHolder() { ReleaseReference(gRegistry); }
} gRegistryHolder;

void CreateRegistry() {
  gRegistry = new MutexGlobalStatics();
  AddReference(gRegistry);
}

Mutex* LocalMutexOf(MutexGlobalStatics* registry, const WideString& name) {
  MutexLock guard(registry->registryLock);
  return registry->entries[name].localMutex.get();
}

}  // namespace

NamedMutex::NamedMutex(const WideString& name)
    : fd_(-1), name_(name), registry_(nullptr), registered_(false), holds_(0) {}

std::unique_ptr<NamedMutex> NamedMutex::Open(const WideString& name) {
  // A '/' would reach outside the lock directory.
  if (name.Find(L'/') != NoPosition) ZORV_THROW(exception::InvalidArgument());
  std::unique_ptr<NamedMutex> mutex(new NamedMutex(name));
  pthread_once(&gRegistryOnce, CreateRegistry);
  AddReference(gRegistry);
  mutex->registry_ = gRegistry;

  // On an exception below the destructor closes what was opened.
  const NarrowString path = GetSharedTempFilePath(WideString(L"mutex"), name);
  mutex->fd_ = CreateSharedUnixFile(path);

  MutexLock guard(mutex->registry_->registryLock);
  Entry& entry = mutex->registry_->entries[name];
  // The count moves only once the entry has its mutex, so a failure here
  // leaves no entry that claims to be open without one.
  if (entry.openCount == 0) entry.localMutex.reset(new Mutex());
  ++entry.openCount;
  mutex->registered_ = true;
  return mutex;
}

NamedMutex::~NamedMutex() {
  // Holds still taken through this object end with it; otherwise the local
  // mutex would stay taken and shut the other threads out of the name.
  // A thread that is not their holder cannot release them.
  while (registered_ && holds_ > 0) {
    const int64_t before = holds_;
    Unlock();
    if (holds_ == before) break;
  }
  if (registered_) {
    MutexLock guard(registry_->registryLock);
    auto found = registry_->entries.find(name_);
    if (found != registry_->entries.end() && found->second.openCount-- == 1) {
      // The last object of the name goes: holds this thread still has on
      // the local mutex end with it, so it is never destroyed while locked.
      Mutex& local = *found->second.localMutex;
      while (local.IsHeldByCurrentThread()) local.Unlock();
      registry_->entries.erase(found);
    }
  }
  if (fd_ != -1) CloseDescriptor(fd_);
  ReleaseReference(registry_);
}

bool NamedMutex::TryLock() {
  Mutex* local = LocalMutexOf(registry_, name_);
  if (!local->TryLock()) return false;
  if (FlockRetry(fd_, LOCK_EX | LOCK_NB) != 0) {
    local->Unlock();
    return false;
  }
  MutexLock guard(registry_->registryLock);
  ++registry_->entries[name_].lockCount;
  ++holds_;
  return true;
}

void NamedMutex::Unlock() {
  Mutex* local = LocalMutexOf(registry_, name_);
  // A thread that does not hold the name, or an object through which it was
  // not taken, must not drop the holder's lock.
  if (holds_ == 0 || !local->IsHeldByCurrentThread()) return;
  --holds_;
  int64_t before;
  {
    MutexLock guard(registry_->registryLock);
    before = registry_->entries[name_].lockCount--;
  }
  if (before == 1) FlockRetry(fd_, LOCK_UN);
  local->Unlock();
}

bool NamedMutex::IsHeldByAnyone() const {
  {
    // A holder in this process, also one through a name in other letter
    // case (which locks another file).
    MutexLock guard(registry_->registryLock);
    auto found = registry_->entries.find(name_);
    if (found != registry_->entries.end() && found->second.lockCount > 0) return true;
  }
  // The local mutex is left alone: taking it would make probes of other
  // threads see this one as a holder. Every probe takes the file lock
  // shared, which only an exclusive holder refuses.
  if (FlockRetry(fd_, LOCK_SH | LOCK_NB) != 0) return true;
  FlockRetry(fd_, LOCK_UN);
  return false;
}

bool IsNamedMutexHeld(const WideString& name) { return NamedMutex::Open(name)->IsHeldByAnyone(); }

}  // namespace zorv::qor::osdep
