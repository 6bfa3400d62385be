#include "platform/crypto/RuntimeKey.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <stdexcept>
#include <system_error>
#include <vector>

#include "platform/crypto/SystemRandom.h"
#include "zorv/qor/osdep/SystemRoot.h"

namespace zorv::platform::crypto {

namespace {

[[noreturn]] void ThrowErrno(int error, const std::string& what) {
  throw std::system_error(error, std::generic_category(), what);
}

class Descriptor {
 public:
  explicit Descriptor(int fd) : fd_(fd) {}
  ~Descriptor() {
    if (fd_ >= 0) ::close(fd_);
  }
  Descriptor(const Descriptor&) = delete;
  Descriptor& operator=(const Descriptor&) = delete;
  int get() const { return fd_; }
  // Closes now and reports the result, so that a failed close of a written
  // file is not lost.
  int Close() {
    const int fd = fd_;
    fd_ = -1;
    return ::close(fd);
  }

 private:
  int fd_;
};

// Reads at most limit + 1 bytes so that an over-long file is noticed without
// reading all of it. Returns false when path does not exist.
bool ReadKeyFile(const std::string& path, CryptoPP::SecByteBlock& key) {
  int fd;
  do {
    fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW);
  } while (fd < 0 && errno == EINTR);
  if (fd < 0) {
    if (errno == ENOENT) return false;
    ThrowErrno(errno, "cannot open the runtime key file " + path);
  }
  Descriptor file(fd);
  CryptoPP::SecByteBlock buffer(kRuntimeKeySize + 1);
  std::size_t got = 0;
  while (got < buffer.size()) {
    const ssize_t n = ::read(file.get(), buffer.data() + got, buffer.size() - got);
    if (n < 0) {
      if (errno == EINTR) continue;
      ThrowErrno(errno, "cannot read the runtime key file " + path);
    }
    if (n == 0) break;
    got += static_cast<std::size_t>(n);
  }
  if (got != kRuntimeKeySize) {
    throw std::runtime_error("the runtime key file " + path + " does not hold " +
                             std::to_string(kRuntimeKeySize) + " bytes");
  }
  key.Assign(buffer.data(), kRuntimeKeySize);
  return true;
}

std::string DirectoryOf(const std::string& path) {
  const std::size_t slash = path.rfind('/');
  if (slash == std::string::npos) return ".";
  if (slash == 0) return "/";
  return path.substr(0, slash);
}

// Writes a fresh key to a temporary file beside path and links it to path.
// Returns false when path appeared meanwhile.
bool CreateKeyFile(const std::string& path) {
  std::string tempName = DirectoryOf(path) + "/.ws_runtime.key.XXXXXX";
  std::vector<char> name(tempName.begin(), tempName.end());
  name.push_back('\0');
  // mkstemp creates the file with mode 0600.
  const int fd = ::mkostemp(name.data(), O_CLOEXEC);
  if (fd < 0) ThrowErrno(errno, "cannot create a temporary key file beside " + path);
  tempName.assign(name.data());
  Descriptor file(fd);
  struct Unlinker {
    const std::string& name;
    ~Unlinker() { ::unlink(name.c_str()); }
  } unlinker{tempName};

  CryptoPP::SecByteBlock key(kRuntimeKeySize);
  FillRandom(key.data(), key.size());
  std::size_t done = 0;
  while (done < key.size()) {
    const ssize_t n = ::write(file.get(), key.data() + done, key.size() - done);
    if (n < 0) {
      if (errno == EINTR) continue;
      ThrowErrno(errno, "cannot write the runtime key file " + path);
    }
    done += static_cast<std::size_t>(n);
  }
  if (::fchmod(file.get(), 0600) != 0 || ::fsync(file.get()) != 0 || file.Close() != 0) {
    ThrowErrno(errno, "cannot write the runtime key file " + path);
  }
  if (::link(tempName.c_str(), path.c_str()) != 0) {
    if (errno == EEXIST) return false;
    ThrowErrno(errno, "cannot create the runtime key file " + path);
  }
  return true;
}

}  // namespace

CryptoPP::SecByteBlock LoadOrCreateRuntimeKey(const std::string& path) {
  CryptoPP::SecByteBlock key;
  if (ReadKeyFile(path, key)) return key;
  CreateKeyFile(path);
  // Whether this call or a concurrent one created it, the file now holds the
  // key everyone uses.
  if (!ReadKeyFile(path, key)) ThrowErrno(ENOENT, "the runtime key file vanished: " + path);
  return key;
}

CryptoPP::SecByteBlock LoadOrCreateRuntimeKey() {
  return LoadOrCreateRuntimeKey(zorv::qor::osdep::RuntimeKeyPath());
}

}  // namespace zorv::platform::crypto
