#include "zorv/qor/osdep/BinaryFile.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>

#include "zorv/qor/Exception.h"
#include "zorv/qor/osdep/PosixError.h"
#include "zorv/qor/osdep/RealTimeKernel.h"

namespace zorv::qor::osdep {
namespace {

int OpenFlags(int mode) {
  int flags = 0;
  if (mode & BinaryFile::ModeRead) flags |= O_RDONLY;
  if (mode & BinaryFile::ModeWrite) flags |= O_WRONLY;
  if (mode & BinaryFile::ModeReadWrite) flags |= O_RDWR;
  if (mode & BinaryFile::ModeTruncate) flags |= O_TRUNC;
  if (mode & BinaryFile::ModeCreate) flags |= O_CREAT;
  if (mode & BinaryFile::ModeNoFollow) flags |= O_NOFOLLOW;
  if (mode & BinaryFile::ModeNoBlock) flags |= O_NONBLOCK;
  return flags;
}

bool IsOpenForWriting(int fd) {
  int flags;
  do flags = fcntl(fd, F_GETFL);
  while (flags == -1 && errno == EINTR);
  if (flags == -1) return true;
  const int access = flags & O_ACCMODE;
  return access == O_WRONLY || access == O_RDWR;
}

}  // namespace

BinaryFile::BinaryFile(const WideString& path, int mode, bool noThrow)
    : BinaryFile(NarrowString(path), mode, noThrow) {}

BinaryFile::BinaryFile(const NarrowString& path, int mode, bool noThrow) {
  if (Open(path, mode) != 0 && !noThrow) ZORV_THROW(PosixError());
}

BinaryFile::~BinaryFile() { Close(); }

int BinaryFile::Open(const WideString& path, int mode) {
  if (fd_ != -1) {
    errno = EINVAL;
    return -1;
  }
  return Open(NarrowString(path), mode);
}

int BinaryFile::Open(const NarrowString& path, int mode) {
  if (fd_ != -1) {
    errno = EINVAL;
    return -1;
  }
  const int flags = OpenFlags(mode);
  int fd;
  do fd = (mode & ModeCreate) ? open(path.CStr(), flags, 0600) : open(path.CStr(), flags);
  while (fd == -1 && errno == EINTR);
  if (fd == -1) return -1;
  fd_ = fd;
  return 0;
}

int64_t BinaryFile::Read(void* buffer, uint32_t count) {
  if (fd_ == -1) return -1;
  return read(fd_, buffer, count);
}

int64_t BinaryFile::Write(const void* buffer, uint32_t count) {
  if (fd_ == -1) return -1;
  return write(fd_, buffer, count);
}

void BinaryFile::Close() {
  if (fd_ == -1) return;
  CloseDescriptor(fd_);
  fd_ = -1;
}

int CloseDescriptor(int fd) {
  int flushError = 0;
  if (IsRealTimeKernel() && IsOpenForWriting(fd)) {
    int result;
    do result = fsync(fd);
    while (result != 0 && errno == EINTR);
    if (result != 0) flushError = errno;
  }
  // close(2) is not repeated on EINTR: on Linux the descriptor is released
  // even then, and a second close could hit a descriptor another thread just
  // opened.
  int result = close(fd);
  if (result != 0 && errno == EINTR) result = 0;
  if (flushError != 0) {
    errno = flushError;
    return -1;
  }
  return result;
}

}  // namespace zorv::qor::osdep
