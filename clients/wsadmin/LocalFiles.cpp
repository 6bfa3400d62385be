/*
 * Reads a whole file or standard input into memory and replaces files on disk. Reading goes in
 * chunks up to end of file rather than by a size asked for beforehand, so pipes work as well as
 * regular files. Both functions turn system errors into wsadmin's own failures with the path in
 * the message.
 */
#include "clients/wsadmin/LocalFiles.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <string_view>

#include "clients/wsadmin/Failure.h"
#include "zorv/qor/osdep/FileContents.h"
#include "zorv/qor/osdep/PosixError.h"

namespace wsadmin {

std::vector<std::uint8_t> ReadWholeFile(const std::string& path) {
  std::vector<std::uint8_t> out;
  const int fd = path == "-" ? STDIN_FILENO : ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) ZORV_THROW(Local("cannot open " + path + ": " + std::strerror(errno)));
  std::uint8_t buffer[65536];
  for (;;) {
    const ssize_t n = ::read(fd, buffer, sizeof buffer);
    // A signal that interrupts the read before any data arrived is no failure; the read is simply
    // repeated.
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) {
      // close may change errno, so the cause is kept before the descriptor is closed.
      const int e = errno;
      if (fd != STDIN_FILENO) ::close(fd);
      ZORV_THROW(Local("cannot read " + path + ": " + std::strerror(e)));
    }
    if (n == 0) break;
    // Tested before the chunk is appended, so out never grows past the bound. A file of exactly 64
    // MiB passes and one more byte is refused.
    if (out.size() + static_cast<std::size_t>(n) > kMaxInputFile) {
      if (fd != STDIN_FILENO) ::close(fd);
      ZORV_THROW(Local(path + " is larger than " + std::to_string(kMaxInputFile >> 20) + " MiB"));
    }
    out.insert(out.end(), buffer, buffer + n);
  }
  if (fd != STDIN_FILENO) ::close(fd);
  return out;
}

void WriteFileReplacing(const std::string& path, const std::uint8_t* data, std::size_t size,
                        mode_t mode) {
  try {
    zorv::qor::osdep::ReplaceFileContents(
        path, std::string_view(reinterpret_cast<const char*>(data), size), mode);
  } catch (const zorv::qor::osdep::PosixError& e) {
    ZORV_THROW(Refused("cannot write " + path + ": " + std::strerror(e.GetOSError())));
  }
}

}  // namespace wsadmin
