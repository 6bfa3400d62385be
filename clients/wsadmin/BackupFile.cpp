/*
 * Turns a BackupFile into bytes and back. Writer and reader share the magic line and the key
 * names, so a change to either affects both directions. The reader sorts its input by the first
 * bytes: another format number is refused by name, a missing magic line leaves only the bare
 * bundle, and otherwise header lines are parsed up to an empty one. The envelope is never
 * decrypted here; only its size is checked, and only on reading.
 */
#include "clients/wsadmin/BackupFile.h"

#include <algorithm>
#include <cstring>

#include "zorv/qor/Base64.h"

namespace wsadmin {
namespace {

// ReadBackupFile cuts the last two characters, the digit and the line break, to get the part
// common to all formats; a two-digit number here would break that.
const char kMagic[] = "wsadmin-certificate-backup 1\n";
constexpr std::size_t kMaxLine = 1024;

// Anything but kBundlePassword yields "login-password", so WriteBackupFile must refuse kUnknown
// before calling this.
const char* KeyName(BackupKey key) {
  return key == BackupKey::kBundlePassword ? "bundle-password" : "login-password";
}

}  // namespace

std::vector<std::uint8_t> WriteBackupFile(const BackupFile& b) {
  if (b.key == BackupKey::kUnknown) ZORV_THROW(BackupFileError("a backup needs a known key"));
  if (b.options < 1 || b.options > 3) ZORV_THROW(BackupFileError("options must be 1, 2 or 3"));
  // A line break in the name would start another header line on reading. Half of kMaxLine leaves
  // room for the field name: 512 bytes plus "user: " make 518, within the reader's 1024.
  if (b.user.find_first_of("\r\n") != std::string::npos || b.user.size() > kMaxLine / 2) {
    ZORV_THROW(BackupFileError("the user name cannot be written into a backup"));
  }
  std::string head = kMagic;
  head += std::string("key: ") + KeyName(b.key) + "\n";
  head += "user: " + b.user + "\n";
  head +=
      "salt: " + zorv::qor::Base64Encode(b.salt.data(), b.salt.size(), zorv::qor::Base64Standard) +
      "\n";
  // The second line break forms the empty line at which the reader stops parsing.
  head += "options: " + std::to_string(b.options) + "\n\n";
  std::vector<std::uint8_t> out(head.begin(), head.end());
  out.insert(out.end(), b.envelope.begin(), b.envelope.end());
  return out;
}

BackupFile ReadBackupFile(const std::vector<std::uint8_t>& bytes) {
  BackupFile b;
  const std::size_t magicLength = std::strlen(kMagic);
  if (bytes.empty()) ZORV_THROW(BackupFileError("the file is empty: it is no backup"));
  // "wsadmin-certificate-backup " followed by another format number.
  const std::size_t stemLength = magicLength - 2;
  if (bytes.size() > stemLength && std::memcmp(bytes.data(), kMagic, stemLength) == 0 &&
      std::memcmp(bytes.data(), kMagic, magicLength) != 0) {
    const auto lineEnd =
        std::find(bytes.begin() + static_cast<std::ptrdiff_t>(stemLength), bytes.end(), '\n');
    // Quotes at most 16 bytes of the format, since without a line break lineEnd is the end of the
    // file. "2\n" after the stem gives "2".
    const std::string format(bytes.begin() + static_cast<std::ptrdiff_t>(stemLength),
                             lineEnd - bytes.begin() > static_cast<std::ptrdiff_t>(stemLength + 16)
                                 ? bytes.begin() + static_cast<std::ptrdiff_t>(stemLength + 16)
                                 : lineEnd);
    ZORV_THROW(BackupFileError("a backup of format \"" + format +
                               "\", which this wsadmin does not read (it reads format 1): use the "
                               "wsadmin that made it"));
  }
  if (bytes.size() < magicLength || std::memcmp(bytes.data(), kMagic, magicLength) != 0) {
    // A bare bundle is an envelope: a vector and whole cipher blocks.
    if (bytes.size() < 32 || bytes.size() % 16 != 0) {
      ZORV_THROW(BackupFileError("neither a wsadmin backup nor a bare bundle (" +
                                 std::to_string(bytes.size()) +
                                 " bytes without the backup header): a truncated or foreign file"));
    }
    // The whole input is the envelope; key, salt and options keep their defaults, and kUnknown
    // tells the caller that no header was there.
    b.envelope = bytes;
    return b;
  }
  std::size_t pos = magicLength;
  bool haveKey = false;
  bool haveSalt = false;
  for (;;) {
    if (pos >= kMaxBackupHeader) ZORV_THROW(BackupFileError("backup header too long"));
    const auto lineEnd = std::find(bytes.begin() + static_cast<std::ptrdiff_t>(pos), bytes.end(),
                                   static_cast<std::uint8_t>('\n'));
    if (lineEnd == bytes.end()) ZORV_THROW(BackupFileError("backup header not terminated"));
    const std::size_t end = static_cast<std::size_t>(lineEnd - bytes.begin());
    if (end - pos > kMaxLine) ZORV_THROW(BackupFileError("backup header line too long"));
    const std::string line(bytes.begin() + static_cast<std::ptrdiff_t>(pos), lineEnd);
    pos = end + 1;
    // pos has already moved past this empty line, so it now marks the first envelope byte.
    if (line.empty()) break;
    // Splits at the first separator only, so "user: a: b" gives the value "a: b".
    const std::size_t colon = line.find(": ");
    if (colon == std::string::npos) ZORV_THROW(BackupFileError("bad backup header line"));
    const std::string name = line.substr(0, colon);
    const std::string value = line.substr(colon + 2);
    // Lines may come in any order, and a repeated name overwrites the earlier value.
    if (name == "key") {
      if (value == "bundle-password")
        b.key = BackupKey::kBundlePassword;
      else if (value == "login-password")
        b.key = BackupKey::kLoginPassword;
      else
        ZORV_THROW(BackupFileError("unknown backup key \"" + value + "\""));
      haveKey = true;
    } else if (name == "user") {
      b.user = value;
    } else if (name == "salt") {
      const std::size_t n =
          zorv::qor::Base64DecodedLength(value.data(), value.data() + value.size());
      // The invalid-length marker must not be used as a size, so it becomes an empty buffer and
      // the next test raises. An empty value decodes to an empty salt and still counts as present.
      b.salt.assign(n == zorv::qor::kBase64InvalidLength ? 0 : n, 0);
      if (n == zorv::qor::kBase64InvalidLength ||
          (n > 0 && zorv::qor::Base64Decode(value.data(), value.data() + value.size(),
                                            b.salt.data(), b.salt.data() + b.salt.size(),
                                            zorv::qor::Base64Standard) != 0)) {
        ZORV_THROW(BackupFileError("bad salt in the backup header"));
      }
      haveSalt = true;
    } else if (name == "options") {
      if (value != "1" && value != "2" && value != "3")
        ZORV_THROW(BackupFileError("bad options in the backup header"));
      // The comparison above admits just one digit, so '3' - '0' gives 3.
      b.options = value[0] - '0';
    }
    // Unknown names are skipped: a later version may add lines.
  }
  // Only key and salt are required; without their lines, user stays empty and options stays 3.
  if (!haveKey || !haveSalt) ZORV_THROW(BackupFileError("the backup header lacks its key or salt"));
  b.envelope.assign(bytes.begin() + static_cast<std::ptrdiff_t>(pos), bytes.end());
  if (b.envelope.empty())
    ZORV_THROW(BackupFileError("the backup holds no bundle: it is truncated"));
  // The smallest envelope is 32 bytes, a 16-byte vector and one block: 48 passes, 47 does not.
  if (b.envelope.size() < 32 || b.envelope.size() % 16 != 0) {
    ZORV_THROW(BackupFileError("the backup is truncated or damaged: its bundle is " +
                               std::to_string(b.envelope.size()) +
                               " bytes, not a vector and whole cipher blocks"));
  }
  return b;
}

}  // namespace wsadmin
