// The runtime's C functions: each finds the request by its connection handle
// and reads or changes it. An unknown handle gives -1 everywhere.
#include <cstdlib>
#include <cstring>
#include <limits>
#include <new>

#include "platform/crypto/RuntimeCipher.h"
#include "platform/runtime/Request.h"
#include "service/host/RequestRuntime.h"

using ws::platform::runtime::FindRequest;
using ws::platform::runtime::Request;
using ws::runtime::connection;

namespace {

// A malloc'ed copy of size bytes (at least one byte is allocated).
void* MallocCopy(const void* data, std::size_t size) {
  void* p = std::malloc(size == 0 ? 1 : size);
  if (p != nullptr && size > 0) std::memcpy(p, data, size);
  return p;
}

// Hands a malloc'ed copy of a result to the caller's out-pointers.
std::int32_t HandOut(const unsigned char* bytes, std::size_t size, unsigned char** result,
                     std::uint64_t* resultLength) {
  void* copy = MallocCopy(bytes, size);
  if (copy == nullptr) return -1;
  *result = static_cast<unsigned char*>(copy);
  *resultLength = size;
  return 0;
}

// Shared by Encrypt and Decrypt: clears the out-parameters, then tells
// whether the call may go ahead.
bool StartCipherCall(connection conn, const unsigned char* key, std::int32_t keyLength,
                     const unsigned char* data, std::int32_t length, unsigned char** result,
                     std::uint64_t* resultLength) {
  if (result != nullptr) *result = nullptr;
  if (resultLength != nullptr) *resultLength = 0;
  return FindRequest(conn) != nullptr && keyLength >= 0 && length >= 0 &&
         (key != nullptr || keyLength == 0) && (data != nullptr || length == 0) &&
         result != nullptr && resultLength != nullptr;
}

}  // namespace

extern "C" {

std::int32_t SetHTTPResponseCode_ZORV_KELWS_(connection conn, std::int32_t status) {
  Request* r = FindRequest(conn);
  if (r == nullptr) return -1;
  r->SetStatus(status);
  return 0;
}

std::int32_t SetHTTPResponseMimeType_C_REST_ZORV_KELWS_(connection conn, const char* mimeType) {
  Request* r = FindRequest(conn);
  if (r == nullptr || mimeType == nullptr) return -1;
  r->SetMimeType(mimeType);
  return 0;
}

std::int32_t SetHTTPHeaderNameValue_C_REST_ZORV_KELWS_(connection conn, const char* name,
                                                       const char* value) {
  Request* r = FindRequest(conn);
  if (r == nullptr || name == nullptr || value == nullptr) return -1;
  r->AddHeader(name, value);
  return 0;
}

std::int32_t WriteOutput_C_REST_ZORV_KELWS_(connection conn, const void* bytes,
                                            std::int32_t length) {
  Request* r = FindRequest(conn);
  if (r == nullptr || length < 0 || (bytes == nullptr && length != 0)) return -1;
  r->AppendBody(bytes, static_cast<std::size_t>(length));
  return 0;
}

std::int32_t ReadPostData_C_REST_ZORV_KELWS_(connection conn, char* buffer, std::uint64_t* size) {
  Request* r = FindRequest(conn);
  if (r == nullptr || size == nullptr) return -1;
  const std::string& body = r->Body();
  const std::uint64_t needed = static_cast<std::uint64_t>(body.size()) + 1;
  if (buffer == nullptr || *size < needed) {
    *size = needed;
    return 1;
  }
  std::memcpy(buffer, body.data(), body.size());
  buffer[body.size()] = '\0';
  *size = body.size();
  return 0;
}

std::int32_t ReadFormData_C_REST_ZORV_KELWS_(connection conn, const char* fieldName, char* buffer,
                                             std::uint64_t* size) {
  Request* r = FindRequest(conn);
  if (r == nullptr || fieldName == nullptr || size == nullptr || !r->HasForm()) return -1;
  const std::optional<ws::platform::runtime::FormValue> value = r->FindFormValue(fieldName);
  if (!value) return -1;
  const std::size_t length = value->Length();
  const std::uint64_t needed = static_cast<std::uint64_t>(length) + 1;
  if (*size == 0) {
    *size = needed;
    return 0;
  }
  if (buffer == nullptr || *size < needed) return -2;
  // Decoded straight into the caller's buffer: nothing is copied twice.
  value->CopyTo(buffer);
  buffer[length] = '\0';
  return 0;
}

std::int32_t ReadRequestVariable_C_REST_ZORV_KELWS_(connection conn, const char* name, char* buffer,
                                                    std::uint64_t* size) {
  Request* r = FindRequest(conn);
  if (r == nullptr || name == nullptr || size == nullptr) return -1;
  const std::string* value = ws::platform::runtime::FindField(r->Query(), name);
  if (buffer == nullptr) {
    *size = value == nullptr ? 0 : static_cast<std::uint64_t>(value->size()) + 1;
    return 1;
  }
  if (value == nullptr || *size < static_cast<std::uint64_t>(value->size()) + 1) return 1;
  std::memcpy(buffer, value->data(), value->size());
  buffer[value->size()] = '\0';
  return 0;
}

std::int32_t GetAuthDetails_C_REST_ZORV_KELWS_(connection conn, char** userName, void** reserved1,
                                               void** reserved2, void** reserved3, void** reserved4,
                                               unsigned char** secret,
                                               std::uint64_t* secretLength) {
  for (void** p : {reserved1, reserved2, reserved3, reserved4}) {
    if (p != nullptr) *p = nullptr;
  }
  if (userName != nullptr) *userName = nullptr;
  if (secret != nullptr) *secret = nullptr;
  if (secretLength != nullptr) *secretLength = 0;
  Request* r = FindRequest(conn);
  if (r == nullptr || userName == nullptr || secret == nullptr || secretLength == nullptr)
    return -1;
  if (!r->HasUser()) return 0;
  const std::string& name = r->UserName();
  char* nameCopy = static_cast<char*>(MallocCopy(name.c_str(), name.size() + 1));
  void* secretCopy = MallocCopy(r->Secret().data(), r->Secret().size());
  if (nameCopy == nullptr || secretCopy == nullptr) {
    std::free(nameCopy);
    std::free(secretCopy);
    return -1;
  }
  *userName = nameCopy;
  *secret = static_cast<unsigned char*>(secretCopy);
  *secretLength = r->Secret().size();
  return 0;
}

std::int32_t GetEncryptKey_C_REST_ZORV_KELWS_(connection conn, unsigned char** key,
                                              std::uint64_t* keyLength) {
  if (key != nullptr) *key = nullptr;
  if (keyLength != nullptr) *keyLength = 0;
  if (FindRequest(conn) == nullptr || key == nullptr || keyLength == nullptr) return -1;
  const CryptoPP::SecByteBlock& runtimeKey = ws::platform::runtime::RuntimeKey();
  if (runtimeKey.empty()) return 0;
  return HandOut(runtimeKey.data(), runtimeKey.size(), key, keyLength);
}

std::int32_t Encrypt_C_REST_ZORV_KELWS_(connection conn, const unsigned char* key,
                                        std::int32_t keyLength, const unsigned char* data,
                                        std::int32_t length, unsigned char** result,
                                        std::uint64_t* resultLength) {
  if (!StartCipherCall(conn, key, keyLength, data, length, result, resultLength)) return -1;
  try {
    std::vector<std::uint8_t> sealed = zorv::platform::crypto::Encrypt(
        key, static_cast<std::size_t>(keyLength), data, static_cast<std::size_t>(length));
    return HandOut(sealed.data(), sealed.size(), result, resultLength);
  } catch (...) {
    return -1;
  }
}

std::int32_t Decrypt_C_REST_ZORV_KELWS_(connection conn, const unsigned char* key,
                                        std::int32_t keyLength, const unsigned char* data,
                                        std::int32_t length, unsigned char** result,
                                        std::uint64_t* resultLength) {
  if (!StartCipherCall(conn, key, keyLength, data, length, result, resultLength)) return -1;
  try {
    CryptoPP::SecByteBlock plain;
    int rc = zorv::platform::crypto::Decrypt(key, static_cast<std::size_t>(keyLength), data,
                                             static_cast<std::size_t>(length), plain);
    if (rc != zorv::platform::crypto::kDecryptOk) return rc;
    return HandOut(plain.data(), plain.size(), result, resultLength);
  } catch (...) {
    return -1;
  }
}

std::int32_t FlushOutput_ZORV_KELWS_(connection conn) {
  // The reply goes out when the run call returns; nothing is sent earlier.
  return FindRequest(conn) == nullptr ? -1 : 0;
}

}  // extern "C"
