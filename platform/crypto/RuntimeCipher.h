// The runtime's symmetric encryption under a caller's key K (a user's secret
// or the runtime key). A sealed message is
//   salt (16 random bytes) || nonce (12 random bytes) || ciphertext || tag (16)
// where the ciphertext and tag come from AES-256-GCM without associated data,
// under the AES key PBKDF2-HMAC-SHA256(K, salt, 10000 iterations, 32 bytes).
// Outside clients implement the same layout independently, so it is fixed.
// Derived keys and decrypted bytes live in buffers that are wiped when freed.
// Thread safety: the functions keep no state and may run on several threads.
#pragma once

#include <cryptopp/secblock.h>

#include <cstddef>
#include <cstdint>
#include <vector>

namespace zorv::platform::crypto {

constexpr std::size_t kSealSaltSize = 16;
constexpr std::size_t kSealNonceSize = 12;
constexpr std::size_t kSealTagSize = 16;
constexpr std::size_t kSealOverhead = kSealSaltSize + kSealNonceSize + kSealTagSize;
constexpr unsigned kSealKeyIterations = 10000;

// Result codes of Decrypt.
constexpr int kDecryptOk = 0;
constexpr int kDecryptTooShort = 1;  // fewer than kSealOverhead bytes
constexpr int kDecryptBadTag = 2;    // wrong key, or any byte altered

// Seals data[0, size) under key[0, keySize) (any length, empty allowed) with
// a fresh random salt and nonce. Returns size + kSealOverhead bytes. Throws
// zorv::qor::osdep::PosixError when the random source fails.
std::vector<std::uint8_t> Encrypt(const std::uint8_t* key, std::size_t keySize,
                                  const std::uint8_t* data, std::size_t size);

// Opens a message made by Encrypt under the same key. Returns kDecryptOk and
// sets plain to the original bytes (possibly none); otherwise returns
// kDecryptTooShort or kDecryptBadTag and leaves plain unchanged. Never throws
// for any input bytes.
int Decrypt(const std::uint8_t* key, std::size_t keySize, const std::uint8_t* data,
            std::size_t size, CryptoPP::SecByteBlock& plain);

}  // namespace zorv::platform::crypto
