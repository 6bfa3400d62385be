#include "certs/Envelope.h"

#include <cryptopp/aes.h>
#include <cryptopp/modes.h>
#include <cryptopp/osrng.h>
#include <cryptopp/pwdbased.h>
#include <cryptopp/sha.h>

#include <cstdlib>
#include <cstring>

#include "certs/StatusFailure.h"
#include "zorv/qor/Exception.h"

namespace ws::runtime::sysAdmin {
namespace {

constexpr std::size_t kMaxSecretLength = 0x7FFFFFFF;  // below 2^31

void CheckSecretLengths(std::size_t passwordLength, std::size_t saltLength) {
  if (passwordLength > kMaxSecretLength || saltLength > kMaxSecretLength) {
    ZORV_THROW(zorv::qor::exception::OutOfRange());
  }
}

// Crypto++ copies from its inputs even when they are empty; hand it a valid
// address in that case.
const std::uint8_t* NonNull(const std::uint8_t* p) {
  static const std::uint8_t kEmpty = 0;
  return p != nullptr ? p : &kEmpty;
}

struct EnvelopeKey {
  std::uint8_t bytes[kEnvelopeKeyLength];
  EnvelopeKey() { std::memset(bytes, 0, sizeof bytes); }
  ~EnvelopeKey() { CryptoPP::SecureWipeBuffer(bytes, sizeof bytes); }
  EnvelopeKey(const EnvelopeKey&) = delete;
  EnvelopeKey& operator=(const EnvelopeKey&) = delete;
};

void DeriveKey(const std::uint8_t* password, std::size_t passwordLength, const std::uint8_t* salt,
               std::size_t saltLength, EnvelopeKey& key) {
  DerivePbkdf2HmacSha1(password, passwordLength, salt, saltLength, kEnvelopeIterations, key.bytes,
                       sizeof key.bytes);
}

// The start of every call: nothing (false) when status already failed;
// otherwise the secrets' lengths are checked (OutOfRange) and key derived.
bool StartCall(const std::uint8_t* password, std::size_t passwordLength, const std::uint8_t* salt,
               std::size_t saltLength, const zorv::qor::StatusChain& status, EnvelopeKey& key) {
  if (status.code < 0) return false;
  CheckSecretLengths(passwordLength, saltLength);
  DeriveKey(password, passwordLength, salt, saltLength, key);
  return true;
}

// The padding length of a decrypted plaintext of length bytes (a non-zero
// multiple of 16), or 0 when the padding is not 1 to 16 bytes that all hold
// their count. Every one of the last 16 bytes is looked at (no early stop),
// so the time does not depend on where a wrong byte sits.
std::size_t CheckedPadding(const std::uint8_t* plain, std::size_t length) {
  const std::uint8_t pad = plain[length - 1];
  unsigned bad = (pad == 0 || pad > kEnvelopeBlockLength) ? 1U : 0U;
  for (std::size_t i = 1; i <= kEnvelopeBlockLength; ++i) {
    const unsigned inPad = i <= pad ? 1U : 0U;
    bad |= inPad & (plain[length - i] != pad ? 1U : 0U);
  }
  return bad != 0 ? 0 : pad;
}

}  // namespace

std::size_t EnvelopeSizeFor(std::size_t plaintextLength) {
  const std::size_t pad = kEnvelopeBlockLength - plaintextLength % kEnvelopeBlockLength;
  return plaintextLength + pad + kEnvelopeBlockLength;
}

void DerivePbkdf2HmacSha1(const std::uint8_t* password, std::size_t passwordLength,
                          const std::uint8_t* salt, std::size_t saltLength,
                          std::uint32_t iterations, std::uint8_t* out, std::size_t outLength) {
  CheckSecretLengths(passwordLength, saltLength);
  CryptoPP::PKCS5_PBKDF2_HMAC<CryptoPP::SHA1> kdf;
  kdf.DeriveKey(out, outLength, 0, NonNull(password), passwordLength, NonNull(salt), saltLength,
                iterations);
}

namespace {

// The envelope of plaintext into result (EnvelopeSizeFor(plaintextLength)
// bytes): a fresh vector, then the ciphertext. plaintext may be result + 16
// (encrypting in place). The whole blocks are encrypted straight from the
// plaintext; only the last, padded block is assembled separately.
void SealInto(const EnvelopeKey& key, const std::uint8_t* plaintext, std::size_t plaintextLength,
              std::uint8_t* result) {
  {
    CryptoPP::AutoSeededX917RNG<CryptoPP::AES> rng;
    rng.GenerateBlock(result, kEnvelopeBlockLength);
  }
  CryptoPP::CBC_Mode<CryptoPP::AES>::Encryption cipher(key.bytes, sizeof key.bytes, result);
  const std::size_t pad = kEnvelopeBlockLength - plaintextLength % kEnvelopeBlockLength;
  const std::size_t whole = plaintextLength - plaintextLength % kEnvelopeBlockLength;
  std::uint8_t* cursor = result + kEnvelopeBlockLength;
  if (whole > 0) {
    cipher.ProcessData(cursor, plaintext, whole);
    cursor += whole;
  }
  std::uint8_t last[kEnvelopeBlockLength];
  const std::size_t tail = plaintextLength - whole;
  if (tail > 0) std::memcpy(last, plaintext + whole, tail);
  std::memset(last + tail, static_cast<int>(pad), pad);
  cipher.ProcessData(cursor, last, kEnvelopeBlockLength);
  CryptoPP::SecureWipeBuffer(last, sizeof last);
}

}  // namespace

void EncryptEnvelope(const std::uint8_t* password, std::size_t passwordLength,
                     const std::uint8_t* salt, std::size_t saltLength,
                     const std::uint8_t* plaintext, std::size_t plaintextLength, std::uint8_t** out,
                     std::size_t* outLength, zorv::qor::StatusChain& status) {
  EnvelopeKey key;
  if (!StartCall(password, passwordLength, salt, saltLength, status, key)) return;

  const std::size_t size = EnvelopeSizeFor(plaintextLength);
  if (size < plaintextLength) {  // wrapped: no buffer of that size can exist
    FailStatus(status);
    return;
  }
  auto* result = static_cast<std::uint8_t*>(std::malloc(size));
  if (result == nullptr) {
    FailStatus(status);
    return;
  }
  SealInto(key, plaintext, plaintextLength, result);
  *out = result;
  *outLength = size;
}

void EncryptEnvelopeInPlace(MallocBuffer& buffer, const std::uint8_t* password,
                            std::size_t passwordLength, const std::uint8_t* salt,
                            std::size_t saltLength, zorv::qor::StatusChain& status) {
  EnvelopeKey key;
  if (!StartCall(password, passwordLength, salt, saltLength, status, key)) return;
  if (buffer.Data() == nullptr || buffer.Length() < kEnvelopeBlockLength) {
    FailStatus(status);
    return;
  }
  const std::size_t plaintextLength = buffer.Length() - kEnvelopeBlockLength;
  SealInto(key, buffer.Data() + kEnvelopeBlockLength, plaintextLength, buffer.Data());
  buffer.SetLength(EnvelopeSizeFor(plaintextLength));
}

void DecryptEnvelope(const std::uint8_t* envelope, std::size_t envelopeLength,
                     const std::uint8_t* password, std::size_t passwordLength,
                     const std::uint8_t* salt, std::size_t saltLength, std::uint8_t** out,
                     std::size_t* outLength, zorv::qor::StatusChain& status) {
  EnvelopeKey key;
  if (!StartCall(password, passwordLength, salt, saltLength, status, key)) return;

  if (envelope == nullptr || envelopeLength < 2 * kEnvelopeBlockLength ||
      (envelopeLength - kEnvelopeBlockLength) % kEnvelopeBlockLength != 0) {
    FailStatus(status);
    return;
  }
  const std::size_t length = envelopeLength - kEnvelopeBlockLength;
  auto* plain = static_cast<std::uint8_t*>(std::malloc(length));
  if (plain == nullptr) {
    FailStatus(status);
    return;
  }
  CryptoPP::CBC_Mode<CryptoPP::AES>::Decryption cipher(key.bytes, sizeof key.bytes, envelope);
  cipher.ProcessData(plain, envelope + kEnvelopeBlockLength, length);

  const std::size_t pad = CheckedPadding(plain, length);
  if (pad == 0) {
    CryptoPP::SecureWipeBuffer(plain, length);
    std::free(plain);
    FailStatus(status);
    return;
  }
  *out = plain;
  *outLength = length - pad;
}

void DecryptEnvelopeInPlace(MallocBuffer& envelope, const std::uint8_t* password,
                            std::size_t passwordLength, const std::uint8_t* salt,
                            std::size_t saltLength, zorv::qor::StatusChain& status) {
  EnvelopeKey key;
  if (!StartCall(password, passwordLength, salt, saltLength, status, key)) return;

  const std::size_t envelopeLength = envelope.Length();
  if (envelope.Data() == nullptr || envelopeLength < 2 * kEnvelopeBlockLength ||
      (envelopeLength - kEnvelopeBlockLength) % kEnvelopeBlockLength != 0) {
    envelope.Reset();
    FailStatus(status);
    return;
  }
  std::uint8_t* const bytes = envelope.Data();
  const std::size_t length = envelopeLength - kEnvelopeBlockLength;
  {
    // CBC decryption may write over its own input.
    CryptoPP::CBC_Mode<CryptoPP::AES>::Decryption cipher(key.bytes, sizeof key.bytes, bytes);
    cipher.ProcessData(bytes + kEnvelopeBlockLength, bytes + kEnvelopeBlockLength, length);
  }
  const std::size_t pad = CheckedPadding(bytes + kEnvelopeBlockLength, length);
  if (pad == 0) {
    CryptoPP::SecureWipeBuffer(bytes, envelopeLength);
    envelope.Reset();
    FailStatus(status);
    return;
  }
  std::memmove(bytes, bytes + kEnvelopeBlockLength, length - pad);
  envelope.SetLength(length - pad);
}

}  // namespace ws::runtime::sysAdmin
