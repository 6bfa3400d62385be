#include "zorv/qor/osdep/FileLock.h"

#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

#include <cerrno>

#include "zorv/qor/osdep/PosixError.h"

namespace zorv::qor::osdep {
namespace {

int OpenRetrying(const char* path, int flags, int mode) {
  int fd;
  do fd = ::open(path, flags, mode);
  while (fd < 0 && errno == EINTR);
  return fd;
}

int FlockRetrying(int fd, int operation) {
  int result;
  do result = ::flock(fd, operation);
  while (result != 0 && errno == EINTR);
  return result;
}

}  // namespace

FileLock::FileLock(const std::string& path, int mode, Kind kind)
    : fd_(OpenRetrying(path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW, mode)) {
  if (fd_ < 0) ZORV_THROW(PosixError());
  if (FlockRetrying(fd_, kind == Kind::kShared ? LOCK_SH : LOCK_EX) != 0) {
    const int error = errno;
    ::close(fd_);
    ZORV_THROW(PosixError(error));
  }
}

std::unique_ptr<FileLock> FileLock::TryExisting(const std::string& path) {
  const int fd = OpenRetrying(path.c_str(), O_RDWR | O_CLOEXEC | O_NOFOLLOW, 0);
  if (fd < 0) return nullptr;
  if (FlockRetrying(fd, LOCK_EX | LOCK_NB) != 0) {
    ::close(fd);
    return nullptr;
  }
  return std::unique_ptr<FileLock>(new FileLock(fd));
}

std::unique_ptr<FileLock> FileLock::Adopt(int fd) {
  if (FlockRetrying(fd, LOCK_EX) != 0) {
    const int error = errno;
    ::close(fd);
    ZORV_THROW(PosixError(error));
  }
  return std::unique_ptr<FileLock>(new FileLock(fd));
}

FileLock::~FileLock() {
  // Closing the descriptor drops the lock; close is not retried on EINTR.
  ::close(fd_);
}

}  // namespace zorv::qor::osdep
