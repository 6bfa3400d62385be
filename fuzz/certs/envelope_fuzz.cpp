// Decrypts fuzz input as an envelope: the first byte gives the password
// length (at most 31), then come the password and the envelope. Anything
// accepted must carry valid padding, so it re-encrypts to an envelope of the
// same length that decrypts to the same plaintext.
#include <cstdlib>
#include <cstring>

#include "certs/Envelope.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size < 1) return 0;
  const std::size_t passwordLength = data[0] & 31;
  if (size < 1 + passwordLength) return 0;
  const std::uint8_t* password = data + 1;
  const std::uint8_t* envelope = password + passwordLength;
  const std::size_t envelopeLength = size - 1 - passwordLength;
  static const std::uint8_t salt[] = {'f', 'u', 'z', 'z'};

  zorv::qor::StatusChain status;
  std::uint8_t* plain = nullptr;
  std::size_t plainLength = 0;
  ws::runtime::sysAdmin::DecryptEnvelope(envelope, envelopeLength, password, passwordLength, salt,
                                         sizeof salt, &plain, &plainLength, status);
  if (status.code < 0) {
    if (plain != nullptr) std::abort();
    return 0;
  }
  if (plainLength + 16 >= envelopeLength || envelopeLength - 16 - plainLength > 16) std::abort();
  std::uint8_t* again = nullptr;
  std::size_t againLength = 0;
  ws::runtime::sysAdmin::EncryptEnvelope(password, passwordLength, salt, sizeof salt, plain,
                                         plainLength, &again, &againLength, status);
  if (status.code < 0 || againLength != envelopeLength) std::abort();
  std::uint8_t* back = nullptr;
  std::size_t backLength = 0;
  ws::runtime::sysAdmin::DecryptEnvelope(again, againLength, password, passwordLength, salt,
                                         sizeof salt, &back, &backLength, status);
  if (status.code < 0 || backLength != plainLength ||
      (plainLength > 0 && std::memcmp(back, plain, plainLength) != 0)) {
    std::abort();
  }
  std::free(plain);
  std::free(again);
  std::free(back);
  return 0;
}
