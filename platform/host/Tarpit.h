// Holds items (wshost: connections whose answer is held back) until a
// moment of their own and then hands each to a release function, on a
// thread of its own that starts with the first item. Used to slow a client
// that has used up its password-failure budget: its connection waits
// without costing a request thread, so a flood of guesses cannot crowd out
// other clients. Thread safety: every member may be called from several
// threads at once; release runs on the tarpit's thread (or in ReleaseAll's
// caller), never under the tarpit's lock.
#pragma once

#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <functional>
#include <map>
#include <mutex>
#include <thread>

namespace ws::platform::runtime {

class Tarpit {
 public:
  using Clock = std::chrono::steady_clock;

  explicit Tarpit(std::function<void(void*)> release);
  // Releases whatever is still held.
  ~Tarpit();
  Tarpit(const Tarpit&) = delete;
  Tarpit& operator=(const Tarpit&) = delete;

  // Releases item at until (at once when that has passed, or after
  // ReleaseAll).
  void Hold(void* item, Clock::time_point until);

  // Releases everything held, before returning, and from now on every item
  // at once.
  void ReleaseAll();

  // Items held now.
  std::size_t Held() const;

 private:
  void Loop();

  const std::function<void(void*)> release_;
  mutable std::mutex mutex_;
  std::condition_variable changed_;
  std::multimap<Clock::time_point, void*> held_;
  bool open_ = true;        // false after ReleaseAll
  bool releasing_ = false;  // the thread is releasing items it took out
  bool stopping_ = false;
  std::thread thread_;
};

}  // namespace ws::platform::runtime
