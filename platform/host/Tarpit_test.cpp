/*
 * Checks that a due item comes out while a later one stays held, and that ReleaseAll and
 * destruction give out the rest. Deadlines lie either at the present or an hour ahead, so no
 * result hangs on short delays: an item due in an hour that comes out at all was released early.
 */
#include "platform/host/Tarpit.h"

#include <condition_variable>
#include <mutex>
#include <vector>

#include <gtest/gtest.h>

namespace ws::platform::runtime {
namespace {

using std::chrono::hours;

// Records what the tarpit releases; Await blocks until n items are out.
class Released {
 public:
  void operator()(void* item) {
    std::lock_guard<std::mutex> lock(mutex_);
    items_.push_back(item);
    changed_.notify_all();
  }
  std::vector<void*> Await(std::size_t n) {
    std::unique_lock<std::mutex> lock(mutex_);
    changed_.wait(lock, [&] { return items_.size() >= n; });
    return items_;
  }

 private:
  std::mutex mutex_;
  std::condition_variable changed_;
  std::vector<void*> items_;
};

// Only the addresses matter; they tell the items apart.
int a, b, c;

TEST(Tarpit, ReleasesDueItemsAndKeepsTheOthers) {
  Released released;
  Tarpit tarpit([&](void* item) { released(item); });
  const Tarpit::Clock::time_point now = Tarpit::Clock::now();
  tarpit.Hold(&a, now + hours(1));
  tarpit.Hold(&b, now);
  EXPECT_EQ(released.Await(1), std::vector<void*>{&b});
  // The thread erases an item from the map before releasing it, so once b has been seen only a is
  // counted.
  EXPECT_EQ(tarpit.Held(), 1u);

  tarpit.ReleaseAll();
  EXPECT_EQ(released.Await(2), (std::vector<void*>{&b, &a})) << "released before it returns";
  EXPECT_EQ(tarpit.Held(), 0u);
  tarpit.Hold(&c, now + hours(1));
  EXPECT_EQ(released.Await(3), (std::vector<void*>{&b, &a, &c})) << "after ReleaseAll: at once";
}

TEST(Tarpit, DestructionReleasesWhatIsHeld) {
  Released released;
  {
    Tarpit tarpit([&](void* item) { released(item); });
    tarpit.Hold(&a, Tarpit::Clock::now() + hours(1));
  }
  EXPECT_EQ(released.Await(1), std::vector<void*>{&a});
}

}  // namespace
}  // namespace ws::platform::runtime
