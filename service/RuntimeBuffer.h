// Ownership of the buffers that the runtime hands over (user names, secrets,
// keys, encrypted and decrypted data): malloc'ed there, released here with
// free. A buffer marked secret is wiped before it is freed, as is a string
// guarded by SecretWipe. Each object belongs to one request thread.
#pragma once

#include <cstdint>
#include <cstdlib>

#include "zorv/qor/StringBase.h"

namespace ws::runtime::sysAdmin {

// Overwrites size bytes at data with zeros in a way the compiler keeps.
void WipeBytes(void* data, std::size_t size);

template <typename T>
class RuntimeBuffer {
 public:
  enum Kind { kPlain, kSecret };
  explicit RuntimeBuffer(Kind kind) : kind_(kind) {}
  ~RuntimeBuffer() { Release(); }
  RuntimeBuffer(const RuntimeBuffer&) = delete;
  RuntimeBuffer& operator=(const RuntimeBuffer&) = delete;

  // The out-parameters a runtime function fills. The previous buffer is
  // released first.
  T** Out() {
    Release();
    return &data_;
  }
  std::uint64_t* LengthOut() { return &length_; }

  T* Data() const { return data_; }
  std::uint64_t Length() const { return length_; }

  void Release() {
    if (data_ != nullptr) {
      if (kind_ == kSecret) WipeBytes(data_, static_cast<std::size_t>(length_) * sizeof(T));
      std::free(data_);
    }
    data_ = nullptr;
    length_ = 0;
  }

 private:
  Kind kind_;
  T* data_ = nullptr;
  std::uint64_t length_ = 0;
};

// Wipes the whole block of a narrow string holding a secret when it goes
// out of scope, whatever its content by then.
class SecretWipe {
 public:
  explicit SecretWipe(zorv::qor::NarrowString& text) : text_(text) {}
  ~SecretWipe() { WipeBytes(text_.Begin(), text_.Capacity()); }
  SecretWipe(const SecretWipe&) = delete;
  SecretWipe& operator=(const SecretWipe&) = delete;

 private:
  zorv::qor::NarrowString& text_;
};

}  // namespace ws::runtime::sysAdmin
