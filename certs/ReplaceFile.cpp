#include "certs/ReplaceFile.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <system_error>
#include <thread>
#include <vector>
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
  // the flush at commit time finds most of it done, and closes the file.
  void StartWriteBackAndClose() {
#ifdef SYNC_FILE_RANGE_WRITE
    ::sync_file_range(fd_, 0, 0, SYNC_FILE_RANGE_WRITE);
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

// fsync of the file at path; 0 or the errno of the failing call.
int FlushPath(const std::string& path) noexcept {
  int fd;
  do {
    fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW);
  } while (fd < 0 && errno == EINTR);
  if (fd < 0) return errno != 0 ? errno : EIO;
  int rc;
  do {
    rc = ::fsync(fd);
  } while (rc != 0 && errno == EINTR);
  const int error = rc != 0 ? (errno != 0 ? errno : EIO) : 0;
  ::close(fd);
  return error;
}

void FlushFile(const std::string& path) {
  const int error = FlushPath(path);
  if (error != 0) RaiseErrno(error);
}

}  // namespace

// Flushes staged files on a thread of its own while more are being staged,
// so that little is left to wait for when the update commits.
class DirectoryUpdate::Flusher {
 public:
  Flusher() { thread_ = std::thread([this] { Run(); }); }
  Flusher(const Flusher&) = delete;
  Flusher& operator=(const Flusher&) = delete;
  ~Flusher() { Finish(); }

  void Add(const std::string& path) {
    {
      std::lock_guard<std::mutex> lock(mutex_);
      pending_.push_back(path);
    }
    changed_.notify_all();
  }
  // Forgets what is still pending (the files are about to be removed).
  void DropPending() {
    std::lock_guard<std::mutex> lock(mutex_);
    pending_.clear();
  }
  // Flushes what is still pending, stops the thread and returns the errno of
  // the first failed flush (0: every file reached the disk).
  int Finish() {
    {
      std::lock_guard<std::mutex> lock(mutex_);
      stopping_ = true;
    }
    changed_.notify_all();
    if (thread_.joinable()) thread_.join();
    return error_;
  }

 private:
  void Run() {
    std::unique_lock<std::mutex> lock(mutex_);
    for (;;) {
      changed_.wait(lock, [this] { return !pending_.empty() || stopping_; });
      if (pending_.empty()) return;
      std::vector<std::string> batch;
      batch.swap(pending_);
      lock.unlock();
      int error = 0;
      for (const std::string& path : batch) {
        const int e = FlushPath(path);
        if (error == 0) error = e;
      }
      lock.lock();
      if (error_ == 0) error_ = error;
    }
  }

  std::mutex mutex_;
  std::condition_variable changed_;
  std::vector<std::string> pending_;
  bool stopping_ = false;
  int error_ = 0;
  std::thread thread_;
};

DirectoryUpdate::DirectoryUpdate(const zorv::qor::NarrowString& directory)
    : directory_(directory.CStr(), directory.Length()) {
  while (directory_.size() > 1 && directory_.back() == '/') directory_.pop_back();
}

DirectoryUpdate::~DirectoryUpdate() {
  if (flusher_) {
    // Stopped before the files it may still be flushing go away.
    flusher_->DropPending();
    flusher_.reset();
  }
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
  if (!flusher_ && !inlineFlush_) {
    try {
      flusher_ = std::make_unique<Flusher>();
    } catch (const std::system_error&) {
      inlineFlush_ = true;  // no thread to spare: Commit flushes every file
    }
  }
  if (flusher_) flusher_->Add(staged_.back().temporary);
}

void DirectoryUpdate::Commit() {
  // Every staged file reaches the disk before any target is replaced: most
  // were flushed by the helper while later ones were written; what it has
  // left is flushed now.
  if (flusher_) {
    const int error = flusher_->Finish();
    flusher_.reset();
    if (error != 0) RaiseErrno(error);
  } else {
    for (const Staged& file : staged_) FlushFile(file.temporary);
  }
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
