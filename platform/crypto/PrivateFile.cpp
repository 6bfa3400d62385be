#include "platform/crypto/PrivateFile.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <system_error>
#include <vector>

#include "ini/IniTemporaryName.h"

namespace zorv::platform::crypto {

namespace {

[[noreturn]] void ThrowErrno(int error, const std::string& what) {
  throw std::system_error(error, std::generic_category(), what);
}

}  // namespace

Descriptor::~Descriptor() {
  if (fd_ >= 0) ::close(fd_);
}

int Descriptor::Close() {
  const int fd = fd_;
  fd_ = -1;
  return ::close(fd);
}

TemporaryFile::~TemporaryFile() {
  if (!path_.empty()) ::unlink(path_.c_str());
}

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
      ThrowErrno(errno, "cannot read " + what);
    }
    if (n == 0) break;
    got += static_cast<std::size_t>(n);
  }
  return got;
}

std::string WriteTemporaryBeside(const std::string& path, const void* bytes, std::size_t size,
                                 mode_t mode) {
  const std::string pattern = zorv::ini::TemporaryTemplateBeside(path);
  std::vector<char> name(pattern.begin(), pattern.end());
  name.push_back('\0');
  const int fd = ::mkostemp(name.data(), O_CLOEXEC);
  if (fd < 0) ThrowErrno(errno, "cannot create a temporary file beside " + path);
  TemporaryFile temporary(name.data());
  Descriptor file(fd);

  const auto* data = static_cast<const unsigned char*>(bytes);
  std::size_t done = 0;
  while (done < size) {
    const ssize_t n = ::write(file.get(), data + done, size - done);
    if (n < 0) {
      if (errno == EINTR) continue;
      ThrowErrno(errno, "cannot write " + path);
    }
    done += static_cast<std::size_t>(n);
  }
  if (::fchmod(file.get(), mode) != 0) ThrowErrno(errno, "cannot set the mode of " + path);
  if (::fsync(file.get()) != 0 || file.Close() != 0) ThrowErrno(errno, "cannot write " + path);
  std::string result = temporary.path();
  temporary.Keep();
  return result;
}

}  // namespace zorv::platform::crypto
