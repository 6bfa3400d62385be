#include "zorv/qor/osdep/RefCountedThreadSafePolicy.h"

#include <atomic>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "zorv/qor/osdep/Atomic.h"

namespace zorv::qor::osdep {
namespace {

class Counted : public RefCountedThreadSafePolicy {
 public:
  explicit Counted(std::atomic<int>& deaths) : deaths_(deaths) {}
  ~Counted() override { deaths_.fetch_add(1); }

 private:
  std::atomic<int>& deaths_;
};

TEST(Atomic, IncrementAndDecrementReturnTheNewValue) {
  volatile int32_t counter = 0;
  EXPECT_EQ(AtomicIncrement(counter), 1);
  EXPECT_EQ(AtomicIncrement(counter), 2);
  EXPECT_EQ(AtomicDecrement(counter), 1);
  EXPECT_EQ(AtomicDecrement(counter), 0);
  EXPECT_EQ(AtomicDecrement(counter), -1);
}

TEST(RefCountedThreadSafePolicy, ObjectDiesWhenTheLastReferenceGoes) {
  std::atomic<int> deaths{0};
  Counted* object = new Counted(deaths);
  EXPECT_EQ(object->ReferenceCount(), 0);
  AddReference(object);
  AddReference(object);
  ReleaseReference(object);
  EXPECT_EQ(deaths.load(), 0);
  EXPECT_EQ(object->ReferenceCount(), 1);
  ReleaseReference(object);
  EXPECT_EQ(deaths.load(), 1);
  ReleaseReference(nullptr);
}

TEST(RefCountedThreadSafePolicy, ConcurrentReleasesDeleteExactlyOnce) {
  for (int round = 0; round < 20; ++round) {
    std::atomic<int> deaths{0};
    Counted* object = new Counted(deaths);
    constexpr int kHolders = 8;
    for (int i = 0; i < kHolders; ++i) AddReference(object);
    std::atomic<bool> go{false};
    std::vector<std::thread> holders;
    for (int i = 0; i < kHolders; ++i) {
      holders.emplace_back([&] {
        while (!go.load()) {
        }
        ReleaseReference(object);
      });
    }
    go = true;
    for (auto& holder : holders) holder.join();
    ASSERT_EQ(deaths.load(), 1);
  }
}

}  // namespace
}  // namespace zorv::qor::osdep
