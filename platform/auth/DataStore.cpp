#include "platform/auth/DataStore.h"

#include <exception>
#include <memory>
#include <optional>
#include <utility>
#include <vector>

#include "platform/auth/DataObject.h"
#include "platform/auth/UserLookup.h"
#include "platform/users/DataFile.h"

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

void DataStore::ImportData(AuthDataObject* first, AuthDataObject* second, AuthDataObject* third,
                           zorv::qor::StatusChain& status) {
  if (status.Failed()) return;
  AuthDataObject* const objects[] = {first, second, third};
  try {
    std::optional<std::string> contents[3];
    for (int i = 0; i < 3; ++i) {
      if (objects[i] == nullptr) continue;
      contents[i] = BytesOf(objects[i], kKinds[i]);
      if (!contents[i]) {
        FailStatus(status);
        return;
      }
    }
    const std::lock_guard<std::mutex> lock(importMutex_);
    for (int i = 0; i < 3; ++i) {
      if (contents[i]) {
        users::ReplaceDataFile(dataDir_ + "/" + DataFileName(kKinds[i]), *contents[i], 0600);
      }
    }
  } catch (const std::exception&) {
    FailStatus(status);
  }
}

}  // namespace zorv::platform::auth
