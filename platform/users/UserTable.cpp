#include "platform/users/UserTable.h"

#include <algorithm>

#include "platform/users/DataFile.h"
#include "platform/users/PasswordHash.h"
#include "zorv/qor/Ascii.h"
#include "zorv/qor/osdep/SystemRoot.h"

namespace zorv::platform::users {

namespace {

constexpr std::size_t kMaxUserNameLength = 64;

std::string_view Trim(std::string_view text) { return zorv::qor::TrimAscii(text, " \t\r"); }

[[noreturn]] void ThrowLineError(std::size_t lineNumber, const std::string& what) {
  ZORV_THROW(UserTableError(std::string(kUserFileName) + " line " + std::to_string(lineNumber) +
                            ": " + what));
}

void CheckNewEntry(std::string_view name, std::string_view password) {
  if (!IsValidUserName(name)) ZORV_THROW(UserTableError("invalid user name"));
  if (password.empty()) ZORV_THROW(UserTableError("empty password"));
}

}  // namespace

UserTableError::UserTableError(const std::string& text)
    : MessageException(zorv::qor::NarrowString(text.c_str())) {}

std::string SystemUserDataDir() { return zorv::qor::osdep::AuthLibraryDir() + "/data"; }

bool IsValidUserName(std::string_view name) {
  if (name.empty() || name.size() > kMaxUserNameLength) return false;
  return std::all_of(name.begin(), name.end(), [](char c) {
    return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '.' ||
           c == '_' || c == '-' || c == '@';
  });
}

UserTable UserTable::Load(const std::string& dataDir) {
  const std::optional<std::string> text = ReadDataFile(dataDir + "/" + kUserFileName);
  return text ? Parse(*text) : UserTable();
}

UserTable UserTable::Parse(std::string_view text) {
  UserTable table;
  std::size_t lineNumber = 0;
  while (!text.empty()) {
    ++lineNumber;
    const std::size_t newline = text.find('\n');
    const std::string_view line = Trim(text.substr(0, newline));
    text.remove_prefix(newline == std::string_view::npos ? text.size() : newline + 1);
    if (line.empty() || line[0] == ';' || line[0] == '#') continue;
    const std::size_t equals = line.find('=');
    if (equals == std::string_view::npos) ThrowLineError(lineNumber, "expected name = value");
    const std::string_view name = Trim(line.substr(0, equals));
    std::string_view value = Trim(line.substr(equals + 1));
    if (value.size() >= 2 && value.front() == '"' && value.back() == '"') {
      value = value.substr(1, value.size() - 2);
    }
    if (!IsValidUserName(name)) ThrowLineError(lineNumber, "invalid user name");
    if (table.Contains(name))
      ThrowLineError(lineNumber, "user " + std::string(name) + " given twice");
    table.entries_.emplace_back(std::string(name), std::string(value));
  }
  return table;
}

std::string UserTable::Serialize() const {
  std::string text;
  for (const auto& [name, hash] : entries_) text += name + " = \"" + hash + "\"\n";
  return text;
}

void UserTable::Save(const std::string& dataDir) const {
  ReplaceDataFile(dataDir + "/" + kUserFileName, Serialize(), 0600);
}

const std::string* UserTable::Find(std::string_view name) const {
  for (const auto& entry : entries_) {
    if (entry.first == name) return &entry.second;
  }
  return nullptr;
}

bool UserTable::CheckPassword(std::string_view name, std::string_view password) const {
  const std::string* hash = Find(name);
  // An unknown user is checked against an empty hash text, which matches no
  // password but costs the same key derivation.
  return CheckPasswordHash(hash ? std::string_view(*hash) : std::string_view(), password) &&
         hash != nullptr;
}

std::optional<std::string> UserTable::PasswordHash(std::string_view name) const {
  const std::string* hash = Find(name);
  if (hash == nullptr) return std::nullopt;
  return *hash;
}

std::optional<std::vector<std::uint8_t>> UserTable::Salt(std::string_view name) const {
  const std::string* hashText = Find(name);
  std::vector<std::uint8_t> salt, hash;
  if (hashText == nullptr || !ParsePasswordHash(*hashText, salt, hash)) return std::nullopt;
  return salt;
}

std::optional<std::string> UserTable::SaltBase64(std::string_view name) const {
  const std::optional<std::vector<std::uint8_t>> salt = Salt(name);
  if (!salt) return std::nullopt;
  return EncodeBase64(salt->data(), salt->size());
}

bool UserTable::Add(std::string_view name, std::string_view password) {
  CheckNewEntry(name, password);
  if (Contains(name)) return false;
  entries_.emplace_back(std::string(name), MakePasswordHash(password));
  return true;
}

bool UserTable::SetPassword(std::string_view name, std::string_view password) {
  CheckNewEntry(name, password);
  for (auto& entry : entries_) {
    if (entry.first == name) {
      entry.second = MakePasswordHash(password);
      return true;
    }
  }
  return false;
}

bool UserTable::Remove(std::string_view name) {
  const auto it = std::find_if(entries_.begin(), entries_.end(),
                               [&](const auto& entry) { return entry.first == name; });
  if (it == entries_.end()) return false;
  entries_.erase(it);
  return true;
}

bool UserTable::Contains(std::string_view name) const { return Find(name) != nullptr; }

std::vector<std::string> UserTable::Names() const {
  std::vector<std::string> names;
  for (const auto& entry : entries_) names.push_back(entry.first);
  return names;
}

}  // namespace zorv::platform::users
