// Password-based encryption envelope: PBKDF2-HMAC-SHA1 (1000 iterations) turns
// a password and a salt into an AES-192 key; the plaintext is padded (PKCS #7)
// and encrypted in CBC mode under a random initialisation vector that is sent
// in front of the ciphertext:
//
//   offset 0   16 bytes  initialisation vector
//   offset 16  n bytes   ciphertext of plaintext + padding, n a multiple of 16
//
// No state is shared between calls; every function may run on several threads
// at once. Buffers handed out come from malloc and belong to the caller, who
// releases them with free.
#pragma once

#include <cstddef>
#include <cstdint>

#include "certs/MallocBuffer.h"
#include "zorv/qor/StatusChain.h"

namespace ws::runtime::sysAdmin {

constexpr std::uint32_t kEnvelopeIterations = 1000;
constexpr std::size_t kEnvelopeKeyLength = 24;    // AES-192
constexpr std::size_t kEnvelopeBlockLength = 16;  // AES block, also the vector length

// Size of the envelope that EncryptEnvelope makes for a plaintext of the given
// length: length + padding (1 to 16 bytes) + 16.
std::size_t EnvelopeSizeFor(std::size_t plaintextLength);

// PBKDF2 with HMAC-SHA1 (PKCS #5 v2.0) of password and salt into
// out[0, outLength). Either input may be empty (a null pointer with length 0).
// Raises zorv::qor::exception::OutOfRange when password or salt is 2^31 bytes
// or longer.
void DerivePbkdf2HmacSha1(const std::uint8_t* password, std::size_t passwordLength,
                          const std::uint8_t* salt, std::size_t saltLength,
                          std::uint32_t iterations, std::uint8_t* out, std::size_t outLength);

// Encrypts plaintext under password and salt. Does nothing when status.code is
// already negative. On success *out receives a malloc'd envelope of
// EnvelopeSizeFor(plaintextLength) bytes and *outLength its size. When memory
// runs out status.code becomes -1 (its description is released) and *out and
// *outLength are left alone. Raises OutOfRange, before allocating anything,
// when password or salt is 2^31 bytes or longer.
void EncryptEnvelope(const std::uint8_t* password, std::size_t passwordLength,
                     const std::uint8_t* salt, std::size_t saltLength,
                     const std::uint8_t* plaintext, std::size_t plaintextLength, std::uint8_t** out,
                     std::size_t* outLength, zorv::qor::StatusChain& status);

// EncryptEnvelope without a second buffer: buffer holds 16 bytes of room
// for the vector, then the plaintext (Length() - 16 bytes), in an allocation
// of at least EnvelopeSizeFor(Length() - 16) bytes, and becomes the envelope
// (Length() is then that size). Does nothing when status.code is already
// negative; fails (status.code -1, buffer unchanged) when buffer is shorter
// than 16 bytes. Raises OutOfRange as EncryptEnvelope does.
void EncryptEnvelopeInPlace(MallocBuffer& buffer, const std::uint8_t* password,
                            std::size_t passwordLength, const std::uint8_t* salt,
                            std::size_t saltLength, zorv::qor::StatusChain& status);

// Decrypts an envelope made by EncryptEnvelope. Does nothing when status.code
// is already negative. Fails (status.code -1, description released, nothing
// handed out, *out and *outLength left alone) when the envelope is shorter
// than 32 bytes, its length minus 16 is not a multiple of 16, the padding is
// not 1 to 16 bytes all holding their count, or memory runs out. A wrong
// password or salt almost always fails the padding check; the rest of the
// time it yields wrong bytes, which the caller's format checks must catch.
// On success *out is a malloc'd buffer of the plaintext (at least one byte is
// allocated even for an empty plaintext) and *outLength its length.
// Raises OutOfRange when password or salt is 2^31 bytes or longer.
void DecryptEnvelope(const std::uint8_t* envelope, std::size_t envelopeLength,
                     const std::uint8_t* password, std::size_t passwordLength,
                     const std::uint8_t* salt, std::size_t saltLength, std::uint8_t** out,
                     std::size_t* outLength, zorv::qor::StatusChain& status);

// DecryptEnvelope without a second buffer: the plaintext replaces the
// envelope in its own buffer (envelope.Length() becomes the plaintext
// length; the allocation keeps its size). Checks and failures are those of
// DecryptEnvelope; on failure the buffer is wiped and released.
void DecryptEnvelopeInPlace(MallocBuffer& envelope, const std::uint8_t* password,
                            std::size_t passwordLength, const std::uint8_t* salt,
                            std::size_t saltLength, zorv::qor::StatusChain& status);

}  // namespace ws::runtime::sysAdmin
