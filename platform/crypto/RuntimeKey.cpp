#include "platform/crypto/RuntimeKey.h"

#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <string_view>

#include "platform/crypto/PrivateFile.h"
#include "platform/crypto/SystemRandom.h"
#include "zorv/qor/osdep/Descriptor.h"
#include "zorv/qor/osdep/FileContents.h"
#include "zorv/qor/osdep/PosixError.h"
#include "zorv/qor/osdep/SystemRoot.h"

namespace zorv::platform::crypto {

namespace {

[[noreturn]] void ThrowErrno(int error, const std::string& what) {
  const std::string text = what + ": " + std::strerror(error);
  ZORV_THROW(zorv::qor::osdep::PosixError(qor::NarrowString(text.c_str()), error));
}

// Reads one byte more than a key so that an over-long file is noticed without
// reading all of it. Returns false when path does not exist.
bool ReadKeyFile(const std::string& path, CryptoPP::SecByteBlock& key) {
  const int fd = OpenForReading(path, true);
  if (fd < 0) {
    if (errno == ENOENT) return false;
    ThrowErrno(errno, "cannot open the runtime key file " + path);
  }
  const zorv::qor::osdep::Descriptor file(fd);
  CryptoPP::SecByteBlock buffer(kRuntimeKeySize + 1);
  const std::size_t got =
      ReadUpTo(file.Get(), buffer.data(), buffer.size(), "the runtime key file " + path);
  if (got != kRuntimeKeySize) {
    const std::string text = "the runtime key file " + path + " does not hold " +
                             std::to_string(kRuntimeKeySize) + " bytes";
    ZORV_THROW(RuntimeKeyError(text));
  }
  key.Assign(buffer.data(), kRuntimeKeySize);
  return true;
}

// Writes a fresh key beside path and links it to path; a file that appeared
// there meanwhile is left as it is.
void CreateKeyFile(const std::string& path) {
  CryptoPP::SecByteBlock key(kRuntimeKeySize);
  FillRandom(key.data(), key.size());
  zorv::qor::osdep::CreateFileContents(
      path, std::string_view(reinterpret_cast<const char*>(key.data()), key.size()), 0600);
}

}  // namespace

RuntimeKeyError::RuntimeKeyError(const std::string& text)
    : MessageException(qor::NarrowString(text.c_str())) {}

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
