// FileLock: an advisory lock (flock) on a lock file, exclusive or shared,
// held while the object lives. Each object opens the file anew, so two objects exclude each
// other whether they live in one process (any threads) or in two; the lock
// goes with the last descriptor, also when its process is killed. The lock
// file stays in place. Each object belongs to one thread at a time.
#pragma once

#include <memory>
#include <string>

namespace zorv::qor::osdep {

class FileLock {
 public:
  enum class Kind { kExclusive, kShared };

  // Opens (creating it with mode, never following a symbolic link) the file
  // at path and waits for its lock: exclusive, or shared with other shared
  // holders. Raises PosixError when the file cannot be opened or locked;
  // nothing stays open then.
  explicit FileLock(const std::string& path, int mode = 0600, Kind kind = Kind::kExclusive);

  // The lock of the existing file at path when no one holds it, or null
  // when the file is missing, cannot be opened or someone holds its lock.
  // Never waits.
  static std::unique_ptr<FileLock> TryExisting(const std::string& path);

  // Locks the file that the open descriptor fd refers to, taking ownership
  // of fd (closed when the object goes). Raises PosixError when it cannot be
  // locked (fd is closed then).
  static std::unique_ptr<FileLock> Adopt(int fd);

  FileLock(const FileLock&) = delete;
  FileLock& operator=(const FileLock&) = delete;
  ~FileLock();

  // The locked descriptor, owned by this object.
  int Descriptor() const { return fd_; }

 private:
  explicit FileLock(int fd) : fd_(fd) {}
  int fd_;
};

}  // namespace zorv::qor::osdep
