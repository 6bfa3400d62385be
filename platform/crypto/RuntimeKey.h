// The runtime key: 32 random bytes kept in a file of mode 0600, used to
// encrypt for requests that carry no user. The file is made once, from the
// system's random source, and then only read.
// Thread safety: may be called from several threads and processes at once;
// all of them end up with the same key.
#pragma once

#include <cryptopp/secblock.h>

#include <cstddef>
#include <string>

#include "zorv/qor/Exception.h"

namespace zorv::platform::crypto {

constexpr std::size_t kRuntimeKeySize = 32;

// An existing key file that is not a key; what() names the file.
class RuntimeKeyError : public zorv::qor::exception::MessageException {
 public:
  explicit RuntimeKeyError(const std::string& text);
};

// Returns the key stored at path. When path does not exist, a fresh key is
// written to a temporary file in the same directory with mode 0600 and linked
// to path, so no reader ever sees a partial key; a concurrent creator that
// wins the race provides the key instead. The parent directory must exist.
// Raises zorv::qor::osdep::PosixError when the file cannot be read, created
// or linked, and RuntimeKeyError when the existing file does not hold exactly
// kRuntimeKeySize bytes (it is left as it is). The key itself never appears
// in an error text.
CryptoPP::SecByteBlock LoadOrCreateRuntimeKey(const std::string& path);

// The same for the system's runtime key file (RuntimeKeyPath() of the
// system root unit).
CryptoPP::SecByteBlock LoadOrCreateRuntimeKey();

}  // namespace zorv::platform::crypto
