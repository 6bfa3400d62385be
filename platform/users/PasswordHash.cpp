#include "platform/users/PasswordHash.h"

#include <cryptopp/misc.h>
#include <cryptopp/pwdbased.h>
#include <cryptopp/secblock.h>
#include <cryptopp/sha.h>

#include "platform/crypto/SystemRandom.h"
#include "zorv/qor/Base64.h"

namespace zorv::platform::users {

namespace qor = zorv::qor;

namespace {

constexpr char kPrefix[] = "$1$";
CryptoPP::SecByteBlock Derive(std::string_view password, const std::uint8_t* salt) {
  CryptoPP::SecByteBlock hash(kPasswordHashSize);
  CryptoPP::PKCS5_PBKDF2_HMAC<CryptoPP::SHA256> pbkdf2;
  pbkdf2.DeriveKey(hash.data(), hash.size(), 0,
                   reinterpret_cast<const CryptoPP::byte*>(password.data()), password.size(), salt,
                   kPasswordSaltSize, kPasswordHashIterations, 0.0);
  return hash;
}

}  // namespace

std::string EncodeBase64(const std::uint8_t* data, std::size_t size) {
  return qor::Base64Encode(data, size, qor::Base64Standard);
}

bool DecodeBase64(std::string_view text, std::vector<std::uint8_t>& out) {
  const char* begin = text.data();
  const char* end = begin + text.size();
  const std::size_t size = qor::Base64DecodedLength(begin, end);
  if (size == qor::kBase64InvalidLength) return false;
  std::vector<std::uint8_t> bytes(size);
  if (size != 0 &&
      qor::Base64Decode(begin, end, bytes.data(), bytes.data() + size, qor::Base64Standard) != 0) {
    return false;
  }
  // Only the one canonical text of these bytes is accepted: padding only at
  // the end and no stray bits below the last byte.
  if (EncodeBase64(bytes.data(), bytes.size()) != text) return false;
  out.swap(bytes);
  return true;
}

std::string MakePasswordHash(std::string_view password) {
  std::uint8_t salt[kPasswordSaltSize];
  crypto::FillRandom(salt, sizeof salt);
  return MakePasswordHash(password, salt);
}

std::string MakePasswordHash(std::string_view password, const std::uint8_t* salt) {
  const CryptoPP::SecByteBlock hash = Derive(password, salt);
  return kPrefix + EncodeBase64(salt, kPasswordSaltSize) + "$" +
         EncodeBase64(hash.data(), hash.size());
}

bool ParsePasswordHash(std::string_view text, std::vector<std::uint8_t>& salt,
                       std::vector<std::uint8_t>& hash) {
  const std::string_view prefix(kPrefix);
  if (text.substr(0, prefix.size()) != prefix) return false;
  text.remove_prefix(prefix.size());
  const std::size_t dollar = text.find('$');
  if (dollar == std::string_view::npos) return false;
  std::vector<std::uint8_t> saltBytes, hashBytes;
  if (!DecodeBase64(text.substr(0, dollar), saltBytes) || saltBytes.size() != kPasswordSaltSize ||
      !DecodeBase64(text.substr(dollar + 1), hashBytes) || hashBytes.size() != kPasswordHashSize) {
    return false;
  }
  salt.swap(saltBytes);
  hash.swap(hashBytes);
  return true;
}

bool CheckPasswordHash(std::string_view text, std::string_view password) {
  std::vector<std::uint8_t> salt(kPasswordSaltSize, 0), hash(kPasswordHashSize, 0);
  const bool parsed = ParsePasswordHash(text, salt, hash);
  const CryptoPP::SecByteBlock derived = Derive(password, salt.data());
  const bool equal = CryptoPP::VerifyBufsEqual(derived.data(), hash.data(), kPasswordHashSize);
  return parsed && equal;
}

}  // namespace zorv::platform::users
