// The data manager of the authentication library stand-in: exports the three
// files of the data directory as data objects and imports objects back into
// them, either itself or staged for a caller's own commit (AuthImportStaging).
// Every import replaces its files as one set (certs/FileSetCommit.h, with the
// data directory as record directory), so a crash leaves all three old or all
// three new.
// Thread safety: exports, imports and staging may run on several threads at
// once.
#pragma once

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
  // the file of each non-null object with the object's bytes, all of them or
  // none, with mode 0600 for a new file; a null object leaves its file alone.
  // The objects are read through their own Serialize, so any object of this
  // library's serialized form is accepted. Before any file is touched every
  // object is checked: one that does not serialize or is not of the kind of
  // its position (users, groups, permissions) sets status to kAuthFailure; a
  // users object whose table holds no user with a usable password hash sets
  // kAuthDataRefused (an import that would lock everybody out). A failing
  // write sets kAuthFailure. Nothing has changed after any failure.
  void ImportData(ws::runtime::sysAdmin::AuthDataObject* first,
                  ws::runtime::sysAdmin::AuthDataObject* second,
                  ws::runtime::sysAdmin::AuthDataObject* third,
                  zorv::qor::StatusChain& status) override;

  // AuthImportStaging::StageImportData: the checks of ImportData, and
  // requiredUser (when given) must be a user with a usable hash in a given
  // users object (else kAuthDataRefused); the files are staged in the data
  // directory, none replaced.
  ws::runtime::sysAdmin::AuthStagedImport* StageImportData(
      ws::runtime::sysAdmin::AuthDataObject* first, ws::runtime::sysAdmin::AuthDataObject* second,
      ws::runtime::sysAdmin::AuthDataObject* third, const char* requiredUser,
      zorv::qor::StatusChain& status);

  // AuthImportStaging::RemoveOrphanedStagedFiles over the data directory:
  // the staged files of imports and the temporary files of the user table's
  // own writer (zorv::ini::IsTemporaryNameBeside), each once its writer is
  // gone.
  void RemoveOrphanedStagedFiles(bool includeOwnProcess);

  const std::string& dataDir() const { return dataDir_; }

 private:
  void Destroy() override {}

  const std::string dataDir_;
};

// Version 1240 of the library over a DataStore (lent, outliving this).
class ImportStaging final : public RefCounted<ws::runtime::sysAdmin::AuthImportStaging> {
 public:
  explicit ImportStaging(DataStore& store) : RefCounted(1), store_(store) {}

  ws::runtime::sysAdmin::AuthStagedImport* StageImportData(
      ws::runtime::sysAdmin::AuthDataObject* first, ws::runtime::sysAdmin::AuthDataObject* second,
      ws::runtime::sysAdmin::AuthDataObject* third, const char* requiredUser,
      zorv::qor::StatusChain& status) override {
    return store_.StageImportData(first, second, third, requiredUser, status);
  }
  void RemoveOrphanedStagedFiles(int includeOwnProcess) override {
    store_.RemoveOrphanedStagedFiles(includeOwnProcess != 0);
  }

 private:
  void Destroy() override {}

  DataStore& store_;
};

}  // namespace zorv::platform::auth
