#include "platform/host/RunGate.h"

#include <chrono>
#include <thread>

namespace ws::platform::runtime {
namespace {

std::atomic<int> nextLane{0};

int ThisThreadsLane(int lanes) {
  thread_local int lane = nextLane.fetch_add(1, std::memory_order_relaxed) % lanes;
  return lane;
}

void Pause() { std::this_thread::sleep_for(std::chrono::milliseconds(1)); }

}  // namespace

int RunGate::Enter() {
  const int lane = ThisThreadsLane(kLanes);
  for (;;) {
    // Announce first, then look: Close stores closed_ first, then looks at
    // the lanes, so one of the two always sees the other (sequential
    // consistency of both pairs).
    lanes_[lane].inside.fetch_add(1);
    if (!closed_.load()) return lane;
    lanes_[lane].inside.fetch_sub(1);
    while (closed_.load()) Pause();
  }
}

void RunGate::Leave(int token) { lanes_[token].inside.fetch_sub(1); }

void RunGate::Close() {
  closer_.lock();
  closed_.store(true);
  for (Lane& lane : lanes_) {
    while (lane.inside.load() != 0) Pause();
  }
}

void RunGate::Open() {
  closed_.store(false);
  closer_.unlock();
}

}  // namespace ws::platform::runtime
