// An in-process stand-in for the request runtime, linked into the unit
// tests instead of the platform's runtime library: each FakeConnection is one
// request whose inputs a test prepares and whose reply it inspects, and
// FakeRequest is the request object. The runtime's cipher is replaced by a
// transparent one: Encrypt(key, data) = "ENC(" key ")" data, and Decrypt
// accepts exactly that prefix for its key. Connections are registered in a
// process-wide table under a lock; each one is used by one test thread.
#pragma once

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <utility>
#include <variant>
#include <vector>

#include "service/host/RequestRuntime.h"

namespace ws::runtime::testing {

// The fake cipher text of data under key.
std::string FakeSeal(const std::string& key, const std::string& data);

class FakeConnection {
 public:
  FakeConnection();
  ~FakeConnection();
  FakeConnection(const FakeConnection&) = delete;
  FakeConnection& operator=(const FakeConnection&) = delete;

  connection Id() const { return id_; }

  // Request side, set by the test.
  std::optional<std::string> postData;
  std::map<std::string, std::string> formFields;
  std::map<std::string, std::string> requestVariables;
  std::optional<std::string> userName;  // no user when empty
  std::string userSecret;
  std::int32_t authDetailsResult = 0;
  std::string runtimeKey;
  std::int32_t encryptKeyResult = 0;
  std::int32_t encryptResult = 0;  // non-zero: Encrypt fails

  // Reply side, filled by the runtime functions.
  std::vector<std::int32_t> statusCalls;
  std::optional<std::string> mimeType;
  std::vector<std::pair<std::string, std::string>> headers;
  std::string body;
  int flushCount = 0;
  // Every runtime function called, by name without its suffix, in order.
  std::vector<std::string> calls;
  // The keys the cipher was called with.
  std::vector<std::string> cipherKeys;

  // The last status set, or 200 when none was.
  std::int32_t Status() const { return statusCalls.empty() ? 200 : statusCalls.back(); }
  bool HasHeader(const std::string& name) const;
  std::string Header(const std::string& name) const;
  bool Called(const std::string& function) const;

 private:
  connection id_;
};

// The connection registered under id, or null.
FakeConnection* FindFakeConnection(connection id);

using FakeValue = std::variant<std::int32_t, std::wstring>;

class FakeRequest : public RequestObject {
 public:
  explicit FakeRequest(const wchar_t* methodName);

  // Inputs by name; "Command" is typed as an integer, every other input as
  // text, as the service declares them. A missing input, or a value of the
  // other type, leaves the destination unchanged.
  std::map<std::wstring, FakeValue> inputs;
  // The names of the inputs read, in order.
  std::vector<std::wstring> inputsRead;
  // The outputs in the order they were set; "Result" and "ServerTime" are
  // integers, the others text.
  std::vector<std::pair<std::wstring, FakeValue>> outputs;

  std::int32_t ReadInputValue(const zorv::qor::WideString& name, void* destination) override;
  std::int32_t SetOutputValue(const zorv::qor::WideString& name, const void* value) override;
  std::int32_t Reserved() override;
  const zorv::qor::WideString* GetMethodName() override;

  // The value of the output name; raises zorv::qor::exception::OutOfRange2 when not set.
  const FakeValue& Output(const std::wstring& name) const;
  bool HasOutput(const std::wstring& name) const;

 private:
  zorv::qor::WideString methodName_;
};

}  // namespace ws::runtime::testing
