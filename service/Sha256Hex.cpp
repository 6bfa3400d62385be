#include "service/Sha256Hex.h"

#include <cryptopp/sha.h>

namespace ws::runtime::sysAdmin {

std::string Sha256Hex(std::string_view bytes) {
  CryptoPP::SHA256 hash;
  unsigned char digest[CryptoPP::SHA256::DIGESTSIZE];
  hash.CalculateDigest(digest, reinterpret_cast<const CryptoPP::byte*>(bytes.data()), bytes.size());
  static const char kDigits[] = "0123456789abcdef";
  std::string hex(2 * sizeof digest, '0');
  for (std::size_t i = 0; i < sizeof digest; ++i) {
    hex[2 * i] = kDigits[digest[i] >> 4];
    hex[2 * i + 1] = kDigits[digest[i] & 0x0F];
  }
  return hex;
}

}  // namespace ws::runtime::sysAdmin
