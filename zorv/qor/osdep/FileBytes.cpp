#include "zorv/qor/osdep/FileBytes.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

#include "zorv/qor/osdep/Descriptor.h"
#include "zorv/qor/osdep/PosixError.h"

namespace zorv::qor::osdep {
namespace {

[[noreturn]] void Raise(std::string* bytes, int error) {
  bytes->clear();
  ZORV_THROW(PosixError(error));
}

}  // namespace

FileBytesResult ReadFileBytes(const std::string& path, std::string* bytes, std::size_t limit) {
  bytes->clear();
  int fd;
  do fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  while (fd < 0 && errno == EINTR);
  if (fd < 0) {
    if (errno == ENOENT || errno == ENOTDIR) return FileBytesResult::kMissing;
    Raise(bytes, errno);
  }
  const Descriptor file(fd);
  struct stat info;
  if (::fstat(fd, &info) != 0) Raise(bytes, errno);
  if (!S_ISREG(info.st_mode)) Raise(bytes, EISDIR);
  if (static_cast<std::uint64_t>(info.st_size) > limit) return FileBytesResult::kTooLarge;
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
    return FileBytesResult::kTooLarge;
  }
  bytes->resize(got);
  return FileBytesResult::kRead;
}

}  // namespace zorv::qor::osdep
