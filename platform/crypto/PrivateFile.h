// Low-level helpers for the small private files of the platform programs
// (keys, the user table, the authentication library's data): an owning file
// descriptor, and a temporary file written completely beside its target, from
// which callers rename or link the final file so that no reader ever sees a
// partial one.
// Thread safety: the functions keep no state.
#pragma once

#include <sys/types.h>

#include <cstddef>
#include <string>
#include <utility>

namespace zorv::platform::crypto {

// Owns one open file descriptor and closes it when it goes.
class Descriptor {
 public:
  explicit Descriptor(int fd) : fd_(fd) {}
  ~Descriptor();
  Descriptor(const Descriptor&) = delete;
  Descriptor& operator=(const Descriptor&) = delete;

  int get() const { return fd_; }
  // Closes now and returns close()'s result, so that a failed close of a
  // written file is not lost.
  int Close();

 private:
  int fd_;
};

// Opens path for reading (O_CLOEXEC, plus O_NOFOLLOW when noFollow), repeating
// on EINTR. Returns the descriptor, or -1 with errno set.
int OpenForReading(const std::string& path, bool noFollow);

// Reads up to size bytes into out, repeating on EINTR and short reads, and
// returns the number read (less than size only at the end of the file).
// Throws std::system_error naming what on a read error.
std::size_t ReadUpTo(int fd, void* out, std::size_t size, const std::string& what);

// Writes bytes[0, size) to a new temporary file ".<name>.TMP<pid>-XXXXXX"
// (zorv::ini::TemporaryTemplateBeside, with this process's id, so that a
// start-up can remove it once its writer is gone) in the directory of path,
// gives it mode, flushes it to disk and closes it, and returns its path. Throws std::system_error
// mentioning path when a step fails; no temporary file remains then.
std::string WriteTemporaryBeside(const std::string& path, const void* bytes, std::size_t size,
                                 mode_t mode);

// Removes a file on destruction unless Keep() was called.
class TemporaryFile {
 public:
  explicit TemporaryFile(std::string path) : path_(std::move(path)) {}
  ~TemporaryFile();
  TemporaryFile(const TemporaryFile&) = delete;
  TemporaryFile& operator=(const TemporaryFile&) = delete;

  const std::string& path() const { return path_; }
  void Keep() { path_.clear(); }

 private:
  std::string path_;
};

}  // namespace zorv::platform::crypto
