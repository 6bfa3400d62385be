// Data objects and a factory for the fuzz drivers: an object holds the bytes
// it was rebuilt from and serializes them back unchanged, so that a bundle
// read from fuzz input can be written again and compared with it.
#ifndef FUZZ_CERTS_FUZZAUTHOBJECTS_H
#define FUZZ_CERTS_FUZZAUTHOBJECTS_H

#include <cstring>
#include <memory>
#include <vector>

#include "certs/AuthLibraryInterface.h"

namespace fuzzcerts {

class Blob final : public ws::runtime::sysAdmin::AuthDataObject {
 public:
  Blob(const std::uint8_t* b, const std::uint8_t* e) : bytes_(b, e) {}
  std::uint32_t AddRef() override { return ++refs_; }
  std::uint32_t Release() override { return --refs_; }
  std::uint64_t Serialize(std::uint8_t*& cursor, std::uint8_t* end) override {
    if (cursor == nullptr && end == nullptr) return bytes_.size();
    if (static_cast<std::size_t>(end - cursor) < bytes_.size()) return 0;
    if (!bytes_.empty()) std::memcpy(cursor, bytes_.data(), bytes_.size());
    cursor += bytes_.size();
    return bytes_.size();
  }
  int HasContent() override { return bytes_.empty() ? 0 : 1; }

 private:
  std::vector<std::uint8_t> bytes_;
  std::uint32_t refs_ = 0;
};

// Accepts any block but an empty one (an object must serialize to at least
// one byte), and keeps every object it made until it is destroyed.
class Factory : public ws::runtime::sysAdmin::AuthObjectFactory {
 public:
  std::uint32_t AddRef() override { return 1; }
  std::uint32_t Release() override { return 1; }
  ws::runtime::sysAdmin::AuthDataObject* DeserializeFirst(const std::uint8_t* b,
                                                          const std::uint8_t* e) override {
    return Make(b, e);
  }
  ws::runtime::sysAdmin::AuthDataObject* DeserializeThird(const std::uint8_t* b,
                                                          const std::uint8_t* e) override {
    return Make(b, e);
  }
  ws::runtime::sysAdmin::AuthDataObject* DeserializeSecond(const std::uint8_t* b,
                                                           const std::uint8_t* e) override {
    return Make(b, e);
  }

 private:
  ws::runtime::sysAdmin::AuthDataObject* Make(const std::uint8_t* b, const std::uint8_t* e) {
    if (b == e) return nullptr;
    made_.push_back(std::make_unique<Blob>(b, e));
    return made_.back().get();
  }
  std::vector<std::unique_ptr<Blob>> made_;
};

}  // namespace fuzzcerts

#endif  // FUZZ_CERTS_FUZZAUTHOBJECTS_H
