// The user table of the authentication library stand-in: the file users.ini
// in the library's data directory, one line per user,
//   name = "$1$<salt>$<hash>"
// (see PasswordHash.h). The host checks logins against it, the library
// stand-in hands out its records, and the zorvauth-user tool edits it.
// A UserTable is a value: loading copies the file into memory, and changes
// reach the file only through Save. Thread safety: const members may be called
// from several threads at once; anything else needs the caller's lock.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "zorv/qor/Exception.h"

namespace zorv::platform::users {

// A refused table line or entry; what() says which and why.
class UserTableError : public zorv::qor::exception::MessageException {
 public:
  explicit UserTableError(const std::string& text);
};

// The table's file name inside a data directory.
constexpr char kUserFileName[] = "users.ini";

// The data directory of the installed authentication library under the
// system root ($ZORVSYSROOT/usr/local/pellar/share/ZorvAuth/data), where the
// host and zorvauth-user find users.ini.
std::string SystemUserDataDir();

// A user name is 1 to 64 characters from A-Z, a-z, 0-9, '.', '_', '-' and '@'
// (so that it can appear in an HTTP Basic header and on an INI line as it is).
bool IsValidUserName(std::string_view name);

class UserTable {
 public:
  // An empty table.
  UserTable() = default;

  // Reads <dataDir>/users.ini. A missing file gives an empty table. Blank
  // lines and lines starting with ';' or '#' are skipped (and not kept). Each
  // other line must be `name = value`, the value optionally in double quotes;
  // the value is kept as it is, so an entry whose hash text does not parse is
  // preserved on Save but matches no password. Raises zorv::qor::osdep::PosixError when
  // the file cannot be read, and UserTableError naming the line number
  // for a line without '=', an invalid name or a name given twice.
  static UserTable Load(const std::string& dataDir);

  // The same over text already read (for example an imported users.ini).
  static UserTable Parse(std::string_view text);

  // The file content: one `name = "hash"` line per user in table order.
  std::string Serialize() const;

  // Writes Serialize() to <dataDir>/users.ini atomically with mode 0600 (see
  // ReplaceDataFile). Raises zorv::qor::osdep::PosixError on failure; the file is then
  // unchanged.
  void Save(const std::string& dataDir) const;

  // True when name is in the table and password matches its hash, checked in
  // constant time; an unknown name costs the same time as a wrong password.
  bool CheckPassword(std::string_view name, std::string_view password) const;

  // The stored hash text of name, or nullopt for an unknown name.
  std::optional<std::string> PasswordHash(std::string_view name) const;

  // The decoded password salt of name (kPasswordSaltSize bytes), or nullopt
  // for an unknown name or a hash text that does not parse.
  std::optional<std::vector<std::uint8_t>> Salt(std::string_view name) const;

  // The same salt as it is written in the hash text (standard Base64).
  std::optional<std::string> SaltBase64(std::string_view name) const;

  // Adds name with a fresh hash of password at the end of the table. Returns
  // false, changing nothing, when name is already present. Raises
  // UserTableError for an invalid name or an empty password, and
  // zorv::qor::osdep::PosixError when the random source fails.
  bool Add(std::string_view name, std::string_view password);

  // Gives an existing user a fresh hash of password. Returns false when name
  // is unknown. Raises as Add does.
  bool SetPassword(std::string_view name, std::string_view password);

  // Removes name. Returns false when it was not present.
  bool Remove(std::string_view name);

  bool Contains(std::string_view name) const;

  // The user names in table order.
  std::vector<std::string> Names() const;

 private:
  const std::string* Find(std::string_view name) const;

  std::vector<std::pair<std::string, std::string>> entries_;  // name, hash text
};

}  // namespace zorv::platform::users
