#include "zorv/qor/osdep/RealTimeKernel.h"

#include <fcntl.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>

#include "zorv/qor/osdep/SpinLock.h"
#include "zorv/qor/osdep/SystemRoot.h"

namespace zorv::qor::osdep {
namespace {

SpinLock gRealTimeLock;
std::atomic<bool> gRealTimeComputed{false};
bool gRealTimeValue = false;

bool ReadRealTimeFlag() {
  const std::string path = RealTimeFlagPath();
  int fd;
  do fd = open(path.c_str(), O_RDONLY | O_CLOEXEC);
  while (fd < 0 && errno == EINTR);
  if (fd < 0) return false;
  char byte = 0;
  const ssize_t got = read(fd, &byte, 1);
  close(fd);
  return got == 1 && byte == '1';
}

}  // namespace

bool IsRealTimeKernel() {
  if (gRealTimeComputed.load(std::memory_order_acquire)) return gRealTimeValue;
  gRealTimeLock.Lock();
  if (!gRealTimeComputed.load(std::memory_order_relaxed)) {
    gRealTimeValue = ReadRealTimeFlag();
    gRealTimeComputed.store(true, std::memory_order_release);
  }
  gRealTimeLock.Unlock();
  return gRealTimeValue;
}

}  // namespace zorv::qor::osdep
