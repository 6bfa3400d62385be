/*
 * Encrypts and decrypts single messages under an AES key stretched from the caller's key and the
 * message's own salt. Both directions lay pointers over one buffer in the same order, so the
 * offsets in the two functions must change together. The salt travels in the message, which lets
 * Decrypt derive the same AES key before it checks the tag.
 */
#include "platform/crypto/RuntimeCipher.h"

#include <cryptopp/aes.h>
#include <cryptopp/gcm.h>
#include <cryptopp/pwdbased.h>
#include <cryptopp/sha.h>

#include "platform/crypto/SystemRandom.h"

namespace zorv::platform::crypto {

namespace {

constexpr std::size_t kAesKeySize = 32;

CryptoPP::SecByteBlock DeriveAesKey(const std::uint8_t* key, std::size_t keySize,
                                    const std::uint8_t* salt) {
  CryptoPP::SecByteBlock aesKey(kAesKeySize);
  CryptoPP::PKCS5_PBKDF2_HMAC<CryptoPP::SHA256> pbkdf2;
  // PBKDF2 ignores the purpose byte 0, and the time limit 0.0 leaves the iteration count alone to
  // set the work.
  pbkdf2.DeriveKey(aesKey.data(), aesKey.size(), 0, key, keySize, salt, kSealSaltSize,
                   kSealKeyIterations, 0.0);
  return aesKey;
}

}  // namespace

std::vector<std::uint8_t> Encrypt(const std::uint8_t* key, std::size_t keySize,
                                  const std::uint8_t* data, std::size_t size) {
  std::vector<std::uint8_t> sealed(size + kSealOverhead);
  std::uint8_t* const salt = sealed.data();
  std::uint8_t* const nonce = salt + kSealSaltSize;
  std::uint8_t* const body = nonce + kSealNonceSize;
  std::uint8_t* const tag = body + size;
  // Salt and nonce are adjacent, so one call fills all 28 bytes. It must come before the
  // derivation, which reads the salt.
  FillRandom(salt, kSealSaltSize + kSealNonceSize);

  const CryptoPP::SecByteBlock aesKey = DeriveAesKey(key, keySize, salt);
  CryptoPP::GCM<CryptoPP::AES>::Encryption gcm;
  gcm.SetKeyWithIV(aesKey, aesKey.size(), nonce, kSealNonceSize);
  gcm.EncryptAndAuthenticate(body, tag, kSealTagSize, nonce, kSealNonceSize, nullptr, 0, data,
                             size);
  return sealed;
}

int Decrypt(const std::uint8_t* key, std::size_t keySize, const std::uint8_t* data,
            std::size_t size, CryptoPP::SecByteBlock& plain) {
  if (data == nullptr || size < kSealOverhead) return kDecryptTooShort;
  const std::uint8_t* const salt = data;
  const std::uint8_t* const nonce = salt + kSealSaltSize;
  const std::uint8_t* const body = nonce + kSealNonceSize;
  // Cannot wrap after the check above: 44 bytes give an empty body, 52 give one of 8.
  const std::size_t bodySize = size - kSealOverhead;
  const std::uint8_t* const tag = body + bodySize;

  const CryptoPP::SecByteBlock aesKey = DeriveAesKey(key, keySize, salt);
  CryptoPP::GCM<CryptoPP::AES>::Decryption gcm;
  gcm.SetKeyWithIV(aesKey, aesKey.size(), nonce, kSealNonceSize);
  // A separate buffer, so that a bad tag leaves plain untouched and the unverified bytes are wiped
  // on return.
  CryptoPP::SecByteBlock opened(bodySize);
  if (!gcm.DecryptAndVerify(opened.data(), tag, kSealTagSize, nonce, kSealNonceSize, nullptr, 0,
                            body, bodySize)) {
    return kDecryptBadTag;
  }
  plain.swap(opened);
  return kDecryptOk;
}

}  // namespace zorv::platform::crypto
