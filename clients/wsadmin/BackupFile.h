// The file that `wsadmin certs backup` writes. It is binary and fixed:
//
//   offset 0   8 bytes  magic, the ASCII text "WSADMBK1"
//   offset 8   1 byte   key kind: 1 a bundle password, 2 the login password
//                       of the user who made the backup
//   offset 9   1 byte   N, the salt length (1 to 255)
//   offset 10  N bytes  the salt the bundle key was derived with (the bundle
//                       salt, or the user's password-hash salt for kind 2)
//   offset 10+N         the encrypted bundle exactly as "GetZorvWebCer" sent it
//
// The bundle key is PBKDF2-HMAC-SHA1(password, salt, 1000 iterations) as the
// envelope unit derives it, so the file and its password are enough to open
// it anywhere. A file that does not start with the magic is taken as a bare
// encrypted bundle (a body saved by any client), keyed by the login password
// and the user's current hash salt. Pure functions; safe on any thread.
#pragma once

#include <cstddef>
#include <cstdint>
#include <stdexcept>
#include <vector>

namespace wsadmin {

enum class BackupKey : std::uint8_t { kBare = 0, kBundlePassword = 1, kLoginPassword = 2 };

struct BackupFile {
  BackupKey key = BackupKey::kBare;
  std::vector<std::uint8_t> salt;      // empty for a bare bundle
  std::vector<std::uint8_t> envelope;  // the encrypted bundle
};

class BackupFileError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

constexpr char kBackupMagic[] = "WSADMBK1";
constexpr std::size_t kBackupMagicLength = 8;
constexpr std::size_t kBackupHeaderLength = kBackupMagicLength + 2;

// The bytes of the file. Raises BackupFileError for the kind kBare, a salt
// of 0 or more than 255 bytes, or an empty envelope.
std::vector<std::uint8_t> WriteBackupFile(const BackupFile& backup);

// Reads the bytes of a file. A file with the magic must carry kind 1 or 2, a
// salt of 1 to 255 bytes and a non-empty envelope, else BackupFileError. A
// file without it is a bare bundle (kind kBare, no salt); an empty one is
// refused.
BackupFile ReadBackupFile(const std::vector<std::uint8_t>& bytes);

}  // namespace wsadmin
