#include "platform/auth/UserLookup.h"

#include <exception>
#include <optional>
#include <utility>

#include "platform/users/UserTable.h"

namespace zorv::platform::auth {

void FailStatus(zorv::qor::StatusChain& status) {
  status.code = kAuthFailure;
  status.ReleaseDescription();
}

UserEntry::UserEntry(const std::string& passwordHash)
    : RefCounted(0),
      passwordHash_(passwordHash.data(), static_cast<std::uint32_t>(passwordHash.size())) {}

const zorv::qor::NarrowString* UserEntry::GetPasswordHash() { return &passwordHash_; }

void UserEntry::Destroy() { delete this; }

UserLookup::UserLookup(std::string dataDir) : RefCounted(1), dataDir_(std::move(dataDir)) {}

ws::runtime::sysAdmin::UserRecord* UserLookup::FindUser(const char* name,
                                                        zorv::qor::StatusChain& status) {
  if (status.Failed()) return nullptr;
  if (name == nullptr) {
    FailStatus(status);
    return nullptr;
  }
  try {
    const std::optional<std::string> hash = users::UserTable::Load(dataDir_).PasswordHash(name);
    if (hash) return new UserEntry(*hash);
  } catch (const std::exception&) {
    // An unreadable table makes every user unusable; the reason stays here,
    // as the interface has no way to carry it.
  }
  FailStatus(status);
  return nullptr;
}

}  // namespace zorv::platform::auth
