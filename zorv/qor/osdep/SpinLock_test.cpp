/*
 * Checks that a held SpinLock refuses a second TryLock, and that four threads taking it in turn
 * lose no update.
 */
#include "zorv/qor/osdep/SpinLock.h"

#include <thread>
#include <vector>

#include <gtest/gtest.h>

namespace zorv::qor::osdep {
namespace {

TEST(SpinLock, TryLockFailsWhileHeldAndSucceedsAfterUnlock) {
  SpinLock lock;
  ASSERT_TRUE(lock.TryLock());
  EXPECT_FALSE(lock.TryLock());
  lock.Unlock();
  EXPECT_TRUE(lock.TryLock());
  lock.Unlock();
}

TEST(SpinLock, ExcludesConcurrentHolders) {
  SpinLock lock;
  // Deliberately not atomic: only the lock keeps increments from overlapping, and the total must
  // be 4 * 5000.
  long counter = 0;
  std::vector<std::thread> threads;
  for (int t = 0; t < 4; ++t) {
    threads.emplace_back([&] {
      for (int i = 0; i < 5000; ++i) {
        lock.Lock();
        ++counter;
        lock.Unlock();
      }
    });
  }
  for (auto& thread : threads) thread.join();
  EXPECT_EQ(counter, 20000);
}

}  // namespace
}  // namespace zorv::qor::osdep
