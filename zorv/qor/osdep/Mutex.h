// Mutex: a recursive mutex for the threads of one process that knows which
// thread holds it and how often. On a real-time kernel it uses priority
// inheritance, so a high-priority thread never waits behind a low-priority
// holder. A Mutex is owned by whoever created it and is not copyable.
// Thread safety: Lock, TryLock and Unlock may be called from any thread.
#pragma once

#include <pthread.h>

#include <atomic>
#include <cstdint>

namespace zorv::qor::osdep {

class Mutex {
 public:
  // Creates a free mutex (owner 0, depth 0). The protocol is
  // PTHREAD_PRIO_INHERIT when IsRealTimeKernel() is true, the default one
  // otherwise.
  Mutex();
  // The mutex must be free when it is destroyed.
  ~Mutex();
  Mutex(const Mutex&) = delete;
  Mutex& operator=(const Mutex&) = delete;

  // Blocks until the calling thread holds the mutex; a thread that already
  // holds it takes it once more (depth + 1).
  void Lock();
  // Takes the mutex when that is possible without waiting and returns true;
  // returns false when another thread holds it.
  bool TryLock();
  // Releases one Lock or successful TryLock of the calling thread. A call by
  // a thread that does not hold the mutex is ignored.
  void Unlock();

  // The holding thread, or 0 when the mutex is free.
  pthread_t Owner() const { return owner_.load(std::memory_order_relaxed); }
  // How many times the holder holds it; only meaningful for the holder.
  int32_t Depth() const { return depth_; }
  // True when the calling thread holds the mutex.
  bool IsHeldByCurrentThread() const;

 private:
  std::atomic<pthread_t> owner_;
  pthread_mutex_t mutex_;
  int32_t depth_;
};

// Scope guard: Lock on construction, Unlock on every way out.
class MutexLock {
 public:
  explicit MutexLock(Mutex& mutex) : mutex_(mutex) { mutex_.Lock(); }
  ~MutexLock() { mutex_.Unlock(); }
  MutexLock(const MutexLock&) = delete;
  MutexLock& operator=(const MutexLock&) = delete;

 private:
  Mutex& mutex_;
};

}  // namespace zorv::qor::osdep
