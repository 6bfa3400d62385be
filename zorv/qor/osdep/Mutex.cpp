/*
 * Wraps a recursive pthread mutex and keeps the owner and depth beside it. Lock and TryLock update
 * both after taking the pthread mutex, and Unlock updates them before giving it back, so the mutex
 * itself guards depth_.
 */
#include "zorv/qor/osdep/Mutex.h"

#include <cerrno>

#include "zorv/qor/osdep/RealTimeKernel.h"

namespace zorv::qor::osdep {

Mutex::Mutex() : owner_(0), depth_(0) {
  pthread_mutexattr_t attributes;
  pthread_mutexattr_init(&attributes);
  pthread_mutexattr_settype(&attributes, PTHREAD_MUTEX_RECURSIVE);
  if (IsRealTimeKernel()) pthread_mutexattr_setprotocol(&attributes, PTHREAD_PRIO_INHERIT);
  pthread_mutex_init(&mutex_, &attributes);
  pthread_mutexattr_destroy(&attributes);
}

Mutex::~Mutex() { pthread_mutex_destroy(&mutex_); }

void Mutex::Lock() {
  pthread_mutex_lock(&mutex_);
  owner_.store(pthread_self(), std::memory_order_relaxed);
  ++depth_;
}

bool Mutex::TryLock() {
  const int result = pthread_mutex_trylock(&mutex_);
  if (result == EBUSY || result == EINVAL) return false;
  owner_.store(pthread_self(), std::memory_order_relaxed);
  ++depth_;
  return true;
}

void Mutex::Unlock() {
  if (!IsHeldByCurrentThread()) return;
  if (depth_ > 0) --depth_;
  // Cleared while the mutex is still held; after the release this store could wipe out the id of
  // the next owner.
  if (depth_ == 0) owner_.store(0, std::memory_order_relaxed);
  pthread_mutex_unlock(&mutex_);
}

bool Mutex::IsHeldByCurrentThread() const {
  // Relaxed order is enough: a thread looks only for its own id, which it stored itself.
  const pthread_t owner = owner_.load(std::memory_order_relaxed);
  return owner != 0 && pthread_equal(owner, pthread_self());
}

}  // namespace zorv::qor::osdep
