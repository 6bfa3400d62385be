// The interface of the web-services runtime (libws_runtime.so.13): the
// request object handed to the plug-in's run entry point and the C functions
// that read a request and write its reply. The runtime owns the request
// object and every connection; the plug-in only borrows them for the
// duration of one run call. Buffers the runtime returns belong to the caller
// and are released with free(). All functions may be called from several
// request threads at once, each with its own connection.
#pragma once

#include <cstdint>

#include "service/host/HostVisibility.h"
#include "zorv/qor/StringBase.h"

namespace ws::runtime {

// The handle of one request; every runtime function takes it first.
using connection = std::uint32_t;

// The runtime's view of the web method being served. The order of the four
// virtual operations is part of the binary interface and must not change;
// the plug-in never deletes a request object, so there is no virtual
// destructor.
class RequestObject {
 public:
  // Fills *destination with the named input. destination points at a
  // std::int32_t or a zorv::qor::WideString, as the web method declares the
  // input. A missing input, or an integer input whose text is not a number,
  // leaves *destination unchanged. The plug-in ignores the result.
  virtual std::int32_t ReadInputValue(const zorv::qor::WideString& name, void* destination) = 0;

  // Copies *value into the named output; value points at a std::int32_t or
  // a zorv::qor::WideString, as the web method declares the output.
  virtual std::int32_t SetOutputValue(const zorv::qor::WideString& name, const void* value) = 0;

  // Holds the third slot of the interface; the plug-in never calls it.
  virtual std::int32_t Reserved() = 0;

  // The name of the web method being served, owned by the request object
  // and valid for the whole run call. Never null.
  virtual const zorv::qor::WideString* GetMethodName() = 0;

 protected:
  RequestObject() = default;
  RequestObject(const RequestObject&) = default;
  RequestObject& operator=(const RequestObject&) = default;
  ~RequestObject() = default;
};

}  // namespace ws::runtime

extern "C" {

// Sets the reply's HTTP status (the default is 200). Returns 0.
ZORV_HOST_IMPORT std::int32_t SetHTTPResponseCode_ZORV_KELWS_(ws::runtime::connection conn,
                                                              std::int32_t status);

// Sets the reply's MIME type to the NUL-terminated text mimeType. Returns 0.
ZORV_HOST_IMPORT std::int32_t SetHTTPResponseMimeType_C_REST_ZORV_KELWS_(
    ws::runtime::connection conn, const char* mimeType);

// Adds the reply header name: value (both NUL-terminated). Returns 0.
ZORV_HOST_IMPORT std::int32_t SetHTTPHeaderNameValue_C_REST_ZORV_KELWS_(
    ws::runtime::connection conn, const char* name, const char* value);

// Appends length bytes (0 to 2^31-1) to the reply body. Returns 0, or
// non-zero when length is negative or bytes is null with a non-zero length.
ZORV_HOST_IMPORT std::int32_t WriteOutput_C_REST_ZORV_KELWS_(ws::runtime::connection conn,
                                                             const void* bytes,
                                                             std::int32_t length);

// Copies the raw request body into buffer as NUL-terminated text.
// *size is the buffer's size on entry. Returns 0 when the body and its
// terminator fit (*size then holds the body length); otherwise non-zero
// with *size set to the needed size (body length plus 1) and buffer
// untouched.
ZORV_HOST_IMPORT std::int32_t ReadPostData_C_REST_ZORV_KELWS_(ws::runtime::connection conn,
                                                              char* buffer, std::uint64_t* size);

// Reads the form field fieldName of a POST body. Negative: no such field
// or no form body. With *size 0 on entry: returns 0 with *size = text length
// plus 1. Otherwise fills buffer with the NUL-terminated text when *size is
// large enough and returns 0; a buffer too small gives a negative result.
ZORV_HOST_IMPORT std::int32_t ReadFormData_C_REST_ZORV_KELWS_(ws::runtime::connection conn,
                                                              const char* fieldName, char* buffer,
                                                              std::uint64_t* size);

// Reads the query-string variable name. With a null buffer: returns
// non-zero and sets *size to the value's length plus 1 (0 when there is no
// such variable). With a buffer of *size bytes that fits the value and its
// terminator: fills it and returns 0. Any other case returns non-zero.
ZORV_HOST_IMPORT std::int32_t ReadRequestVariable_C_REST_ZORV_KELWS_(ws::runtime::connection conn,
                                                                     const char* name, char* buffer,
                                                                     std::uint64_t* size);

// The identity of the logged-in user. On success (0): *userName is a
// malloc'ed NUL-terminated name, or null when the request has no user;
// *secret a malloc'ed buffer of *secretLength bytes (null and 0 without a
// user). The four reserved out-pointers are passed null by the plug-in and
// must be ignored when null. Non-zero: failure, out-parameters null and 0.
ZORV_HOST_IMPORT std::int32_t GetAuthDetails_C_REST_ZORV_KELWS_(
    ws::runtime::connection conn, char** userName, void** reserved1, void** reserved2,
    void** reserved3, void** reserved4, unsigned char** secret, std::uint64_t* secretLength);

// The runtime's own key, for requests without a user: a malloc'ed buffer
// in *key of *keyLength bytes. Returns 0; *keyLength 0 (and *key null) when
// the runtime has no key, non-zero on failure.
ZORV_HOST_IMPORT std::int32_t GetEncryptKey_C_REST_ZORV_KELWS_(ws::runtime::connection conn,
                                                               unsigned char** key,
                                                               std::uint64_t* keyLength);

// Encrypts length bytes of data with the key. On success (0) *result is a
// malloc'ed buffer of *resultLength bytes; non-zero: failure, *result null.
ZORV_HOST_IMPORT std::int32_t Encrypt_C_REST_ZORV_KELWS_(
    ws::runtime::connection conn, const unsigned char* key, std::int32_t keyLength,
    const unsigned char* data, std::int32_t length, unsigned char** result,
    std::uint64_t* resultLength);

// Decrypts what Encrypt produced with the same key. On success (0) *result
// is a malloc'ed buffer of *resultLength bytes; non-zero (short input, wrong
// key, tampered data): failure, *result null.
ZORV_HOST_IMPORT std::int32_t Decrypt_C_REST_ZORV_KELWS_(
    ws::runtime::connection conn, const unsigned char* key, std::int32_t keyLength,
    const unsigned char* data, std::int32_t length, unsigned char** result,
    std::uint64_t* resultLength);

// Sends the reply as it stands. Returns 0.
ZORV_HOST_IMPORT std::int32_t FlushOutput_ZORV_KELWS_(ws::runtime::connection conn);

}  // extern "C"
