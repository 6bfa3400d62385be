#include "platform/auth/DataObject.h"

#include <cstring>
#include <exception>
#include <utility>

#include "platform/users/UserTable.h"

namespace zorv::platform::auth {

namespace {

void WriteTag(DataKind kind, std::uint8_t* out) {
  out[0] = 'Z';
  out[1] = 'A';
  out[2] = 'D';
  out[3] = static_cast<std::uint8_t>(kind);
}

}  // namespace

const char* DataFileName(DataKind kind) {
  switch (kind) {
    case DataKind::kUsers:
      return users::kUserFileName;
    case DataKind::kGroups:
      return "groups.ini";
    case DataKind::kPermissions:
      return "permissions.ini";
  }
  return "";
}

DataObject::DataObject(DataKind kind, std::string bytes, std::uint32_t initialCount)
    : RefCounted(initialCount), kind_(kind), bytes_(std::move(bytes)) {}

std::uint64_t DataObject::Serialize(std::uint8_t*& cursor, std::uint8_t* end) {
  const std::uint64_t size = kDataTagSize + bytes_.size();
  if (cursor == nullptr && end == nullptr) return size;
  if (cursor == nullptr || end == nullptr || end < cursor ||
      static_cast<std::uint64_t>(end - cursor) < size) {
    return 0;
  }
  WriteTag(kind_, cursor);
  if (!bytes_.empty()) std::memcpy(cursor + kDataTagSize, bytes_.data(), bytes_.size());
  cursor += size;
  return size;
}

int DataObject::HasContent() { return bytes_.empty() ? 0 : 1; }

DataObject* DataObject::Deserialize(DataKind kind, const std::uint8_t* begin,
                                    const std::uint8_t* end) {
  if (begin == nullptr || end == nullptr || end < begin ||
      static_cast<std::size_t>(end - begin) < kDataTagSize) {
    return nullptr;
  }
  std::uint8_t tag[kDataTagSize];
  WriteTag(kind, tag);
  if (std::memcmp(begin, tag, kDataTagSize) != 0) return nullptr;
  std::string bytes(reinterpret_cast<const char*>(begin) + kDataTagSize,
                    static_cast<std::size_t>(end - begin) - kDataTagSize);
  if (kind == DataKind::kUsers) {
    try {
      users::UserTable::Parse(bytes);
    } catch (const std::exception&) {
      return nullptr;
    }
  }
  return new DataObject(kind, std::move(bytes), 0);
}

void DataObject::Destroy() { delete this; }

}  // namespace zorv::platform::auth
