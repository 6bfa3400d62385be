#include "platform/runtime/Request.h"

#include <atomic>
#include <cstdio>
#include <cstring>
#include <limits>
#include <thread>

#include "zorv/qor/JsonText.h"
#include "zorv/qor/Utf8.h"

namespace ws::platform::runtime {
namespace {

using zorv::qor::AppendJsonString;
using zorv::qor::DecodeUtf8;
using zorv::qor::EncodeUtf8;

std::string ToUtf8(const zorv::qor::WideString& text) {
  return EncodeUtf8(text.CStr(), text.Length());
}

bool ParseInt32(const std::string& text, std::int32_t& value) {
  std::size_t i = 0;
  bool negative = false;
  if (i < text.size() && (text[i] == '+' || text[i] == '-')) {
    negative = text[i] == '-';
    ++i;
  }
  if (i == text.size()) return false;
  std::int64_t magnitude = 0;
  for (; i < text.size(); ++i) {
    if (text[i] < '0' || text[i] > '9') return false;
    magnitude = magnitude * 10 + (text[i] - '0');
    if (magnitude > static_cast<std::int64_t>(std::numeric_limits<std::int32_t>::max()) + 1)
      return false;
  }
  std::int64_t v = negative ? -magnitude : magnitude;
  if (v > std::numeric_limits<std::int32_t>::max()) return false;
  value = static_cast<std::int32_t>(v);
  return true;
}

// The live requests, one slot each. A handle names its slot in its low bits
// (handle - 1 modulo kSlots) and the slot's use count in the rest, so a
// lookup needs no lock and a stale handle finds nothing.
constexpr std::uint32_t kSlots = 1024;

// One cache line each: the request threads keep to their own slots, and
// neighbouring slots must not make them share a line.
struct alignas(64) Slot {
  std::atomic<Request*> request{nullptr};
  std::atomic<ws::runtime::connection> id{0};
  std::uint32_t uses = 0;  // written only by the slot's current owner
};

Slot* Slots() {
  static Slot slots[kSlots];
  return slots;
}

std::atomic<std::uint32_t> nextSlot{0};

// The slot this thread used last: usually free again and still in its cache.
thread_local std::uint32_t lastSlot = kSlots;

CryptoPP::SecByteBlock& RuntimeKeyStore() {
  static CryptoPP::SecByteBlock key;
  return key;
}

}  // namespace

Request::Request(const ServiceDescriptor& descriptor, const std::string& methodName,
                 FormFields query, std::optional<FormFields> form, std::string body)
    : descriptor_(descriptor),
      query_(std::move(query)),
      form_(std::move(form)),
      body_(std::move(body)) {
  outputs_.reserve(4);
  std::wstring wide = DecodeUtf8(methodName);
  methodName_.Assign(wide.data(), static_cast<std::uint32_t>(wide.size()));
}

Request::Request(const ServiceDescriptor& descriptor, const std::string& methodName,
                 FormFields query, UrlEncodedBody, std::string body)
    : Request(descriptor, methodName, std::move(query), std::nullopt, std::move(body)) {
  encodedForm_ = IndexUrlEncoded(body_);
}

Request::~Request() = default;

std::optional<FormValue> Request::FindFormValue(std::string_view name) const {
  if (encodedForm_) {
    const EncodedField* f = FindEncodedField(*encodedForm_, name);
    if (f == nullptr) return std::nullopt;
    return FormValue{std::string_view(body_).substr(f->valueOffset, f->valueLength), true};
  }
  if (form_) {
    const std::string* value = FindField(*form_, name);
    if (value != nullptr) return FormValue{*value, false};
  }
  return std::nullopt;
}

void Request::SetUser(const std::string& name, const std::string& secret) {
  hasUser_ = true;
  userName_ = name;
  secret_.Assign(reinterpret_cast<const CryptoPP::byte*>(secret.data()), secret.size());
}

std::int32_t Request::ReadInputValue(const zorv::qor::WideString& name, void* destination) {
  if (destination == nullptr) return -1;
  const std::string key = ToUtf8(name);
  std::string formText;
  const std::string* value = FindField(query_, key);
  if (value == nullptr) {
    std::optional<FormValue> field = FindFormValue(key);
    if (!field) return -1;
    formText = field->Decoded();
    value = &formText;
  }
  if (descriptor_.InputType(key) == ValueType::Int32) {
    std::int32_t number;
    if (!ParseInt32(*value, number)) return -1;
    *static_cast<std::int32_t*>(destination) = number;
  } else {
    std::wstring wide = DecodeUtf8(*value);
    static_cast<zorv::qor::WideString*>(destination)
        ->Assign(wide.data(), static_cast<std::uint32_t>(wide.size()));
  }
  return 0;
}

std::int32_t Request::SetOutputValue(const zorv::qor::WideString& name, const void* value) {
  if (value == nullptr) return -1;
  Output out;
  out.name = ToUtf8(name);
  out.type = descriptor_.OutputType(out.name);
  out.number = 0;
  if (out.type == ValueType::Int32) {
    out.number = *static_cast<const std::int32_t*>(value);
  } else {
    out.text = ToUtf8(*static_cast<const zorv::qor::WideString*>(value));
  }
  for (Output& existing : outputs_) {
    if (existing.name == out.name) {
      existing = std::move(out);
      return 0;
    }
  }
  outputs_.push_back(std::move(out));
  return 0;
}

std::int32_t Request::Reserved() { return -1; }

const zorv::qor::WideString* Request::GetMethodName() { return &methodName_; }

void Request::AddHeader(std::string name, std::string value) {
  headers_.emplace_back(std::move(name), std::move(value));
}

void Request::AppendBody(const void* bytes, std::size_t length) {
  bodyWritten_ = true;
  if (length > 0) replyBody_.append(static_cast<const char*>(bytes), length);
}

Reply Request::TakeReply() {
  Reply reply;
  reply.status = status_;
  reply.headers = std::move(headers_);
  if (bodyWritten_) {
    reply.contentType = mimeType_.empty() ? "application/octet-stream" : mimeType_;
    reply.body = std::move(replyBody_);
  } else if (!outputs_.empty()) {
    reply.contentType = "application/json";
    std::size_t size = 2;
    for (const Output& out : outputs_) size += out.name.size() + out.text.size() + 16;
    std::string json;
    json.reserve(size);
    json += '{';
    for (std::size_t i = 0; i < outputs_.size(); ++i) {
      if (i > 0) json += ',';
      AppendJsonString(json, outputs_[i].name);
      json += ':';
      if (outputs_[i].type == ValueType::Int32) {
        json += std::to_string(outputs_[i].number);
      } else {
        AppendJsonString(json, outputs_[i].text);
      }
    }
    json += '}';
    reply.body = std::move(json);
  } else {
    reply.contentType = mimeType_;
  }
  status_ = 200;
  mimeType_.clear();
  headers_.clear();
  bodyWritten_ = false;
  replyBody_.clear();
  outputs_.clear();
  return reply;
}

ConnectionScope::ConnectionScope(Request& request) {
  Slot* slots = Slots();
  for (;;) {
    const std::uint32_t start =
        lastSlot < kSlots ? lastSlot : nextSlot.fetch_add(1, std::memory_order_relaxed);
    lastSlot = kSlots;
    for (std::uint32_t k = 0; k < kSlots; ++k) {
      const std::uint32_t index = (start + k) % kSlots;
      Request* expected = nullptr;
      if (slots[index].request.compare_exchange_strong(expected, &request)) {
        Slot& slot = slots[index];
        do {
          id_ = ++slot.uses * kSlots + index + 1;
        } while (id_ == 0);
        slot.id.store(id_);
        slot_ = index;
        lastSlot = index;
        return;
      }
    }
    // More requests in flight than slots: wait for one to finish.
    std::this_thread::yield();
  }
}

ConnectionScope::~ConnectionScope() {
  Slot& slot = Slots()[slot_];
  slot.id.store(0);
  slot.request.store(nullptr);
}

Request* FindRequest(ws::runtime::connection conn) {
  if (conn == 0) return nullptr;
  Slot& slot = Slots()[(conn - 1) % kSlots];
  if (slot.id.load() != conn) return nullptr;
  Request* request = slot.request.load();
  // The slot may have changed hands between the two loads.
  return slot.id.load() == conn ? request : nullptr;
}

void SetRuntimeKey(const unsigned char* key, std::size_t length) {
  RuntimeKeyStore().Assign(key, length);
}

const CryptoPP::SecByteBlock& RuntimeKey() { return RuntimeKeyStore(); }

}  // namespace ws::platform::runtime
