#include "clients/wsadmin/LocalFiles.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>

#include "clients/wsadmin/Failure.h"

namespace wsadmin {

std::vector<std::uint8_t> ReadWholeFile(const std::string& path) {
  std::vector<std::uint8_t> out;
  const int fd = path == "-" ? STDIN_FILENO : ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) ZORV_THROW(Local("cannot open " + path + ": " + std::strerror(errno)));
  std::uint8_t buffer[65536];
  for (;;) {
    const ssize_t n = ::read(fd, buffer, sizeof buffer);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) {
      const int e = errno;
      if (fd != STDIN_FILENO) ::close(fd);
      ZORV_THROW(Local("cannot read " + path + ": " + std::strerror(e)));
    }
    if (n == 0) break;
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
  const std::size_t slash = path.rfind('/');
  const std::string dir = slash == std::string::npos ? "." : path.substr(0, slash + 1);
  std::string temp =
      (slash == std::string::npos ? std::string() : path.substr(0, slash + 1)) + ".wsadmin-XXXXXX";
  const int fd = ::mkstemp(&temp[0]);
  if (fd < 0) ZORV_THROW(Refused("cannot write into " + dir + ": " + std::strerror(errno)));
  auto fail = [&](const std::string& what) {
    const int e = errno;
    ::close(fd);
    ::unlink(temp.c_str());
    return Refused("cannot write " + path + ": " + what + std::strerror(e));
  };
  if (::fchmod(fd, mode) != 0) ZORV_THROW(fail(""));
  std::size_t done = 0;
  while (done < size) {
    const ssize_t n = ::write(fd, data + done, size - done);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) ZORV_THROW(fail(""));
    done += static_cast<std::size_t>(n);
  }
  if (::fsync(fd) != 0) ZORV_THROW(fail(""));
  if (::close(fd) != 0) {
    const int e = errno;
    ::unlink(temp.c_str());
    ZORV_THROW(Refused("cannot write " + path + ": " + std::strerror(e)));
  }
  if (::rename(temp.c_str(), path.c_str()) != 0) {
    const int e = errno;
    ::unlink(temp.c_str());
    ZORV_THROW(Refused("cannot write " + path + ": " + std::strerror(e)));
  }
}

}  // namespace wsadmin
