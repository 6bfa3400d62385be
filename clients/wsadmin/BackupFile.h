// The file that `wsadmin certs backup` (and the browser console,
// platform/console/js/backupfile.js) writes: a short text header that says
// how the bundle is keyed, then the encrypted bundle exactly as the
// controller sent it (the body of "GetZorvWebCer"):
//
//   wsadmin-certificate-backup 1\n
//   key: bundle-password | login-password\n
//   user: NAME\n                 whose login password keys it (login-password)
//   salt: BASE64\n               the bundle salt (standard alphabet)
//   options: 1 | 2 | 3\n         certificates, auth data, both
//   \n
//   <encrypted bundle>
//
// The salt is no secret: it lets the backup be opened later with only the
// password (a bundle password, or the login password it was made under).
// A file without the header is taken as a bare encrypted bundle, keyed by the
// login password and the user's hash salt. Pure functions; safe on any
// thread.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "clients/wsadmin/Failure.h"

namespace wsadmin {

enum class BackupKey { kBundlePassword, kLoginPassword, kUnknown };

struct BackupFile {
  BackupKey key = BackupKey::kUnknown;  // kUnknown: a bare bundle, no header
  std::string user;                     // may be empty
  std::vector<std::uint8_t> salt;       // empty for a bare bundle
  int options = 3;
  std::vector<std::uint8_t> envelope;
};

class BackupFileError : public Error {
 public:
  using Error::Error;
};

// The bytes of the file. Raises BackupFileError for a user name holding a
// line break, options outside 1 to 3 or kUnknown.
std::vector<std::uint8_t> WriteBackupFile(const BackupFile& backup);

// Reads the bytes of a file. A file that starts with the header line must
// carry a known key, Base64 salt and options 1 to 3, each line at most
// 1024 bytes and the header at most kMaxBackupHeader bytes, followed by an
// envelope (an initialisation vector and whole cipher blocks); otherwise
// BackupFileError, which tells a truncated backup and one of another format
// number apart. Any other file is a bare bundle (key kUnknown, options 3)
// when it has an envelope's shape; an empty file, or one of another shape,
// raises BackupFileError.
constexpr std::size_t kMaxBackupHeader = 4096;
BackupFile ReadBackupFile(const std::vector<std::uint8_t>& bytes);

}  // namespace wsadmin
