// SpinLock: a word-sized lock for one-time initialisation of static data.
// A waiting thread backs off with sleeps of 0, 1, 2, ... and then 100 ms, so
// it does not burn the processor. The word is zero when free, so a SpinLock
// with static storage needs no constructor to run.
// Thread safety: Lock and Unlock may be called from any thread.
#pragma once

#include <atomic>
#include <cstdint>

namespace zorv::qor::osdep {

class SpinLock {
 public:
  constexpr SpinLock() : word_(0) {}
  SpinLock(const SpinLock&) = delete;
  SpinLock& operator=(const SpinLock&) = delete;

  // Blocks until the calling thread holds the lock. Not recursive: a holder
  // that locks again waits for ever.
  void Lock();
  // Takes the lock without waiting; true when it is now held.
  bool TryLock();
  // Releases the lock.
  void Unlock();

 private:
  std::atomic<uint64_t> word_;
};

}  // namespace zorv::qor::osdep
