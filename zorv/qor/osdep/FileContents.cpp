#include "zorv/qor/osdep/FileContents.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <vector>

#include "ini/IniTemporaryName.h"
#include "zorv/qor/osdep/Descriptor.h"
#include "zorv/qor/osdep/PosixError.h"

namespace zorv::qor::osdep {
namespace {

[[noreturn]] void Raise(std::string* bytes, int error) {
  bytes->clear();
  ZORV_THROW(PosixError(error));
}

// A failed step of a write: what() names the step, the path and the error.
[[noreturn]] void RaiseFor(const char* step, const std::string& path, int error) {
  const std::string text = std::string(step) + " " + path + ": " + std::strerror(error);
  ZORV_THROW(PosixError(NarrowString(text.c_str()), error));
}

// Removes a file on destruction unless Keep() was called.
class TemporaryFile {
 public:
  explicit TemporaryFile(std::string path) : path_(std::move(path)) {}
  ~TemporaryFile() {
    if (!path_.empty()) ::unlink(path_.c_str());
  }
  TemporaryFile(const TemporaryFile&) = delete;
  TemporaryFile& operator=(const TemporaryFile&) = delete;
  const std::string& Path() const { return path_; }
  void Keep() { path_.clear(); }

 private:
  std::string path_;
};

int FsyncRetrying(int fd) {
  int rc;
  do rc = ::fsync(fd);
  while (rc != 0 && errno == EINTR);
  return rc;
}

std::string DirectoryOf(const std::string& path) {
  const std::size_t slash = path.rfind('/');
  if (slash == std::string::npos) return ".";
  return slash == 0 ? "/" : path.substr(0, slash);
}

// Flushes the directory entry changes of path's directory.
void SyncDirectoryOf(const std::string& path) {
  int fd;
  do fd = ::open(DirectoryOf(path).c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  while (fd < 0 && errno == EINTR);
  if (fd < 0 || FsyncRetrying(fd) != 0) {
    const int error = errno;
    if (fd >= 0) ::close(fd);
    RaiseFor("cannot flush the directory of", path, error);
  }
  ::close(fd);
}

}  // namespace

FileContentsResult ReadFileContents(const std::string& path, std::string* bytes,
                                    std::size_t limit) {
  bytes->clear();
  int fd;
  do fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  while (fd < 0 && errno == EINTR);
  if (fd < 0) {
    if (errno == ENOENT || errno == ENOTDIR) return FileContentsResult::kMissing;
    Raise(bytes, errno);
  }
  const Descriptor file(fd);
  struct stat info;
  if (::fstat(fd, &info) != 0) Raise(bytes, errno);
  if (!S_ISREG(info.st_mode)) Raise(bytes, EISDIR);
  if (static_cast<std::uint64_t>(info.st_size) > limit) return FileContentsResult::kTooLarge;
  bytes->resize(static_cast<std::size_t>(info.st_size));
  std::size_t got = 0;
  // The file may grow or shrink while it is read: read to its end, within
  // the limit.
  for (;;) {
    if (got == bytes->size()) {
      if (bytes->size() >= limit + 1) break;
      bytes->resize(got + 4096 > limit + 1 ? limit + 1 : got + 4096);
    }
    const ssize_t n = ::read(fd, &(*bytes)[got], bytes->size() - got);
    if (n < 0) {
      if (errno == EINTR) continue;
      Raise(bytes, errno);
    }
    if (n == 0) break;
    got += static_cast<std::size_t>(n);
  }
  if (got > limit) {
    bytes->clear();
    return FileContentsResult::kTooLarge;
  }
  bytes->resize(got);
  return FileContentsResult::kRead;
}

std::string WriteTemporaryBeside(const std::string& path, std::string_view bytes, mode_t mode) {
  const std::string pattern = zorv::ini::TemporaryTemplateBeside(path);
  std::vector<char> name(pattern.begin(), pattern.end());
  name.push_back('\0');
  int fd;
  do fd = ::mkostemp(name.data(), O_CLOEXEC);
  while (fd < 0 && errno == EINTR);
  if (fd < 0) RaiseFor("cannot create a temporary file beside", path, errno);
  TemporaryFile temporary(name.data());
  Descriptor file(fd);
  std::size_t done = 0;
  while (done < bytes.size()) {
    const ssize_t n = ::write(fd, bytes.data() + done, bytes.size() - done);
    if (n < 0) {
      if (errno == EINTR) continue;
      RaiseFor("cannot write", path, errno);
    }
    done += static_cast<std::size_t>(n);
  }
  if (::fchmod(fd, mode) != 0) RaiseFor("cannot set the mode of", path, errno);
  // close reports a deferred write error of some file systems (NFS).
  if (FsyncRetrying(fd) != 0 || ::close(file.Release()) != 0) RaiseFor("cannot write", path, errno);
  std::string result = temporary.Path();
  temporary.Keep();
  return result;
}

void ReplaceFileContents(const std::string& path, std::string_view bytes, mode_t mode) {
  TemporaryFile temporary(WriteTemporaryBeside(path, bytes, mode));
  if (::rename(temporary.Path().c_str(), path.c_str()) != 0) {
    RaiseFor("cannot replace", path, errno);
  }
  temporary.Keep();
  SyncDirectoryOf(path);
}

bool CreateFileContents(const std::string& path, std::string_view bytes, mode_t mode) {
  const TemporaryFile temporary(WriteTemporaryBeside(path, bytes, mode));
  if (::link(temporary.Path().c_str(), path.c_str()) != 0) {
    if (errno == EEXIST) return false;
    RaiseFor("cannot create", path, errno);
  }
  SyncDirectoryOf(path);
  return true;
}

}  // namespace zorv::qor::osdep
