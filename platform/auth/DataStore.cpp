#include "platform/auth/DataStore.h"

#include <exception>
#include <memory>
#include <optional>
#include <utility>
#include <vector>

#include "certs/FileSetCommit.h"
#include "ini/IniTemporaryName.h"
#include "platform/auth/DataObject.h"
#include "platform/auth/UserLookup.h"
#include "platform/users/DataFile.h"
#include "platform/users/UserTable.h"
#include "zorv/qor/osdep/OrphanedFiles.h"

namespace zorv::platform::auth {

namespace {

using ws::runtime::sysAdmin::AuthDataObject;

constexpr DataKind kKinds[] = {DataKind::kUsers, DataKind::kGroups, DataKind::kPermissions};

// The bytes of object as this library's object of kind, or nullopt when it is
// not one.
std::optional<std::string> BytesOf(AuthDataObject* object, DataKind kind) {
  std::uint8_t* none = nullptr;
  const std::uint64_t size = object->Serialize(none, nullptr);
  if (size < kDataTagSize || size > std::vector<std::uint8_t>().max_size()) return std::nullopt;
  std::vector<std::uint8_t> buffer(static_cast<std::size_t>(size));
  std::uint8_t* cursor = buffer.data();
  if (object->Serialize(cursor, buffer.data() + buffer.size()) != size ||
      cursor != buffer.data() + buffer.size()) {
    return std::nullopt;
  }
  const std::unique_ptr<DataObject, void (*)(DataObject*)> copy(
      DataObject::Deserialize(kind, buffer.data(), buffer.data() + buffer.size()),
      [](DataObject* o) { delete o; });
  if (!copy) return std::nullopt;
  return copy->bytes();
}

}  // namespace

DataStore::DataStore(std::string dataDir) : RefCounted(1), dataDir_(std::move(dataDir)) {}

void DataStore::ExportData(AuthDataObject** first, AuthDataObject** second, AuthDataObject** third,
                           zorv::qor::StatusChain& status) {
  if (status.Failed()) return;
  AuthDataObject** const outs[] = {first, second, third};
  for (AuthDataObject** out : outs) {
    if (out != nullptr) *out = nullptr;
  }
  if (first == nullptr || second == nullptr || third == nullptr) {
    FailStatus(status);
    return;
  }
  try {
    std::string contents[3];
    for (int i = 0; i < 3; ++i) {
      contents[i] = users::ReadDataFile(dataDir_ + "/" + DataFileName(kKinds[i])).value_or("");
    }
    DataObject* objects[3] = {};
    try {
      for (int i = 0; i < 3; ++i) objects[i] = new DataObject(kKinds[i], std::move(contents[i]), 1);
    } catch (...) {
      for (DataObject* object : objects) delete object;
      throw;
    }
    for (int i = 0; i < 3; ++i) *outs[i] = objects[i];
  } catch (const std::exception&) {
    FailStatus(status);
  }
}

namespace {

// The checked contents of one import (nullopt: that file stays), or false
// with status set.
bool CheckedContents(AuthDataObject* const (&objects)[3], const char* requiredUser,
                     std::optional<std::string> (&contents)[3], zorv::qor::StatusChain& status) {
  for (int i = 0; i < 3; ++i) {
    if (objects[i] == nullptr) continue;
    contents[i] = BytesOf(objects[i], kKinds[i]);
    if (!contents[i]) {
      FailStatus(status);
      return false;
    }
  }
  if (contents[0]) {
    // Deserialize made sure the table parses; a table without one user who
    // can log in would shut every client out for good.
    const users::UserTable table = users::UserTable::Parse(*contents[0]);
    bool anyUsable = false;
    for (const std::string& name : table.Names()) {
      if (table.Salt(name)) anyUsable = true;
    }
    if (!anyUsable || (requiredUser != nullptr && !table.Salt(requiredUser))) {
      FailStatus(status);
      status.code = ws::runtime::sysAdmin::kAuthDataRefused;
      return false;
    }
  }
  return true;
}

void StageContents(ws::runtime::sysAdmin::FileSetCommit& commit, const std::string& dataDir,
                   const std::optional<std::string> (&contents)[3]) {
  for (int i = 0; i < 3; ++i) {
    if (!contents[i]) continue;
    commit.Stage(dataDir, DataFileName(kKinds[i]),
                 reinterpret_cast<const std::uint8_t*>(contents[i]->data()), contents[i]->size(),
                 0600);
  }
}

// Staged files handed to a caller; removed with the last reference unless
// the caller kept them.
class StagedImport final : public RefCounted<ws::runtime::sysAdmin::AuthStagedImport> {
 public:
  StagedImport() : RefCounted(1), commit_(std::string()) {}

  std::uint32_t GetFileCount() override { return static_cast<std::uint32_t>(commit_.Count()); }
  const char* GetStagedPath(std::uint32_t index) override {
    return index < commit_.Count() ? commit_.StagedPath(index).c_str() : nullptr;
  }
  const char* GetTargetPath(std::uint32_t index) override {
    return index < commit_.Count() ? commit_.TargetPath(index).c_str() : nullptr;
  }
  void Keep() override { kept_ = true; }

  ws::runtime::sysAdmin::FileSetCommit& commit() { return commit_; }

 private:
  void Destroy() override {
    if (kept_) commit_.Abandon();
    delete this;
  }

  ws::runtime::sysAdmin::FileSetCommit commit_;
  bool kept_ = false;
};

}  // namespace

void DataStore::ImportData(AuthDataObject* first, AuthDataObject* second, AuthDataObject* third,
                           zorv::qor::StatusChain& status) {
  if (status.Failed()) return;
  AuthDataObject* const objects[] = {first, second, third};
  try {
    std::optional<std::string> contents[3];
    if (!CheckedContents(objects, nullptr, contents, status)) return;
    ws::runtime::sysAdmin::FileSetCommit commit(dataDir_);
    StageContents(commit, dataDir_, contents);
    if (!commit.IsEmpty()) commit.Commit();
  } catch (const std::exception&) {
    FailStatus(status);
  }
}

ws::runtime::sysAdmin::AuthStagedImport* DataStore::StageImportData(
    AuthDataObject* first, AuthDataObject* second, AuthDataObject* third, const char* requiredUser,
    zorv::qor::StatusChain& status) {
  if (status.Failed()) return nullptr;
  AuthDataObject* const objects[] = {first, second, third};
  StagedImport* staged = nullptr;
  try {
    std::optional<std::string> contents[3];
    if (!CheckedContents(objects, requiredUser, contents, status)) return nullptr;
    staged = new StagedImport;
    StageContents(staged->commit(), dataDir_, contents);
    return staged;
  } catch (const std::exception&) {
    if (staged != nullptr) staged->Release();
    FailStatus(status);
    return nullptr;
  }
}

void DataStore::RemoveOrphanedStagedFiles(bool includeOwnProcess) {
  ws::runtime::sysAdmin::RecoverFileSets(dataDir_, {}, includeOwnProcess);
  // The user table is also replaced on its own (zorvauth-user), through a
  // temporary file beside it.
  zorv::qor::osdep::RemoveOrphanedFiles(dataDir_, &zorv::ini::IsTemporaryNameBeside,
                                        includeOwnProcess);
}

}  // namespace zorv::platform::auth
