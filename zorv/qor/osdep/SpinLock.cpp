/*
 * Keeps the lock in bit 0 of one atomic word and polls it with growing sleeps.
 */
#include "zorv/qor/osdep/SpinLock.h"

#include "zorv/qor/osdep/Sleep.h"

namespace zorv::qor::osdep {

// Acquire pairs with the release in Unlock, so a new holder sees the previous holder's writes.
bool SpinLock::TryLock() { return (word_.fetch_or(1, std::memory_order_acquire) & 1) == 0; }

void SpinLock::Lock() {
  uint32_t backOffMs = 0;
  while (!TryLock()) {
    SleepMilliseconds(backOffMs);
    if (backOffMs < 100) ++backOffMs;
  }
}

void SpinLock::Unlock() {
  uint64_t expected = word_.load(std::memory_order_relaxed);
  while (!word_.compare_exchange_weak(expected, 0, std::memory_order_release,
                                      std::memory_order_relaxed)) {
  }
}

}  // namespace zorv::qor::osdep
