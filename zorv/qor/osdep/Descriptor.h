// Descriptor: an open file descriptor owned by one object and closed when it
// goes (close is not retried on EINTR: on Linux the descriptor is gone
// either way). Belongs to one thread at a time.
#pragma once

#include <unistd.h>

namespace zorv::qor::osdep {

class Descriptor {
 public:
  explicit Descriptor(int fd = -1) : fd_(fd) {}
  Descriptor(const Descriptor&) = delete;
  Descriptor& operator=(const Descriptor&) = delete;
  ~Descriptor() {
    if (fd_ >= 0) ::close(fd_);
  }
  // The descriptor, -1 when none is held.
  int Get() const { return fd_; }
  // Hands the descriptor to the caller, who closes it.
  int Release() {
    const int fd = fd_;
    fd_ = -1;
    return fd;
  }

 private:
  int fd_;
};

}  // namespace zorv::qor::osdep
