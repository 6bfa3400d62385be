/*
 * Opens a file for reading and reads a bounded number of bytes from a descriptor, repeating calls
 * that a signal interrupts.
 */
#include "platform/crypto/PrivateFile.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "zorv/qor/osdep/PosixError.h"

namespace zorv::platform::crypto {

int OpenForReading(const std::string& path, bool noFollow) {
  int fd;
  do {
    fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | (noFollow ? O_NOFOLLOW : 0));
  } while (fd < 0 && errno == EINTR);
  return fd;
}

std::size_t ReadUpTo(int fd, void* out, std::size_t size, const std::string& what) {
  auto* bytes = static_cast<unsigned char*>(out);
  std::size_t got = 0;
  while (got < size) {
    const ssize_t n = ::read(fd, bytes + got, size - got);
    if (n < 0) {
      if (errno == EINTR) continue;
      // Saved first, because building the text below may change errno before the exception takes
      // it.
      const int error = errno;
      const std::string text = "cannot read " + what + ": " + std::strerror(error);
      ZORV_THROW(zorv::qor::osdep::PosixError(qor::NarrowString(text.c_str()), error));
    }
    // Zero means end of file, so a short file gives a smaller count and no error.
    if (n == 0) break;
    got += static_cast<std::size_t>(n);
  }
  return got;
}

}  // namespace zorv::platform::crypto
