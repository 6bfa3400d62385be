#include "platform/host/MemoryReturn.h"

#include <malloc.h>

#include <utility>

namespace ws::platform::runtime {

MemoryReturn::MemoryReturn(std::function<void()> trim) : trim_(std::move(trim)) {
  if (!trim_) trim_ = [] { malloc_trim(0); };
}

void MemoryReturn::Opened(std::int64_t open) {
  std::lock_guard<std::mutex> lock(mutex_);
  if (open > peak_) peak_ = open;
}

void MemoryReturn::Closed(std::int64_t open) {
  {
    std::lock_guard<std::mutex> lock(mutex_);
    if (peak_ < kMinPeak || open > peak_ / 2) return;
    peak_ = open;
  }
  trim_();
}

}  // namespace ws::platform::runtime
