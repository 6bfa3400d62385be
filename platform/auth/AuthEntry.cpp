#include "platform/auth/AuthEntry.h"

#include <dlfcn.h>

#include <string>

#include "certs/AuthLibraryInterface.h"
#include "platform/auth/DataObject.h"
#include "platform/auth/DataStore.h"
#include "platform/auth/RefCounted.h"
#include "platform/auth/UserLookup.h"

namespace zorv::platform::auth {

namespace {

using ws::runtime::sysAdmin::AuthDataManager;
using ws::runtime::sysAdmin::AuthDataObject;
using ws::runtime::sysAdmin::UserDirectory;

std::string OwnDataDirectory() {
  Dl_info info{};
  if (::dladdr(reinterpret_cast<void*>(&GetInterface), &info) == 0 || info.dli_fname == nullptr) {
    return "data";
  }
  const std::string file = info.dli_fname;
  const std::size_t slash = file.rfind('/');
  return (slash == std::string::npos ? std::string(".") : file.substr(0, slash)) + "/data";
}

class AccessInterface final : public RefCounted<ws::runtime::sysAdmin::AuthAccessInterface> {
 public:
  explicit AccessInterface(const std::string& dataDir)
      : RefCounted(1), users_(dataDir), data_(dataDir) {}

  UserDirectory* GetUserDirectory() override { return &users_; }
  AuthDataManager* GetDataManager() override { return &data_; }

  DataStore& data() { return data_; }

 private:
  void Destroy() override {}

  UserLookup users_;
  DataStore data_;
};

class ObjectFactory final : public RefCounted<ws::runtime::sysAdmin::AuthObjectFactory> {
 public:
  ObjectFactory() : RefCounted(1) {}

  AuthDataObject* DeserializeFirst(const std::uint8_t* begin, const std::uint8_t* end) override {
    return DataObject::Deserialize(DataKind::kUsers, begin, end);
  }
  AuthDataObject* DeserializeThird(const std::uint8_t* begin, const std::uint8_t* end) override {
    return DataObject::Deserialize(DataKind::kPermissions, begin, end);
  }
  AuthDataObject* DeserializeSecond(const std::uint8_t* begin, const std::uint8_t* end) override {
    return DataObject::Deserialize(DataKind::kGroups, begin, end);
  }

 private:
  void Destroy() override {}
};

}  // namespace

}  // namespace zorv::platform::auth

extern "C" void* GetInterface(std::uint32_t version) {
  using namespace zorv::platform::auth;
  switch (version) {
    case ws::runtime::sysAdmin::kAuthAccessInterfaceVersion: {
      // Never destroyed: callers may still release their references while
      // the process exits, after function-local statics are gone.
      static AccessInterface* const access = new AccessInterface(OwnDataDirectory());
      return static_cast<ws::runtime::sysAdmin::AuthAccessInterface*>(access);
    }
    case ws::runtime::sysAdmin::kAuthImportStagingVersion: {
      auto* access =
          static_cast<AccessInterface*>(static_cast<ws::runtime::sysAdmin::AuthAccessInterface*>(
              GetInterface(ws::runtime::sysAdmin::kAuthAccessInterfaceVersion)));
      static ImportStaging* const staging = new ImportStaging(access->data());
      return static_cast<ws::runtime::sysAdmin::AuthImportStaging*>(staging);
    }
    case ws::runtime::sysAdmin::kAuthObjectFactoryVersion: {
      static ObjectFactory* const factory = new ObjectFactory;
      return static_cast<ws::runtime::sysAdmin::AuthObjectFactory*>(factory);
    }
    default:
      return nullptr;
  }
}
