#include "certs/DirectoryUpdate.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstdio>
#include <random>
#include <string>

#include "zorv/qor/Exception.h"
#include "zorv/qor/osdep/PosixError.h"

namespace ws::runtime::sysAdmin {
namespace {

constexpr std::size_t kTemporaryNamePart = 64;

[[noreturn]] void RaiseErrno(int error) { ZORV_THROW(zorv::qor::osdep::PosixError(error)); }

// The temporary file: closed and, unless committed, removed when the object
// goes away.
class TemporaryFile {
 public:
  TemporaryFile(const std::string& directory, const std::string& name) {
    static std::atomic<unsigned> counter{0};
    std::random_device random;
    for (int attempt = 0; attempt < 100; ++attempt) {
      char suffix[40];
      std::snprintf(suffix, sizeof suffix, ".%ld.%u.%08x", static_cast<long>(getpid()),
                    counter.fetch_add(1), static_cast<unsigned>(random()));
      // Only the start of a long name goes into the temporary one, so that
      // a target name near the file system's length limit still gets one.
      path_ = directory + "/." + name.substr(0, kTemporaryNamePart) + suffix;
      do {
        fd_ = ::open(path_.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC | O_NOFOLLOW, 0600);
      } while (fd_ < 0 && errno == EINTR);
      if (fd_ >= 0) return;
      if (errno != EEXIST) RaiseErrno(errno);
    }
    RaiseErrno(EEXIST);
  }
  TemporaryFile(const TemporaryFile&) = delete;
  TemporaryFile& operator=(const TemporaryFile&) = delete;
  ~TemporaryFile() {
    if (fd_ >= 0) ::close(fd_);
    if (!committed_) ::unlink(path_.c_str());
  }

  int Descriptor() const { return fd_; }
  const std::string& Path() const { return path_; }

  void WriteAll(const std::uint8_t* data, std::size_t length) {
    while (length > 0) {
      const ssize_t n = ::write(fd_, data, length);
      if (n < 0) {
        if (errno == EINTR) continue;
        RaiseErrno(errno);
      }
      if (n == 0) RaiseErrno(ENOSPC);
      data += n;
      length -= static_cast<std::size_t>(n);
    }
  }

  // Starts writing the content back to disk without waiting for it, so that
  // the flush at commit time mostly waits on I/O already under way, and
  // closes the file. A file system that cannot start write-back on request
  // (EINVAL, ENOSYS) leaves it all to the flush; any other failure raises.
  void StartWriteBackAndClose() {
#ifdef SYNC_FILE_RANGE_WRITE
    int rc;
    do {
      rc = ::sync_file_range(fd_, 0, 0, SYNC_FILE_RANGE_WRITE);
    } while (rc != 0 && errno == EINTR);
    if (rc != 0 && errno != EINVAL && errno != ENOSYS) RaiseErrno(errno);
#endif
    const int fd = fd_;
    fd_ = -1;
    // close is not retried on EINTR: on Linux the descriptor is gone either way.
    if (::close(fd) != 0 && errno != EINTR) RaiseErrno(errno);
  }

  // The file stays when the object goes away; the caller owns it now.
  void Keep() { committed_ = true; }

 private:
  std::string path_;
  int fd_ = -1;
  bool committed_ = false;
};

void FlushFile(const std::string& path) {
  int fd;
  do {
    fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW);
  } while (fd < 0 && errno == EINTR);
  if (fd < 0) RaiseErrno(errno);
  int rc;
  do {
    rc = ::fsync(fd);
  } while (rc != 0 && errno == EINTR);
  const int error = errno;
  ::close(fd);
  if (rc != 0) RaiseErrno(error);
}

}  // namespace

DirectoryUpdate::DirectoryUpdate(const zorv::qor::NarrowString& directory)
    : directory_(directory.CStr(), directory.Length()) {
  while (directory_.size() > 1 && directory_.back() == '/') directory_.pop_back();
}

DirectoryUpdate::~DirectoryUpdate() {
  for (const Staged& file : staged_) ::unlink(file.temporary.c_str());
}

void DirectoryUpdate::Stage(const zorv::qor::NarrowString& name, const std::uint8_t* data,
                            std::size_t length) {
  const std::string leaf(name.CStr(), name.Length());
  Staged file{std::string(), directory_ + "/" + leaf};
  staged_.reserve(staged_.size() + 1);
  TemporaryFile temp(directory_, leaf);
  struct stat old;
  if (::lstat(file.target.c_str(), &old) == 0 && S_ISREG(old.st_mode)) {
    if (::fchmod(temp.Descriptor(), old.st_mode & 07777) != 0) RaiseErrno(errno);
    // Only a privileged process may give the file away; others keep their own.
    if (::fchown(temp.Descriptor(), old.st_uid, old.st_gid) != 0 && errno != EPERM) {
      RaiseErrno(errno);
    }
  }
  if (length > 0) temp.WriteAll(data, length);
  temp.StartWriteBackAndClose();
  file.temporary = temp.Path();
  staged_.push_back(std::move(file));
  temp.Keep();
}

void DirectoryUpdate::Commit() {
  // Every staged file reaches the disk before any target is replaced. Each
  // one's write-back was started when it was staged, so these flushes mostly
  // wait on I/O already in flight while the later files were written.
  for (const Staged& file : staged_) FlushFile(file.temporary);
  while (!staged_.empty()) {
    const Staged& file = staged_.front();
    if (::rename(file.temporary.c_str(), file.target.c_str()) != 0) RaiseErrno(errno);
    staged_.erase(staged_.begin());
  }
  // Make the renames durable; failing here changes nothing for readers.
  const int dirFd = ::open(directory_.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (dirFd >= 0) {
    ::fsync(dirFd);
    ::close(dirFd);
  }
}

void ReplaceFileContent(const zorv::qor::NarrowString& directory,
                        const zorv::qor::NarrowString& name, const std::uint8_t* data,
                        std::size_t length) {
  DirectoryUpdate update(directory);
  update.Stage(name, data, length);
  update.Commit();
}

}  // namespace ws::runtime::sysAdmin
