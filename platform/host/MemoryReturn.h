// Gives the memory of closed connections back to the system. Each
// connection's buffers come from the C library's heap, which keeps what is
// freed for reuse; after a crowd of connections has gone, the host would
// stay at its peak size. When the open connections fall to half of the most
// seen since the last return (and that was at least kMinPeak), the free
// heap is handed back (malloc_trim). Halving bounds the returns to a few per
// crowd, and steady traffic, which never halves, costs nothing.
// Thread safety: every member may be called from several threads at once.
#pragma once

#include <cstdint>
#include <functional>
#include <mutex>

namespace ws::platform::runtime {

class MemoryReturn {
 public:
  // Fewer connections than this at the peak hold too little to return.
  static constexpr std::int64_t kMinPeak = 64;

  // trim: what hands the free heap back; malloc_trim(0) when not given.
  explicit MemoryReturn(std::function<void()> trim = {});

  // A connection opened or closed; open: the connections open after it.
  void Opened(std::int64_t open);
  void Closed(std::int64_t open);

 private:
  std::function<void()> trim_;
  std::mutex mutex_;
  std::int64_t peak_ = 0;
};

}  // namespace ws::platform::runtime
