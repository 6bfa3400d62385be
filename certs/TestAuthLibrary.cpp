// A small authentication library for the bridge tests, built in three forms:
// TEST_AUTH_FULL offers both interfaces, TEST_AUTH_ONLY1238 only the access
// interface, TEST_AUTH_NULL1238 neither.
#include <atomic>
#include <cstdint>

#include "certs/AuthLibraryInterface.h"

namespace {

using namespace ws::runtime::sysAdmin;

// Reference counting here only counts: the object has static storage, so Release returning 0 frees
// nothing, and a test can read the balance from the values returned. Both getters answer null, so
// a caller gets an interface with nothing behind it.
class Access : public AuthAccessInterface {
 public:
  std::uint32_t AddRef() override { return ++refs_; }
  std::uint32_t Release() override { return --refs_; }
  UserDirectory* GetUserDirectory() override { return nullptr; }
  AuthDataManager* GetDataManager() override { return nullptr; }

 private:
  std::atomic<std::uint32_t> refs_{0};
};

class Factory : public AuthObjectFactory {
 public:
  std::uint32_t AddRef() override { return ++refs_; }
  std::uint32_t Release() override { return --refs_; }
  // All three deserializers ignore their input and return null, so no data object ever comes from
  // this factory.
  AuthDataObject* DeserializeFirst(const std::uint8_t*, const std::uint8_t*) override {
    return nullptr;
  }
  AuthDataObject* DeserializeThird(const std::uint8_t*, const std::uint8_t*) override {
    return nullptr;
  }
  AuthDataObject* DeserializeSecond(const std::uint8_t*, const std::uint8_t*) override {
    return nullptr;
  }

 private:
  std::atomic<std::uint32_t> refs_{0};
};

Access g_access;
Factory g_factory;

}  // namespace

extern "C" __attribute__((visibility("default"))) void* GetInterface(std::uint32_t version) {
#if defined(TEST_AUTH_FULL) || defined(TEST_AUTH_ONLY1238)
  // The cast to the interface type comes before the conversion to void*, because the receiver can
  // only cast back to that same type. The count is not raised here.
  if (version == kAuthAccessInterfaceVersion) return static_cast<AuthAccessInterface*>(&g_access);
#endif
#if defined(TEST_AUTH_FULL)
  if (version == kAuthObjectFactoryVersion) return static_cast<AuthObjectFactory*>(&g_factory);
#endif
  (void)version;
  (void)g_factory;
  // Reached for an unknown version and for one whose branch was not built: with
  // TEST_AUTH_ONLY1238, kAuthObjectFactoryVersion ends here.
  return nullptr;
}
