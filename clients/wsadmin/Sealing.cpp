/*
 * Adapts the envelope cipher and the Base64 library to strings and vectors. Seal copies the
 * envelope's result out of a raw buffer, Base64Url prepares bytes for a URL, and
 * DecodeStandardBase64 reads a salt from the controller. The two Base64 directions use different
 * alphabets, so the output of Base64Url is not meant for DecodeStandardBase64.
 */
#include "clients/wsadmin/Sealing.h"

#include <new>

#include "certs/Envelope.h"
#include "clients/wsadmin/Failure.h"
#include "zorv/qor/Base64.h"

namespace wsadmin {
namespace {
namespace sa = ws::runtime::sysAdmin;
}  // namespace

std::vector<std::uint8_t> Seal(const std::string& password, const std::vector<std::uint8_t>& salt,
                               const std::string& plain) {
  std::uint8_t* out = nullptr;
  std::size_t length = 0;
  zorv::qor::StatusChain status;
  sa::EncryptEnvelope(reinterpret_cast<const std::uint8_t*>(password.data()), password.size(),
                      salt.data(), salt.size(), reinterpret_cast<const std::uint8_t*>(plain.data()),
                      plain.size(), &out, &length, status);
  // The envelope fails only when memory runs out.
  if (status.code < 0 || out == nullptr) throw std::bad_alloc();
  // owned takes the buffer over before the copy is made, because allocating the vector can itself
  // throw.
  const sa::MallocBuffer owned(out, length);
  return std::vector<std::uint8_t>(owned.Data(), owned.Data() + owned.Length());
}

std::string Base64Url(const std::vector<std::uint8_t>& bytes) {
  // This alphabet has '-' and '_' where the standard one has '+' and '/', so those two need no
  // escaping in a query.
  return zorv::qor::Base64Encode(bytes.data(), bytes.size(), zorv::qor::Base64UrlSafe);
}

std::vector<std::uint8_t> DecodeStandardBase64(const std::string& text) {
  // The length is worked out first so that out can be allocated at its size before decoding.
  // Either step can find the text invalid, and both report it with the same message.
  const std::size_t n = zorv::qor::Base64DecodedLength(text.data(), text.data() + text.size());
  if (n == zorv::qor::kBase64InvalidLength) {
    ZORV_THROW(Refused("the controller sent a salt that is not Base64"));
  }
  std::vector<std::uint8_t> out(n);
  // Empty text gives n = 0 and an empty result; decoding is skipped because an empty vector's
  // data() may be null.
  if (n > 0 && zorv::qor::Base64Decode(text.data(), text.data() + text.size(), out.data(),
                                       out.data() + out.size(), zorv::qor::Base64Standard) != 0) {
    ZORV_THROW(Refused("the controller sent a salt that is not Base64"));
  }
  return out;
}

}  // namespace wsadmin
