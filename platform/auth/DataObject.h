// The data objects of the authentication library stand-in: each carries the
// whole bytes of one file of the library's data directory (users.ini,
// groups.ini, permissions.ini). Serialized, an object is the 4-byte tag
// "ZAD" + kind (1 users, 2 groups, 3 permissions) followed by those bytes, so
// an object of an empty file still serializes to a non-zero length.
// Thread safety: an object is immutable after construction.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

#include "certs/AuthLibraryInterface.h"
#include "platform/auth/RefCounted.h"

namespace zorv::platform::auth {

enum class DataKind : std::uint8_t { kUsers = 1, kGroups = 2, kPermissions = 3 };

constexpr std::size_t kDataTagSize = 4;

// The file name of a kind inside the data directory.
const char* DataFileName(DataKind kind);

class DataObject final : public RefCounted<ws::runtime::sysAdmin::AuthDataObject> {
 public:
  // An object of kind holding bytes, with initialCount references.
  DataObject(DataKind kind, std::string bytes, std::uint32_t initialCount);

  // Slot 2: see AuthDataObject. Returns 0, leaving cursor unchanged, when
  // exactly one of cursor and end is null, end lies before cursor, or the
  // serialized form does not fit.
  std::uint64_t Serialize(std::uint8_t*& cursor, std::uint8_t* end) override;
  // Slot 7: non-zero when the file was not empty.
  int HasContent() override;

  DataKind kind() const { return kind_; }
  const std::string& bytes() const { return bytes_; }

  // A new object (count 0) from the serialized bytes [begin, end) of an
  // object of kind; null when the range is not one. Users bytes must also be
  // a readable user table (see UserTable::Parse), so that an import cannot
  // leave the library with a table it refuses to read.
  static DataObject* Deserialize(DataKind kind, const std::uint8_t* begin, const std::uint8_t* end);

 private:
  void Destroy() override;

  const DataKind kind_;
  const std::string bytes_;
};

}  // namespace zorv::platform::auth
