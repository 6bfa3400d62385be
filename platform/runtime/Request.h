// One HTTP request as the runtime serves it to a plug-in: the request object
// handed to the run entry point (inputs, outputs, method name) and everything
// the runtime's C functions read and write for it (body, form fields, query
// variables, the user, the reply). wshost builds one per request, registers
// it under a connection handle (ConnectionScope) for the plug-in's run call,
// then turns it into the HTTP reply with TakeReply. Used by one thread at a
// time.
#pragma once

#include <cryptopp/secblock.h>

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "platform/runtime/FormData.h"
#include "platform/runtime/RuntimeApi.h"
#include "platform/runtime/ServiceDescriptor.h"
#include "service/host/RequestRuntime.h"
#include "zorv/qor/StringBase.h"

namespace ws::platform::runtime {

// What goes back to the client.
struct Reply {
  int status = 200;
  std::vector<std::pair<std::string, std::string>> headers;  // in the order added
  std::string contentType;                                   // empty: no Content-Type header
  std::string body;
};

// Marks a request whose body is an application/x-www-form-urlencoded form.
struct UrlEncodedBody {};

class WS_RUNTIME_API Request final : public ws::runtime::RequestObject {
 public:
  // descriptor must outlive the request. methodName is UTF-8. form holds the
  // fields of a form body (decoded, e.g. multipart), or nothing when the body
  // is not a form. body is the raw request body.
  Request(const ServiceDescriptor& descriptor, const std::string& methodName, FormFields query,
          std::optional<FormFields> form, std::string body);
  // A request whose raw body is a URL-encoded form: the body is split once
  // and each value is decoded from it only when read, so that a large field
  // is never held twice.
  Request(const ServiceDescriptor& descriptor, const std::string& methodName, FormFields query,
          UrlEncodedBody, std::string body);
  ~Request();
  Request(const Request&) = delete;
  Request& operator=(const Request&) = delete;

  // The logged-in user and the secret the runtime hands out for it. The
  // secret is wiped when the request ends.
  void SetUser(const std::string& name, const std::string& secret);

  // --- The request object. ------------------------------------------------
  // An input is the first query variable of that name, else the first form
  // field. Text inputs are decoded from UTF-8; int32 inputs must be an
  // optional sign and decimal digits within 32 bits. Returns 0 when the
  // destination was filled, -1 (destination unchanged) otherwise; a null
  // destination gives -1.
  std::int32_t ReadInputValue(const zorv::qor::WideString& name, void* destination) override;
  // Records the output (replacing an earlier one of that name in place).
  // Returns 0, or -1 for a null value.
  std::int32_t SetOutputValue(const zorv::qor::WideString& name, const void* value) override;
  // Not part of what the runtime offers; returns -1.
  std::int32_t Reserved() override;
  const zorv::qor::WideString* GetMethodName() override;

  // --- What the C functions read. -----------------------------------------
  const FormFields& Query() const { return query_; }
  // Whether the body is a form.
  bool HasForm() const { return form_.has_value() || encodedForm_.has_value(); }
  // The first form field named name, or nothing (also when there is no
  // form). The value refers to the request and lives as long as it does.
  std::optional<FormValue> FindFormValue(std::string_view name) const;
  const std::string& Body() const { return body_; }
  bool HasUser() const { return hasUser_; }
  const std::string& UserName() const { return userName_; }
  const CryptoPP::SecByteBlock& Secret() const { return secret_; }

  // --- What the C functions write. ----------------------------------------
  void SetStatus(int status) { status_ = status; }
  void SetMimeType(std::string mimeType) { mimeType_ = std::move(mimeType); }
  void AddHeader(std::string name, std::string value);
  void AppendBody(const void* bytes, std::size_t length);

  // The reply by the rules of the HTTP mapping: the status and headers set;
  // a written body with its MIME type (application/octet-stream when none
  // was set); else, when outputs were set, a JSON object of them in the
  // order set with application/json; else an empty body (with the MIME type
  // if one was set). Leaves the request's reply state empty.
  Reply TakeReply();

 private:
  struct Output {
    std::string name;  // UTF-8
    ValueType type;
    std::int32_t number;
    std::string text;  // UTF-8
  };

  const ServiceDescriptor& descriptor_;
  zorv::qor::WideString methodName_;
  FormFields query_;
  std::optional<FormFields> form_;
  std::optional<EncodedFields> encodedForm_;  // values lie in body_
  std::string body_;
  bool hasUser_ = false;
  std::string userName_;
  CryptoPP::SecByteBlock secret_;

  int status_ = 200;
  std::string mimeType_;
  std::vector<std::pair<std::string, std::string>> headers_;
  bool bodyWritten_ = false;
  std::string replyBody_;
  std::vector<Output> outputs_;
};

// Registers a request under a fresh connection handle for as long as the
// scope lives; the runtime's C functions find it by that handle. Handles are
// never 0 and unique among the live scopes. Thread safe.
class WS_RUNTIME_API ConnectionScope {
 public:
  explicit ConnectionScope(Request& request);
  ~ConnectionScope();
  ConnectionScope(const ConnectionScope&) = delete;
  ConnectionScope& operator=(const ConnectionScope&) = delete;

  ws::runtime::connection Id() const { return id_; }

 private:
  ws::runtime::connection id_ = 0;
  std::uint32_t slot_ = 0;
};

// The request registered under conn, or null.
Request* FindRequest(ws::runtime::connection conn);

// The runtime key that GetEncryptKey hands out (empty until set). Call it
// before requests are served.
WS_RUNTIME_API void SetRuntimeKey(const unsigned char* key, std::size_t length);
const CryptoPP::SecByteBlock& RuntimeKey();

}  // namespace ws::platform::runtime
