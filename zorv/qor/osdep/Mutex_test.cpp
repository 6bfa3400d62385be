/*
 * Tests recursion, ownership and mutual exclusion of Mutex. Whether the mutex is really free is
 * always asked from a second thread, because the holder's own TryLock would succeed recursively.
 */
#include "zorv/qor/osdep/Mutex.h"

#include <atomic>
#include <thread>

#include <gtest/gtest.h>

namespace zorv::qor::osdep {
namespace {

bool TryLockFromOtherThread(Mutex& mutex) {
  bool taken = false;
  std::thread other([&] {
    taken = mutex.TryLock();
    if (taken) mutex.Unlock();
  });
  // The join makes the other thread's write to taken visible before it is read here.
  other.join();
  return taken;
}

TEST(Mutex, RecursiveLockIsReleasedOnlyByTheLastUnlock) {
  Mutex mutex;
  mutex.Lock();
  mutex.Lock();
  EXPECT_EQ(mutex.Depth(), 2);
  mutex.Unlock();
  EXPECT_TRUE(mutex.IsHeldByCurrentThread());
  EXPECT_EQ(mutex.Depth(), 1);
  EXPECT_FALSE(TryLockFromOtherThread(mutex));
  mutex.Unlock();
  EXPECT_EQ(mutex.Owner(), pthread_t{0});
  EXPECT_EQ(mutex.Depth(), 0);
  EXPECT_TRUE(TryLockFromOtherThread(mutex));
}

TEST(Mutex, UnlockByAThreadThatDoesNotHoldItIsIgnored) {
  Mutex mutex;
  mutex.Lock();
  // The other thread's Unlock has to leave both the owner and the depth as they were.
  std::thread other([&] { mutex.Unlock(); });
  other.join();
  EXPECT_TRUE(mutex.IsHeldByCurrentThread());
  EXPECT_EQ(mutex.Depth(), 1);
  EXPECT_FALSE(TryLockFromOtherThread(mutex));
  mutex.Unlock();
  // Unlocking a free mutex is ignored as well.
  mutex.Unlock();
  // An ignored Unlock must not push the depth below zero.
  EXPECT_EQ(mutex.Depth(), 0);
  EXPECT_TRUE(TryLockFromOtherThread(mutex));
}

TEST(Mutex, TryLockIsRecursiveForTheHolder) {
  Mutex mutex;
  ASSERT_TRUE(mutex.TryLock());
  ASSERT_TRUE(mutex.TryLock());
  EXPECT_EQ(mutex.Depth(), 2);
  mutex.Unlock();
  mutex.Unlock();
  EXPECT_TRUE(TryLockFromOtherThread(mutex));
}

TEST(Mutex, GuardSerialisesThreads) {
  Mutex mutex;
  int counter = 0;  // deliberately not atomic: the mutex must protect it
  std::atomic<int> inside{0};
  std::atomic<bool> overlap{false};
  auto work = [&] {
    for (int i = 0; i < 2000; ++i) {
      MutexLock guard(mutex);
      // fetch_add returns the count before the increment, so anything but 0 means another thread
      // is inside the guarded block at the same time.
      if (inside.fetch_add(1) != 0) overlap = true;
      ++counter;
      inside.fetch_sub(1);
    }
  };
  std::thread a(work), b(work), c(work);
  a.join();
  b.join();
  c.join();
  EXPECT_FALSE(overlap.load());
  // Three threads add 2000 each; a lost update would leave less than 6000.
  EXPECT_EQ(counter, 6000);
  EXPECT_EQ(mutex.Owner(), pthread_t{0});
}

}  // namespace
}  // namespace zorv::qor::osdep
