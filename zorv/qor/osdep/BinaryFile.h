// BinaryFile: owns one file descriptor (-1 while closed) and closes it when
// destroyed; not copyable. CloseDescriptor closes any descriptor, flushing it
// to the device first on a real-time kernel when it is open for writing.
// Thread safety: one BinaryFile belongs to one thread at a time;
// CloseDescriptor may be called from any thread.
#pragma once

#include <cstdint>

#include "zorv/qor/StringBase.h"

namespace zorv::qor::osdep {

class BinaryFile {
 public:
  // Open-mode flags; the open(2) flags are the OR of the mapped values.
  enum Mode : int {
    ModeRead = 1,       // O_RDONLY
    ModeWrite = 2,      // O_WRONLY
    ModeReadWrite = 4,  // O_RDWR
    ModeTruncate = 8,   // O_TRUNC
    ModeCreate = 16,    // O_CREAT, permission bits 0600 minus the umask
    ModeNoFollow = 32,  // O_NOFOLLOW: a symbolic link at path fails with ELOOP
    ModeNoBlock = 64,   // O_NONBLOCK: a FIFO or device opens without waiting
  };

  // A closed object.
  BinaryFile() = default;
  // Opens path with mode. When that fails: with noThrow false PosixError is
  // raised for the errno of open(2); with noThrow true the object stays
  // closed (Descriptor() is -1).
  BinaryFile(const WideString& path, int mode, bool noThrow);
  BinaryFile(const NarrowString& path, int mode, bool noThrow);
  // Closes the descriptor (Close).
  ~BinaryFile();
  BinaryFile(const BinaryFile&) = delete;
  BinaryFile& operator=(const BinaryFile&) = delete;

  // Opens path with mode: 0 on success, -1 with errno set on failure. On an
  // object that is already open: errno EINVAL, -1, the open descriptor stays.
  int Open(const WideString& path, int mode);
  int Open(const NarrowString& path, int mode);

  // One read(2) / write(2) call and its result (short transfers are returned
  // as they are; -1 with errno on failure). On a closed object -1 without
  // touching errno.
  int64_t Read(void* buffer, uint32_t count);
  int64_t Write(const void* buffer, uint32_t count);

  // Closes through CloseDescriptor and sets the descriptor to -1 whatever
  // the result. Closing a closed object does nothing.
  void Close();

  int Descriptor() const { return fd_; }
  bool IsOpen() const { return fd_ != -1; }

 private:
  int fd_ = -1;
};

// Closes fd and returns the result of close(2) (0, or -1 with errno). When
// IsRealTimeKernel() is true and fd is open for writing (or its access mode
// cannot be read), fsync(2) runs first; when that flush fails the result is
// -1 with errno from fsync, and the descriptor is closed all the same, so the
// caller can always forget it.
int CloseDescriptor(int fd);

}  // namespace zorv::qor::osdep
