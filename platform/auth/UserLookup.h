// The user directory of the authentication library stand-in: users come from
// users.ini of the data directory (see platform/users/UserTable.h), read anew
// on every lookup so that edits by zorvauth-user and imports are seen at once.
// Thread safety: FindUser may run on several threads at once.
#pragma once

#include <cstdint>
#include <string>

#include "certs/AuthLibraryInterface.h"
#include "platform/auth/RefCounted.h"
#include "zorv/qor/StatusChain.h"
#include "zorv/qor/StringBase.h"

namespace zorv::platform::auth {

// Status code stored on failure (the generic failure code, negative).
constexpr std::int32_t kAuthFailure = static_cast<std::int32_t>(0x80004005u);

// Sets status to kAuthFailure and releases its description.
void FailStatus(zorv::qor::StatusChain& status);

class UserEntry final : public RefCounted<ws::runtime::sysAdmin::UserRecord> {
 public:
  // A record (count 0) holding the stored hash text.
  explicit UserEntry(const std::string& passwordHash);

  // Slot 10: the stored hash text, valid while a reference is held.
  const zorv::qor::NarrowString* GetPasswordHash() override;

 private:
  void Destroy() override;

  const zorv::qor::NarrowString passwordHash_;
};

class UserLookup final : public RefCounted<ws::runtime::sysAdmin::UserDirectory> {
 public:
  // Process-wide object over dataDir; its count starts at 1 (the library's
  // own reference), so callers' references never destroy it.
  explicit UserLookup(std::string dataDir);

  // Slot 4. Returns null and leaves status alone when status is already
  // negative. Otherwise returns a new record (count 0) for a user of the
  // table; for a null or unknown name, or a table that cannot be read, it
  // returns null and sets status to kAuthFailure.
  ws::runtime::sysAdmin::UserRecord* FindUser(const char* name,
                                              zorv::qor::StatusChain& status) override;

 private:
  void Destroy() override {}

  const std::string dataDir_;
};

}  // namespace zorv::platform::auth
