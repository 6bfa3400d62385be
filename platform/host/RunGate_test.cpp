#include "platform/host/RunGate.h"

#include <atomic>
#include <chrono>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

namespace ws::platform::runtime {
namespace {

// Request threads enter and leave in a loop while the control thread closes
// the gate again and again; while it is closed, nobody may be inside.
TEST(RunGate, NobodyInsideWhileClosed) {
  RunGate gate;
  std::atomic<int> inside{0};
  std::atomic<bool> violated{false};
  std::atomic<bool> stop{false};
  std::atomic<long> entries{0};
  std::vector<std::thread> threads;
  for (int t = 0; t < 4; ++t) {
    threads.emplace_back([&] {
      while (!stop.load()) {
        RunGateScope scope(gate);
        ++inside;
        ++entries;
        std::this_thread::yield();
        --inside;
      }
    });
  }
  for (int round = 0; round < 50; ++round) {
    {
      RunGateClosed closed(gate);
      if (inside.load() != 0) violated = true;
      std::this_thread::sleep_for(std::chrono::microseconds(200));
      if (inside.load() != 0) violated = true;
    }
    std::this_thread::sleep_for(std::chrono::microseconds(200));
  }
  stop = true;
  for (std::thread& t : threads) t.join();
  EXPECT_FALSE(violated.load());
  EXPECT_GT(entries.load(), 0);
}

TEST(RunGate, CloseWaitsForTheThreadInside) {
  RunGate gate;
  std::atomic<bool> left{false};
  std::atomic<bool> entered{false};
  std::thread worker([&] {
    RunGateScope scope(gate);
    entered = true;
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    left = true;
  });
  while (!entered.load()) std::this_thread::yield();
  {
    RunGateClosed closed(gate);
    EXPECT_TRUE(left.load());
  }
  worker.join();
}

}  // namespace
}  // namespace ws::platform::runtime
