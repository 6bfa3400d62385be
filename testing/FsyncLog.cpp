#include "testing/FsyncLog.h"

#include <dlfcn.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <mutex>
#include <set>
#include <utility>

namespace {

std::mutex& LogMutex() {
  static std::mutex mutex;
  return mutex;
}

std::set<std::pair<dev_t, ino_t>>& Files() {
  static std::set<std::pair<dev_t, ino_t>> files;
  return files;
}

// The error of a failing fsync; 0 while fsync flushes.
std::atomic<int> gFsyncError{0};

}  // namespace

extern "C" int fsync(int fd) {
  using Fsync = int (*)(int);
  static const Fsync next = reinterpret_cast<Fsync>(dlsym(RTLD_NEXT, "fsync"));
  struct stat st;
  if (::fstat(fd, &st) == 0) {
    std::lock_guard<std::mutex> guard(LogMutex());
    Files().insert({st.st_dev, st.st_ino});
  }
  if (const int error = gFsyncError.load()) {
    errno = error;
    return -1;
  }
  return next(fd);
}

namespace zorv::testing::fsync_log {

void Clear() {
  std::lock_guard<std::mutex> guard(LogMutex());
  Files().clear();
}

FailingFsync::FailingFsync(int error) { gFsyncError = error; }
FailingFsync::~FailingFsync() { gFsyncError = 0; }

bool WasFsynced(const std::string& path) {
  struct stat st;
  if (::stat(path.c_str(), &st) != 0) return false;
  std::lock_guard<std::mutex> guard(LogMutex());
  return Files().count({st.st_dev, st.st_ino}) != 0;
}

}  // namespace zorv::testing::fsync_log
