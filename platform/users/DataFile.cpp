#include "platform/users/DataFile.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <system_error>
#include <vector>

namespace zorv::platform::users {

namespace {

[[noreturn]] void ThrowErrno(int error, const std::string& what) {
  throw std::system_error(error, std::generic_category(), what);
}

class Descriptor {
 public:
  explicit Descriptor(int fd) : fd_(fd) {}
  ~Descriptor() {
    if (fd_ >= 0) ::close(fd_);
  }
  Descriptor(const Descriptor&) = delete;
  Descriptor& operator=(const Descriptor&) = delete;
  int get() const { return fd_; }
  int Close() {
    const int fd = fd_;
    fd_ = -1;
    return ::close(fd);
  }

 private:
  int fd_;
};

}  // namespace

std::optional<std::string> ReadDataFile(const std::string& path) {
  int fd;
  do {
    fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  } while (fd < 0 && errno == EINTR);
  if (fd < 0) {
    if (errno == ENOENT) return std::nullopt;
    ThrowErrno(errno, "cannot open " + path);
  }
  Descriptor file(fd);
  std::string content;
  char buffer[8192];
  for (;;) {
    const ssize_t n = ::read(file.get(), buffer, sizeof buffer);
    if (n < 0) {
      if (errno == EINTR) continue;
      ThrowErrno(errno, "cannot read " + path);
    }
    if (n == 0) break;
    content.append(buffer, static_cast<std::size_t>(n));
  }
  return content;
}

void ReplaceDataFile(const std::string& path, std::string_view bytes, mode_t mode) {
  const std::size_t slash = path.rfind('/');
  const std::string dir = slash == std::string::npos ? "." : path.substr(0, slash + 1);
  const std::string base = slash == std::string::npos ? path : path.substr(slash + 1);
  std::string tempName = (slash == std::string::npos ? "" : dir) + "." + base + ".XXXXXX";
  std::vector<char> name(tempName.begin(), tempName.end());
  name.push_back('\0');
  const int fd = ::mkostemp(name.data(), O_CLOEXEC);
  if (fd < 0) ThrowErrno(errno, "cannot create a temporary file beside " + path);
  tempName.assign(name.data());
  Descriptor file(fd);
  bool renamed = false;
  struct Cleanup {
    const std::string& name;
    const bool& renamed;
    ~Cleanup() {
      if (!renamed) ::unlink(name.c_str());
    }
  } cleanup{tempName, renamed};

  std::size_t done = 0;
  while (done < bytes.size()) {
    const ssize_t n = ::write(file.get(), bytes.data() + done, bytes.size() - done);
    if (n < 0) {
      if (errno == EINTR) continue;
      ThrowErrno(errno, "cannot write " + path);
    }
    done += static_cast<std::size_t>(n);
  }
  if (::fchmod(file.get(), mode) != 0) ThrowErrno(errno, "cannot set the mode of " + path);
  if (::fsync(file.get()) != 0) ThrowErrno(errno, "cannot write " + path);
  if (file.Close() != 0) ThrowErrno(errno, "cannot write " + path);
  if (::rename(tempName.c_str(), path.c_str()) != 0) ThrowErrno(errno, "cannot replace " + path);
  renamed = true;
}

}  // namespace zorv::platform::users
