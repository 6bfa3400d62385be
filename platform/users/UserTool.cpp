#include "platform/users/UserTool.h"

#include <cryptopp/secblock.h>

#include <exception>
#include <string_view>

#include "platform/users/UserTable.h"

namespace zorv::platform::users {

namespace {

constexpr char kUsage[] =
    "usage: zorvauth-user [--data DIR] add NAME | passwd NAME | remove NAME | list\n"
    "  (add and passwd read the password as one line from standard input)\n";

// Reads one line into password (wiped when it goes). Returns an error text,
// or an empty one on success.
std::string ReadPassword(std::FILE* in, CryptoPP::SecByteBlock& password, std::size_t& length) {
  password.CleanNew(kMaxPasswordLength + 1);
  length = 0;
  int c;
  bool any = false;
  while ((c = std::fgetc(in)) != EOF) {
    any = true;
    if (c == '\n') break;
    if (length == password.size())
      return "password longer than " + std::to_string(kMaxPasswordLength) + " bytes";
    password[length++] = static_cast<CryptoPP::byte>(c);
  }
  if (!any) return "no password on standard input";
  if (length > 0 && password[length - 1] == '\r') --length;
  if (length > kMaxPasswordLength) {
    return "password longer than " + std::to_string(kMaxPasswordLength) + " bytes";
  }
  if (length == 0) return "empty password";
  return std::string();
}

}  // namespace

int RunUserTool(const std::vector<std::string>& args, std::FILE* in, std::ostream& out,
                std::ostream& err) {
  std::size_t next = 0;
  std::string dataDir;
  if (next < args.size() && args[next] == "--data") {
    if (next + 1 >= args.size()) {
      err << kUsage;
      return kToolUsage;
    }
    dataDir = args[next + 1];
    next += 2;
  } else {
    dataDir = SystemUserDataDir();
  }
  if (next >= args.size()) {
    err << kUsage;
    return kToolUsage;
  }
  const std::string command = args[next++];
  const std::vector<std::string> rest(args.begin() + static_cast<std::ptrdiff_t>(next), args.end());
  const bool takesName = command == "add" || command == "passwd" || command == "remove";
  if (!(takesName && rest.size() == 1) && !(command == "list" && rest.empty())) {
    err << kUsage;
    return kToolUsage;
  }

  try {
    UserTable table = UserTable::Load(dataDir);
    if (command == "list") {
      for (const std::string& name : table.Names()) out << name << '\n';
      return kToolOk;
    }
    const std::string& name = rest[0];
    if (command == "remove") {
      if (!table.Remove(name)) {
        err << "zorvauth-user: no user " << name << '\n';
        return kToolFailed;
      }
      table.Save(dataDir);
      return kToolOk;
    }

    if (!IsValidUserName(name)) {
      err << "zorvauth-user: invalid user name (1 to 64 of A-Z a-z 0-9 . _ - @)\n";
      return kToolFailed;
    }
    if (command == "add" && table.Contains(name)) {
      err << "zorvauth-user: user " << name << " exists\n";
      return kToolFailed;
    }
    if (command == "passwd" && !table.Contains(name)) {
      err << "zorvauth-user: no user " << name << '\n';
      return kToolFailed;
    }
    CryptoPP::SecByteBlock password;
    std::size_t length = 0;
    const std::string problem = ReadPassword(in, password, length);
    if (!problem.empty()) {
      err << "zorvauth-user: " << problem << '\n';
      return kToolFailed;
    }
    const std::string_view secret(reinterpret_cast<const char*>(password.data()), length);
    if (command == "add") {
      table.Add(name, secret);
    } else {
      table.SetPassword(name, secret);
    }
    table.Save(dataDir);
    return kToolOk;
  } catch (const std::exception& e) {
    err << "zorvauth-user: " << e.what() << '\n';
    return kToolFailed;
  }
}

}  // namespace zorv::platform::users
