#include "clients/wsadmin/BackupFile.h"

#include <cstring>

namespace wsadmin {

std::vector<std::uint8_t> WriteBackupFile(const BackupFile& b) {
  if (b.key != BackupKey::kBundlePassword && b.key != BackupKey::kLoginPassword) {
    throw BackupFileError("a backup needs a bundle password or the login password as its key");
  }
  if (b.salt.empty() || b.salt.size() > 255) throw BackupFileError("a backup salt has 1 to 255 bytes");
  if (b.envelope.empty()) throw BackupFileError("the backup holds no bundle");
  std::vector<std::uint8_t> out(kBackupMagic, kBackupMagic + kBackupMagicLength);
  out.push_back(static_cast<std::uint8_t>(b.key));
  out.push_back(static_cast<std::uint8_t>(b.salt.size()));
  out.insert(out.end(), b.salt.begin(), b.salt.end());
  out.insert(out.end(), b.envelope.begin(), b.envelope.end());
  return out;
}

BackupFile ReadBackupFile(const std::vector<std::uint8_t>& bytes) {
  BackupFile b;
  if (bytes.empty()) throw BackupFileError("the file is empty");
  if (bytes.size() < kBackupMagicLength ||
      std::memcmp(bytes.data(), kBackupMagic, kBackupMagicLength) != 0) {
    b.envelope = bytes;
    return b;
  }
  if (bytes.size() < kBackupHeaderLength) throw BackupFileError("the backup header is cut short");
  const std::uint8_t kind = bytes[kBackupMagicLength];
  if (kind != static_cast<std::uint8_t>(BackupKey::kBundlePassword) &&
      kind != static_cast<std::uint8_t>(BackupKey::kLoginPassword)) {
    throw BackupFileError("unknown key kind " + std::to_string(kind) + " in the backup");
  }
  const std::size_t saltLength = bytes[kBackupMagicLength + 1];
  if (saltLength == 0) throw BackupFileError("the backup has no salt");
  if (bytes.size() <= kBackupHeaderLength + saltLength) {
    throw BackupFileError("the backup holds no bundle");
  }
  b.key = static_cast<BackupKey>(kind);
  const auto salt = bytes.begin() + static_cast<std::ptrdiff_t>(kBackupHeaderLength);
  b.salt.assign(salt, salt + static_cast<std::ptrdiff_t>(saltLength));
  b.envelope.assign(salt + static_cast<std::ptrdiff_t>(saltLength), bytes.end());
  return b;
}

}  // namespace wsadmin
