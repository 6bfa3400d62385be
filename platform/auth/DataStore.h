// The data manager of the authentication library stand-in: exports the three
// files of the data directory as data objects and imports objects back into
// them.
// Thread safety: exports and imports may run on several threads at once;
// imports are serialised, so the three files of one import land together.
#pragma once

#include <mutex>
#include <string>

#include "certs/AuthLibraryInterface.h"
#include "platform/auth/RefCounted.h"
#include "zorv/qor/StatusChain.h"

namespace zorv::platform::auth {

class DataStore final : public RefCounted<ws::runtime::sysAdmin::AuthDataManager> {
 public:
  // Process-wide object over dataDir; its count starts at 1 (the library's
  // own reference), so callers' references never destroy it.
  explicit DataStore(std::string dataDir);

  // Slot 28. Does nothing when status is already negative. Otherwise sets
  // each out-pointer to a new object (count 1, the caller's) with the whole
  // bytes of users.ini, groups.ini and permissions.ini; a missing file gives
  // an object without content. When an out-pointer is null or a file cannot
  // be read, every out-pointer given is set to null and status to
  // kAuthFailure.
  void ExportData(ws::runtime::sysAdmin::AuthDataObject** first,
                  ws::runtime::sysAdmin::AuthDataObject** second,
                  ws::runtime::sysAdmin::AuthDataObject** third,
                  zorv::qor::StatusChain& status) override;

  // Slot 29. Does nothing when status is already negative. Otherwise replaces
  // the file of each non-null object with the object's bytes, atomically and
  // with mode 0600; a null object leaves its file alone. The objects are read
  // through their own Serialize, so any object of this library's serialized
  // form is accepted. Before any file is touched every object is checked:
  // one that does not serialize, is not of the kind of its position (users,
  // groups, permissions) or, for users, does not hold a readable user table
  // sets status to kAuthFailure and nothing is written. A failing write sets
  // kAuthFailure too; files replaced before it keep their new content.
  void ImportData(ws::runtime::sysAdmin::AuthDataObject* first,
                  ws::runtime::sysAdmin::AuthDataObject* second,
                  ws::runtime::sysAdmin::AuthDataObject* third,
                  zorv::qor::StatusChain& status) override;

 private:
  void Destroy() override {}

  const std::string dataDir_;
  std::mutex importMutex_;
};

}  // namespace zorv::platform::auth
