/*
 * Keeps the waiting items in a multimap ordered by release time, from which one thread, started by
 * the first Hold, takes those that are due. One mutex guards the map and the flags, and one
 * condition variable signals a new item, the end of a release batch and the stop. The release
 * function is called with the mutex dropped.
 */
#include "platform/host/Tarpit.h"

#include <utility>
#include <vector>

namespace ws::platform::runtime {

Tarpit::Tarpit(std::function<void(void*)> release) : release_(std::move(release)) {}

Tarpit::~Tarpit() {
  ReleaseAll();
  {
    std::lock_guard<std::mutex> lock(mutex_);
    // Set under the mutex so that the thread cannot check the flag, miss the notification and then
    // sleep for good.
    stopping_ = true;
  }
  changed_.notify_all();
  if (thread_.joinable()) thread_.join();
}

void Tarpit::Hold(void* item, Clock::time_point until) {
  {
    std::lock_guard<std::mutex> lock(mutex_);
    if (open_) {
      held_.emplace(until, item);
      if (!thread_.joinable()) thread_ = std::thread([this] { Loop(); });
      changed_.notify_all();
      return;
    }
  }
  release_(item);
}

void Tarpit::ReleaseAll() {
  std::multimap<Clock::time_point, void*> all;
  {
    std::unique_lock<std::mutex> lock(mutex_);
    open_ = false;
    all.swap(held_);
    // Items the thread has taken out are released before this returns too.
    changed_.wait(lock, [&] { return !releasing_; });
  }
  for (const auto& [until, item] : all) release_(item);
}

std::size_t Tarpit::Held() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return held_.size();
}

void Tarpit::Loop() {
  std::unique_lock<std::mutex> lock(mutex_);
  while (!stopping_) {
    if (held_.empty()) {
      changed_.wait(lock);
      continue;
    }
    // A copy, because the wait drops the lock and ReleaseAll may empty the map meanwhile.
    const Clock::time_point next = held_.begin()->first;
    if (Clock::now() < next) {
      changed_.wait_until(lock, next);
      continue;
    }
    std::vector<void*> due;
    const Clock::time_point now = Clock::now();
    while (!held_.empty() && held_.begin()->first <= now) {
      due.push_back(held_.begin()->second);
      held_.erase(held_.begin());
    }
    releasing_ = true;
    lock.unlock();
    for (void* item : due) release_(item);
    lock.lock();
    releasing_ = false;
    changed_.notify_all();
  }
}

}  // namespace ws::platform::runtime
