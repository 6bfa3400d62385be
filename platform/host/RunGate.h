// The gate between request threads and the plug-ins' start-up and shut-down
// calls: any number of threads may be inside at once, and Close waits until
// none is, keeping newcomers out until Open. Built for the request path:
// entering and leaving touch only a per-thread cache line (no lock word that
// every request writes), closing is slow and rare. All members are thread
// safe; Close and Open come in pairs from one thread at a time.
#pragma once

#include <atomic>
#include <mutex>

namespace ws::platform::runtime {

class RunGate {
 public:
  // Waits while the gate is closed, then enters. Returns the token for Leave.
  int Enter();
  void Leave(int token);

  // Keeps new threads out and waits until every thread inside has left.
  void Close();
  // Lets threads in again.
  void Open();

 private:
  static constexpr int kLanes = 64;
  struct alignas(64) Lane {
    std::atomic<int> inside{0};
  };

  Lane lanes_[kLanes];
  alignas(64) std::atomic<bool> closed_{false};
  std::mutex closer_;
};

// Enter and Leave for one scope.
class RunGateScope {
 public:
  explicit RunGateScope(RunGate& gate) : gate_(gate), token_(gate.Enter()) {}
  ~RunGateScope() { gate_.Leave(token_); }
  RunGateScope(const RunGateScope&) = delete;
  RunGateScope& operator=(const RunGateScope&) = delete;

 private:
  RunGate& gate_;
  int token_;
};

// Close and Open for one scope.
class RunGateClosed {
 public:
  explicit RunGateClosed(RunGate& gate) : gate_(gate) { gate_.Close(); }
  ~RunGateClosed() { gate_.Open(); }
  RunGateClosed(const RunGateClosed&) = delete;
  RunGateClosed& operator=(const RunGateClosed&) = delete;

 private:
  RunGate& gate_;
};

}  // namespace ws::platform::runtime
