#include "platform/users/PasswordHash.h"

#include <cryptopp/misc.h>
#include <cryptopp/pwdbased.h>
#include <cryptopp/secblock.h>
#include <cryptopp/sha.h>

#include "platform/crypto/SystemRandom.h"

namespace zorv::platform::users {

namespace {

constexpr char kPrefix[] = "$1$";
constexpr char kAlphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";

int DigitValue(char c) {
  if (c >= 'A' && c <= 'Z') return c - 'A';
  if (c >= 'a' && c <= 'z') return c - 'a' + 26;
  if (c >= '0' && c <= '9') return c - '0' + 52;
  if (c == '+') return 62;
  if (c == '/') return 63;
  return -1;
}

CryptoPP::SecByteBlock Derive(std::string_view password, const std::uint8_t* salt) {
  CryptoPP::SecByteBlock hash(kPasswordHashSize);
  CryptoPP::PKCS5_PBKDF2_HMAC<CryptoPP::SHA256> pbkdf2;
  pbkdf2.DeriveKey(hash.data(), hash.size(), 0,
                   reinterpret_cast<const CryptoPP::byte*>(password.data()), password.size(),
                   salt, kPasswordSaltSize, kPasswordHashIterations, 0.0);
  return hash;
}

}  // namespace

std::string EncodeBase64(const std::uint8_t* data, std::size_t size) {
  std::string out;
  out.reserve((size + 2) / 3 * 4);
  for (std::size_t i = 0; i < size; i += 3) {
    const std::size_t left = size - i;
    const std::uint32_t group = (std::uint32_t{data[i]} << 16) |
                                (left > 1 ? std::uint32_t{data[i + 1]} << 8 : 0) |
                                (left > 2 ? std::uint32_t{data[i + 2]} : 0);
    out += kAlphabet[(group >> 18) & 63];
    out += kAlphabet[(group >> 12) & 63];
    out += left > 1 ? kAlphabet[(group >> 6) & 63] : '=';
    out += left > 2 ? kAlphabet[group & 63] : '=';
  }
  return out;
}

bool DecodeBase64(std::string_view text, std::vector<std::uint8_t>& out) {
  if (text.size() % 4 != 0) return false;
  std::vector<std::uint8_t> bytes;
  bytes.reserve(text.size() / 4 * 3);
  for (std::size_t i = 0; i < text.size(); i += 4) {
    const bool last = i + 4 == text.size();
    const std::size_t padding =
        last ? (text[i + 3] == '=' ? (text[i + 2] == '=' ? 2 : 1) : 0) : 0;
    std::uint32_t group = 0;
    for (std::size_t j = 0; j < 4; ++j) {
      int value = 0;
      if (j < 4 - padding) {
        value = DigitValue(text[i + j]);
        if (value < 0) return false;
      }
      group = (group << 6) | static_cast<std::uint32_t>(value);
    }
    bytes.push_back(static_cast<std::uint8_t>(group >> 16));
    if (padding < 2) bytes.push_back(static_cast<std::uint8_t>(group >> 8));
    if (padding < 1) bytes.push_back(static_cast<std::uint8_t>(group));
    // Bits below the last byte must be zero, so every byte string has one text.
    if ((padding == 1 && (group & 0xFF) != 0) || (padding == 2 && (group & 0xFFFF) != 0)) {
      return false;
    }
  }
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
  if (!DecodeBase64(text.substr(0, dollar), saltBytes) ||
      saltBytes.size() != kPasswordSaltSize ||
      !DecodeBase64(text.substr(dollar + 1), hashBytes) ||
      hashBytes.size() != kPasswordHashSize) {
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
