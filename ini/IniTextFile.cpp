// IniText file writing: the target checked, the document written to a
// temporary file beside it (or in place), synced and renamed over it.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <string>

#include "ini/IniDocument.h"
#include "ini/IniTemporaryName.h"
#include "ini/IniText.h"
#include "ini/IniTextParts.h"

namespace zorv::ini {

using detail::Stream;
using detail::WriteStreamImpl;

namespace {

// An open descriptor, closed on scope exit.
class Descriptor {
 public:
  explicit Descriptor(int fd = -1) : fd_(fd) {}
  Descriptor(const Descriptor&) = delete;
  Descriptor& operator=(const Descriptor&) = delete;
  ~Descriptor() { Close(); }
  int Get() const { return fd_; }
  int Release() {
    const int fd = fd_;
    fd_ = -1;
    return fd;
  }
  void Close() {
    if (fd_ >= 0) ::close(fd_);
    fd_ = -1;
  }

 private:
  int fd_;
};

int OpenRetrying(const char* path, int flags, mode_t mode = 0) {
  int fd;
  do {
    fd = ::open(path, flags | O_CLOEXEC, mode);
  } while (fd < 0 && errno == EINTR);
  return fd;
}

bool SyncRetrying(int fd) {
  int rc;
  do {
    rc = ::fsync(fd);
  } while (rc != 0 && errno == EINTR);
  return rc == 0;
}

// The directory part of path up to and including its last "/", or "".
std::string DirectoryPart(const std::string& path) {
  const std::size_t slash = path.rfind('/');
  return slash == std::string::npos ? std::string() : path.substr(0, slash + 1);
}

// The target with the text after its last "." (in the last path component)
// replaced by "TMP", or with ".TMP" appended.
std::string FixedTemporaryPath(const std::string& path) {
  const std::size_t slash = path.rfind('/');
  const std::size_t dot = path.rfind('.');
  if (dot != std::string::npos && (slash == std::string::npos || dot > slash) &&
      path.compare(dot + 1, std::string::npos, "TMP") != 0) {
    return path.substr(0, dot + 1) + "TMP";
  }
  return path + ".TMP";
}

// Tests that the target can be written: an existing file must open for
// reading and writing; a missing one must be creatable (the probe is removed).
bool TargetAccessible(const char* path) {
  struct stat info;
  if (::stat(path, &info) == 0) {
    Descriptor probe(OpenRetrying(path, O_RDWR | O_NOCTTY));
    return probe.Get() >= 0;
  }
  if (errno != ENOENT) return false;
  Descriptor probe(OpenRetrying(path, O_WRONLY | O_CREAT | O_EXCL | O_NOCTTY, 0644));
  if (probe.Get() < 0) return false;
  probe.Close();
  ::unlink(path);
  return true;
}

void SyncDirectory(const std::string& directory) {
  Descriptor dir(OpenRetrying(directory.empty() ? "." : directory.c_str(), O_RDONLY | O_DIRECTORY));
  if (dir.Get() >= 0) SyncRetrying(dir.Get());
}

}  // namespace

namespace {

// Writes the file content to an open stream: 0, or a negative code of
// WriteFile.
using ContentWriter = int (*)(std::FILE* file, const void* context);

// WriteFile's steps for the content that write produces.
int WriteFileWith(unsigned flags, const std::string& target, ContentWriter write,
                  const void* context) {
  const std::string directory = DirectoryPart(target);
  const bool viaTemporary = (flags & kIniWriteViaTemporary) != 0;
  if (viaTemporary && !TargetAccessible(target.c_str())) return kIniNotWritable;

  std::string written = target;
  std::FILE* file = nullptr;
  if (viaTemporary && (flags & kIniWriteUniqueTemporary) != 0) {
    written = UniqueTemporaryTemplate(directory);
    Descriptor fd(::mkostemp(&written[0], O_CLOEXEC));
    if (fd.Get() < 0) return kIniTempFileFailed;
    file = ::fdopen(fd.Get(), "wb");
    if (file == nullptr) {
      fd.Close();
      ::unlink(written.c_str());
      return kIniOpenForWriteFailed;
    }
    fd.Release();
  } else {
    if (viaTemporary) written = FixedTemporaryPath(target);
    file = std::fopen(written.c_str(), "wbe");
    if (file == nullptr) return kIniOpenForWriteFailed;
  }
  Stream stream(file);
  auto fail = [&](int code) {
    stream.Close();
    ::unlink(written.c_str());
    return code;
  };

  int result;
  try {
    result = write(file, context);
  } catch (const std::bad_alloc&) {
    result = kIniNoMemory;
  }
  if (result < 0) return fail(result);

  if (viaTemporary) {
    // The new file takes the old one's owner, group and mode before it becomes
    // visible under the target's name, so its content is never exposed wider
    // than before. Owner first: changing it may clear set-id bits.
    struct stat old;
    const int fd = ::fileno(file);
    if (::stat(target.c_str(), &old) == 0) {
      if (::fchown(fd, old.st_uid, old.st_gid) != 0) {
        // Not permitted for an unprivileged process; the mode still applies.
      }
      ::fchmod(fd, old.st_mode & 07777);
    } else if ((flags & kIniWriteUniqueTemporary) != 0) {
      ::fchmod(fd, 0644);
    }
  }
  if ((flags & kIniWriteSync) != 0) {
    if (std::fflush(file) != 0 || !SyncRetrying(::fileno(file))) return fail(kIniWriteFailed);
  }
  if (!stream.Close()) return fail(kIniWriteFailed);

  if (viaTemporary) {
    if (::rename(written.c_str(), target.c_str()) != 0) {
      ::unlink(written.c_str());
      return kIniNotWritable;
    }
    SyncDirectory(directory);
  }
  return 0;
}

struct Bytes {
  const char* data;
  std::size_t size;
};

}  // namespace

int detail::WriteFileImpl(const IniText& doc, const std::string& target) {
  return WriteFileWith(
      doc.writeFlags, target,
      [](std::FILE* file, const void* context) {
        return WriteStreamImpl(*static_cast<const IniText*>(context), file);
      },
      &doc);
}

int WriteFileBytes(const char* path, const char* bytes, std::size_t size, unsigned flags) {
  if (path == nullptr || path[0] == '\0') return kIniNoPath;
  const Bytes content{bytes, size};
  try {
    return WriteFileWith(
        flags, std::string(path),
        [](std::FILE* file, const void* context) {
          const Bytes& b = *static_cast<const Bytes*>(context);
          if (b.size != 0 && std::fwrite(b.data, 1, b.size, file) != b.size) return kIniWriteFailed;
          return std::fflush(file) == 0 ? 0 : kIniWriteFailed;
        },
        &content);
  } catch (const std::bad_alloc&) {
    return kIniNoMemory;
  }
}

}  // namespace zorv::ini
