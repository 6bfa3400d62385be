/*
 * Checks the backup file format from both ends: the exact bytes WriteBackupFile produces, what
 * ReadBackupFile recovers from them, and what each of the two refuses. A file is a text header
 * closed by a blank line and followed by the raw envelope, or else a bare envelope with no header.
 * The error tests mostly build damaged input by adding fragments to the magic first line, and they
 * expect BackupFileError.
 */
#include "clients/wsadmin/BackupFile.h"

#include <string>

#include <gtest/gtest.h>

namespace wsadmin {
namespace {

using Bytes = std::vector<std::uint8_t>;

Bytes B(const std::string& text) { return Bytes(text.begin(), text.end()); }

// The salt line is the Base64 of the 16 bytes "0123456789abcdef" that the layout test sets, so
// this literal and that test must change together.
const char kHeader[] =
    "wsadmin-certificate-backup 1\nkey: bundle-password\nuser: admin\n"
    "salt: MDEyMzQ1Njc4OWFiY2RlZg==\noptions: 3\n\n";

TEST(BackupFile, LayoutIsTheTextHeaderThenTheEnvelope) {
  BackupFile b;
  b.key = BackupKey::kBundlePassword;
  b.user = "admin";
  b.salt = B("0123456789abcdef");
  b.options = 3;
  b.envelope = B("ENVELOPE");
  EXPECT_EQ(WriteBackupFile(b), B(std::string(kHeader) + "ENVELOPE"));
}

TEST(BackupFile, BothKindsReadBack) {
  for (const BackupKey key : {BackupKey::kBundlePassword, BackupKey::kLoginPassword}) {
    BackupFile b;
    b.key = key;
    b.user = "user name";
    b.salt = Bytes(16, 7);
    b.options = 2;
    b.envelope = Bytes(48, '\n');  // line ends after the header are data
    const BackupFile back = ReadBackupFile(WriteBackupFile(b));
    EXPECT_EQ(back.key, key);
    EXPECT_EQ(back.user, b.user);
    EXPECT_EQ(back.salt, b.salt);
    EXPECT_EQ(back.options, 2);
    EXPECT_EQ(back.envelope, b.envelope);
  }
}

TEST(BackupFile, AFileWithoutTheHeaderIsABareBundle) {
  // Both sizes are multiples of 16 and at least 32 bytes, which lets data without a header pass as
  // an envelope; the next test has 31 and 33 bytes refused.
  for (const std::string& text : {std::string(32, '\xAA'), std::string(48, 'x')}) {
    const BackupFile back = ReadBackupFile(B(text));
    EXPECT_EQ(back.key, BackupKey::kUnknown);
    EXPECT_TRUE(back.salt.empty());
    // A bare bundle does not say which parts it holds, so the reader reports 3, meaning both.
    EXPECT_EQ(back.options, 3);
    EXPECT_EQ(back.envelope, B(text));
  }
}

// What is neither a backup nor shaped like an envelope says which it is.
TEST(BackupFile, DamagedOrForeignFilesNameTheirFault) {
  // The header is complete, so the two cases built on it turn on the envelope: 47 bytes is one
  // short of three 16-byte blocks, and zero bytes is no envelope at all.
  const std::string magic = "wsadmin-certificate-backup 1\nkey: login-password\nsalt: QQ==\n\n";
  const struct {
    const char* why;
    std::string bytes;
    const char* message;
  } cases[] = {
      {"empty", "", "the file is empty"},
      {"one byte", "x", "neither a wsadmin backup nor a bare bundle"},
      {"an envelope one byte short", std::string(31, 'x'), "neither a wsadmin backup"},
      {"not whole blocks", std::string(33, 'x'), "neither a wsadmin backup"},
      {"another format", "wsadmin-certificate-backup 2\n", "format \"2\""},
      {"truncated inside the bundle", magic + std::string(47, 'E'), "truncated or damaged"},
      {"nothing after the header", magic, "truncated"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.why);
    try {
      ReadBackupFile(B(c.bytes));
      // Reached only when the read did not throw; without this an accepted file would pass
      // unnoticed.
      ADD_FAILURE() << "accepted";
    } catch (const BackupFileError& e) {
      EXPECT_NE(std::string(e.what()).find(c.message), std::string::npos) << e.what();
    }
  }
}

TEST(BackupFile, UnknownHeaderLinesAreSkipped) {
  const std::string text =
      "wsadmin-certificate-backup 1\nkey: login-password\nlater: field\nsalt: QQ==\n\n" +
      std::string(32, 'E');
  const BackupFile back = ReadBackupFile(B(text));
  EXPECT_EQ(back.key, BackupKey::kLoginPassword);
  EXPECT_EQ(back.salt, B("A"));
  EXPECT_EQ(back.envelope, B(std::string(32, 'E')));
}

TEST(BackupFile, MalformedHeadersAreRefused) {
  const std::string magic = "wsadmin-certificate-backup 1\n";
  const struct {
    const char* what;
    std::string bytes;
  } cases[] = {
      {"header not terminated", magic + "key: bundle-password\n"},
      {"unknown key", magic + "key: other\nsalt: QQ==\n\nE"},
      {"no key", magic + "salt: QQ==\n\nE"},
      {"no salt", magic + "key: bundle-password\n\nE"},
      {"salt not Base64", magic + "key: bundle-password\nsalt: Q!==\n\nE"},
      {"salt of bad length", magic + "key: bundle-password\nsalt: QQ=\n\nE"},
      {"options 4", magic + "key: bundle-password\nsalt: QQ==\noptions: 4\n\nE"},
      {"line without ': '", magic + "key: bundle-password\nsalt: QQ==\nbroken\n\nE"},
      {"no envelope", magic + "key: bundle-password\nsalt: QQ==\n\n"},
      {"line too long", magic + "user: " + std::string(1100, 'u') + "\n\nE"},
      {"header too long", magic +
                              [] {
                                std::string lines;
                                // Each line is 14 bytes, so 500 of them make a header of 7000
                                // bytes in which no single line is long.
                                for (int i = 0; i < 500; ++i) lines += "x: 0123456789\n";
                                return lines;
                              }() +
                              "\nE"},
  };
  for (const auto& c : cases) {
    EXPECT_THROW(ReadBackupFile(B(c.bytes)), BackupFileError) << c.what;
  }
}

TEST(BackupFile, WritingRefusesWhatCannotBeRead) {
  BackupFile b;
  b.salt = B("salt");
  b.envelope = B("E");
  EXPECT_THROW(WriteBackupFile(b), BackupFileError);  // kUnknown
  // Each step mends the field the step before it was about, so that the next throw has a new
  // cause.
  b.key = BackupKey::kBundlePassword;
  // Written as it stands, the line feed would split the user line and leave "lines" as a header
  // line without ': '.
  b.user = "two\nlines";
  EXPECT_THROW(WriteBackupFile(b), BackupFileError);
  b.user = "admin";
  b.options = 0;
  EXPECT_THROW(WriteBackupFile(b), BackupFileError);
}

}  // namespace
}  // namespace wsadmin
