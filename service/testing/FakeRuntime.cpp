#include "service/testing/FakeRuntime.h"

#include <cstdlib>
#include <cstring>
#include <mutex>

#include "zorv/qor/Exception.h"
#include "zorv/qor/StringBase.h"

namespace ws::runtime::testing {
namespace {

using zorv::qor::WideString;

std::mutex g_lock;
std::map<connection, FakeConnection*> g_connections;
connection g_nextId = 1000;

std::wstring ToStd(const WideString& s) { return std::wstring(s.CStr(), s.Length()); }

// A test used the fake in a way no runtime allows.
[[noreturn]] void FakeMisused(const std::string& what) {
  ZORV_THROW(zorv::qor::exception::UnexpectedError(zorv::qor::NarrowString(what.c_str())));
}

FakeConnection& Lookup(connection id, const char* function) {
  FakeConnection* c = FindFakeConnection(id);
  if (c == nullptr) FakeMisused(std::string(function) + " on an unknown connection");
  c->calls.push_back(function);
  return *c;
}

template <typename T>
T* CopyToMalloc(const std::string& bytes) {
  T* data = static_cast<T*>(std::malloc(bytes.size() + 1));
  std::memcpy(data, bytes.data(), bytes.size());
  reinterpret_cast<char*>(data)[bytes.size()] = '\0';
  return data;
}

bool IsIntegerOutput(const std::wstring& name) {
  return name == L"Result" || name == L"ServerTime";
}

// Copies value and its terminator into buffer of *size bytes; the protocol
// of the form and request variable functions.
std::int32_t FillBuffer(const std::string& value, char* buffer, std::uint64_t* size) {
  if (buffer == nullptr || *size < value.size() + 1) return -1;
  std::memcpy(buffer, value.c_str(), value.size() + 1);
  return 0;
}

std::string KeyText(const unsigned char* key, std::int32_t keyLength) {
  return std::string(reinterpret_cast<const char*>(key), static_cast<std::size_t>(keyLength));
}

}  // namespace

std::string FakeSeal(const std::string& key, const std::string& data) {
  return "ENC(" + key + ")" + data;
}

FakeConnection::FakeConnection() {
  std::lock_guard<std::mutex> hold(g_lock);
  id_ = g_nextId++;
  g_connections[id_] = this;
}

FakeConnection::~FakeConnection() {
  std::lock_guard<std::mutex> hold(g_lock);
  g_connections.erase(id_);
}

bool FakeConnection::HasHeader(const std::string& name) const {
  for (const auto& h : headers) {
    if (h.first == name) return true;
  }
  return false;
}

std::string FakeConnection::Header(const std::string& name) const {
  for (const auto& h : headers) {
    if (h.first == name) return h.second;
  }
  return std::string();
}

bool FakeConnection::Called(const std::string& function) const {
  for (const auto& c : calls) {
    if (c == function) return true;
  }
  return false;
}

FakeConnection* FindFakeConnection(connection id) {
  std::lock_guard<std::mutex> hold(g_lock);
  auto it = g_connections.find(id);
  return it == g_connections.end() ? nullptr : it->second;
}

FakeRequest::FakeRequest(const wchar_t* methodName) : methodName_(methodName) {}

std::int32_t FakeRequest::ReadInputValue(const WideString& name, void* destination) {
  const std::wstring key = ToStd(name);
  inputsRead.push_back(key);
  auto it = inputs.find(key);
  if (it == inputs.end()) return -1;
  if (key == L"Command") {
    if (const auto* number = std::get_if<std::int32_t>(&it->second)) {
      *static_cast<std::int32_t*>(destination) = *number;
      return 0;
    }
    return -1;
  }
  if (const auto* text = std::get_if<std::wstring>(&it->second)) {
    *static_cast<WideString*>(destination) =
        WideString(text->data(), static_cast<std::uint32_t>(text->size()));
    return 0;
  }
  return -1;
}

std::int32_t FakeRequest::SetOutputValue(const WideString& name, const void* value) {
  const std::wstring key = ToStd(name);
  if (IsIntegerOutput(key)) {
    outputs.emplace_back(key, *static_cast<const std::int32_t*>(value));
  } else {
    outputs.emplace_back(key, ToStd(*static_cast<const WideString*>(value)));
  }
  return 0;
}

std::int32_t FakeRequest::Reserved() { FakeMisused("the reserved slot was called"); }

const WideString* FakeRequest::GetMethodName() { return &methodName_; }

const FakeValue& FakeRequest::Output(const std::wstring& name) const {
  for (const auto& o : outputs) {
    if (o.first == name) return o.second;
  }
  ZORV_THROW(zorv::qor::exception::OutOfRange2(zorv::qor::NarrowString("output not set")));
}

bool FakeRequest::HasOutput(const std::wstring& name) const {
  for (const auto& o : outputs) {
    if (o.first == name) return true;
  }
  return false;
}

}  // namespace ws::runtime::testing

using ws::runtime::connection;
using ws::runtime::testing::CopyToMalloc;
using ws::runtime::testing::FakeConnection;
using ws::runtime::testing::FakeSeal;
using ws::runtime::testing::FillBuffer;
using ws::runtime::testing::KeyText;
using ws::runtime::testing::Lookup;

extern "C" {

std::int32_t SetHTTPResponseCode_ZORV_KELWS_(connection conn, std::int32_t status) {
  Lookup(conn, "SetHTTPResponseCode").statusCalls.push_back(status);
  return 0;
}

std::int32_t SetHTTPResponseMimeType_C_REST_ZORV_KELWS_(connection conn, const char* mimeType) {
  Lookup(conn, "SetHTTPResponseMimeType").mimeType = mimeType;
  return 0;
}

std::int32_t SetHTTPHeaderNameValue_C_REST_ZORV_KELWS_(connection conn, const char* name,
                                                       const char* value) {
  Lookup(conn, "SetHTTPHeaderNameValue").headers.emplace_back(name, value);
  return 0;
}

std::int32_t WriteOutput_C_REST_ZORV_KELWS_(connection conn, const void* bytes,
                                            std::int32_t length) {
  FakeConnection& c = Lookup(conn, "WriteOutput");
  if (length < 0 || (bytes == nullptr && length != 0)) return -1;
  c.body.append(static_cast<const char*>(bytes), static_cast<std::size_t>(length));
  return 0;
}

std::int32_t ReadPostData_C_REST_ZORV_KELWS_(connection conn, char* buffer, std::uint64_t* size) {
  FakeConnection& c = Lookup(conn, "ReadPostData");
  const std::string data = c.postData.value_or(std::string());
  if (buffer == nullptr || *size < data.size() + 1) {
    *size = data.size() + 1;
    return 1;
  }
  std::memcpy(buffer, data.c_str(), data.size() + 1);
  *size = data.size();
  return 0;
}

std::int32_t ReadFormData_C_REST_ZORV_KELWS_(connection conn, const char* fieldName, char* buffer,
                                             std::uint64_t* size) {
  FakeConnection& c = Lookup(conn, "ReadFormData");
  auto it = c.formFields.find(fieldName);
  if (it == c.formFields.end()) return -1;
  if (*size == 0) {
    *size = it->second.size() + 1;
    return 0;
  }
  return FillBuffer(it->second, buffer, size);
}

std::int32_t ReadRequestVariable_C_REST_ZORV_KELWS_(connection conn, const char* name, char* buffer,
                                                    std::uint64_t* size) {
  FakeConnection& c = Lookup(conn, "ReadRequestVariable");
  auto it = c.requestVariables.find(name);
  if (buffer == nullptr) {
    *size = it == c.requestVariables.end() ? 0 : it->second.size() + 1;
    return 1;
  }
  if (it == c.requestVariables.end()) return 1;
  return FillBuffer(it->second, buffer, size) == 0 ? 0 : 1;
}

std::int32_t GetAuthDetails_C_REST_ZORV_KELWS_(connection conn, char** userName, void** reserved1,
                                               void** reserved2, void** reserved3, void** reserved4,
                                               unsigned char** secret,
                                               std::uint64_t* secretLength) {
  FakeConnection& c = Lookup(conn, "GetAuthDetails");
  if (reserved1 != nullptr || reserved2 != nullptr || reserved3 != nullptr ||
      reserved4 != nullptr) {
    ws::runtime::testing::FakeMisused("GetAuthDetails expects its reserved pointers null");
  }
  *userName = nullptr;
  *secret = nullptr;
  *secretLength = 0;
  if (c.authDetailsResult != 0) return c.authDetailsResult;
  if (c.userName) {
    *userName = CopyToMalloc<char>(*c.userName);
    *secret = CopyToMalloc<unsigned char>(c.userSecret);
    *secretLength = c.userSecret.size();
  }
  return 0;
}

std::int32_t GetEncryptKey_C_REST_ZORV_KELWS_(connection conn, unsigned char** key,
                                              std::uint64_t* keyLength) {
  FakeConnection& c = Lookup(conn, "GetEncryptKey");
  *key = nullptr;
  *keyLength = 0;
  if (c.encryptKeyResult != 0) return c.encryptKeyResult;
  if (!c.runtimeKey.empty()) {
    *key = CopyToMalloc<unsigned char>(c.runtimeKey);
    *keyLength = c.runtimeKey.size();
  }
  return 0;
}

std::int32_t Encrypt_C_REST_ZORV_KELWS_(connection conn, const unsigned char* key,
                                        std::int32_t keyLength, const unsigned char* data,
                                        std::int32_t length, unsigned char** result,
                                        std::uint64_t* resultLength) {
  FakeConnection& c = Lookup(conn, "Encrypt");
  *result = nullptr;
  *resultLength = 0;
  c.cipherKeys.push_back(KeyText(key, keyLength));
  if (c.encryptResult != 0) return c.encryptResult;
  const std::string sealed =
      FakeSeal(KeyText(key, keyLength),
               std::string(reinterpret_cast<const char*>(data), static_cast<std::size_t>(length)));
  *result = CopyToMalloc<unsigned char>(sealed);
  *resultLength = sealed.size();
  return 0;
}

std::int32_t Decrypt_C_REST_ZORV_KELWS_(connection conn, const unsigned char* key,
                                        std::int32_t keyLength, const unsigned char* data,
                                        std::int32_t length, unsigned char** result,
                                        std::uint64_t* resultLength) {
  FakeConnection& c = Lookup(conn, "Decrypt");
  *result = nullptr;
  *resultLength = 0;
  c.cipherKeys.push_back(KeyText(key, keyLength));
  const std::string prefix = FakeSeal(KeyText(key, keyLength), "");
  const std::string sealed(reinterpret_cast<const char*>(data), static_cast<std::size_t>(length));
  if (sealed.compare(0, prefix.size(), prefix) != 0) return 1;
  const std::string plain = sealed.substr(prefix.size());
  *result = CopyToMalloc<unsigned char>(plain);
  *resultLength = plain.size();
  return 0;
}

std::int32_t FlushOutput_ZORV_KELWS_(connection conn) {
  ++Lookup(conn, "FlushOutput").flushCount;
  return 0;
}

}  // extern "C"
